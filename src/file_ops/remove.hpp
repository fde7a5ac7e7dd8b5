// Removing items for good, and the Trash.
#pragma once

#include <string>
#include <vector>

#include "core/result.hpp"
#include "file_ops/op_result.hpp"

namespace vlr::file_ops {

// Removes one item for good: a link itself (never its target), a folder with
// everything below it (links below it removed, never followed), a file.
Status<> delete_permanently(const std::string& path);
// Removes a symbolic link itself.
Status<> delete_link_only(const std::string& path);

FileOpResult delete_to_trash(const std::vector<std::string>& paths);
FileOpResult delete_permanent_paths(const std::vector<std::string>& paths);
FileOpResult restore_from_trash(const std::vector<std::string>& paths);
// The given paths the Trash refuses (network forms), unchanged.
std::vector<std::string> can_recycle_refusals(const std::vector<std::string>& paths);

}  // namespace vlr::file_ops
