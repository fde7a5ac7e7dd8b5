// The one answer of every command that changes files, the stable error code
// and coarse error class read from a failure message, and the checks every
// file command runs on a path before it touches the item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/os_error.hpp"
#include "core/result.hpp"

namespace vlr::file_ops {

struct FileOpResult {
  bool ok = true;
  std::vector<std::string> paths;
  std::optional<std::string> error;
  std::optional<std::string> error_code;
  std::vector<std::pair<std::string, std::string>> error_params;
  std::optional<std::string> error_class;
  bool cancelled = false;
  // What the system said went wrong, by its error number (see os_error_reason);
  // only a failure that carries one has the key.
  std::optional<std::string> error_reason;
};
json::Value to_json(const FileOpResult& r);

using ErrorParams = std::vector<std::pair<std::string, std::string>>;
struct ErrorCode {
  std::string code;
  ErrorParams params;
};

// "path_missing", "name_exists" with its `name`, ... ; nullopt when no rule matches.
std::optional<ErrorCode> file_op_error_code(std::string_view message);
// The text between the first two single quotes, or "".
std::string extract_quoted_name(std::string_view message);
// os_error_number and os_error_reason (the system's cause of a message, for
// the page's own words) live in core/os_error.hpp.
using vlr::os_error_number;
using vlr::os_error_reason;
// "access-denied", "in-use", "disk-full" or nullopt.
std::optional<std::string> classify_io_error(std::string_view message);

FileOpResult file_op_success(std::vector<std::string> paths);
// The failure shape with the given code (class derived from the message).
FileOpResult file_op_failure(std::optional<std::string> code, ErrorParams params, std::string message);
// The failure shape for a message: code and class derived from it.
FileOpResult file_op_failure_for(std::string message);
// The failure shape without a code (worker failures, link creation).
FileOpResult file_op_failure_uncoded(std::string message);
FileOpResult file_op_cancelled();

// The path as results and messages show it: trailing "/" removed (a lone
// "/" stays), nothing trimmed; a path that is not UTF-8 as its "file:///"
// address, which the guards below take back.
std::string platform_normalize_path(std::string_view path);

// Each answers the path the text names (a "file:///" address decoded,
// nothing trimmed) or the refusal text.
Result<std::string> path_guard_existing(std::string_view path);
Result<std::string> path_guard_existing_nofollow(std::string_view path);
Result<std::string> path_guard_existing_dir(std::string_view path);
// True when the item itself (not what a link points at) is a folder that is a
// mount point of the system's mount table, compared by its canonical location.
bool is_mount_point(std::string_view path);
// "Refusing destructive op on a volume root: {}" for "/", "//",
// "/Volumes/<name>" and every mount point; nullopt otherwise.
std::optional<std::string> refuse_volume_root(std::string_view path);
// The same refusal, naming the first mount point that lies below the folder
// `path` (a link is never looked into): removing the folder would empty
// that volume, and trashing it would carry the mounted volume into the Trash.
std::optional<std::string> refuse_volume_below(std::string_view path);

// ---- path components ------------------------------------------------------

// A path split the way a path parser does: a leading "/" is the component
// "/"; empty pieces and "." pieces after the first are dropped; ".." stays.
std::vector<std::string> path_components(std::string_view path);
// Equal component by component.
bool same_path(std::string_view a, std::string_view b);
// The last component when it is an ordinary name (not "/", "." or "..").
std::optional<std::string> final_name(std::string_view path);
// Everything before the last component, or nullopt when there is no
// component before it ("/" and a bare name without folder have none;
// "x" has the empty parent "" like a relative parser would give).
std::optional<std::string> parent_path(std::string_view path);

}  // namespace vlr::file_ops
