// The knowledge service's answers read by their records' rules (unknown
// members skipped, a repeated or ill-typed member refused, defaults for the
// missing ones) and written back for the page in their fixed member order.
#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vlr::knowledge_service {

// Each answers the page's JSON form of the record, or the reader's description.
Result<json::Value> decode_search_response(const json::Node& node);
Result<json::Value> decode_doc(const json::Node& node);
Result<json::Value> decode_vault_status(const json::Node& node);
Result<json::Value> decode_vault_reveal(const json::Node& node);

json::Value empty_search_answer();

// A document path that stays inside the index root (relative, no "..", no
// colon, no NUL, at most 1024 bytes).
bool validate_index_relative_path(std::string_view path);
// "[REDACTED:<label>:<hash8>]", tested byte for byte.
bool is_masking_marker(std::string_view entry);

}  // namespace vlr::knowledge_service
