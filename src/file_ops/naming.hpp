// Name checks, rename, creation of folders, files and links.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "file_ops/op_result.hpp"

namespace vlr::file_ops {

// The rule set for a new child name; the name is answered unchanged.
Result<std::string> validate_new_name(const std::string& name);

Result<bool> name_exists(const std::string& dest_dir, const std::string& name);
Result<json::Value> name_conflict_info(const std::string& dest_dir, const std::optional<std::string>& name,
                                       const std::string& source);
json::Value fingerprints(const std::vector<std::string>& paths);

FileOpResult rename_item(const std::string& path, const std::string& new_name, bool replace);
FileOpResult create_dir(const std::string& parent, const std::string& name);
FileOpResult create_file(const std::string& parent, const std::string& name);
FileOpResult create_shortcuts(const std::vector<std::string>& sources, const std::string& dest_dir,
                              const std::optional<std::string>& conflict);
json::Value new_templates();

}  // namespace vlr::file_ops
