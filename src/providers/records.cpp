/*
 * Builds the small result records and turns them into JSON objects. The converters nest: a listing
 * converts its entries, and an entry converts its query parameters. Two kinds of absent value are
 * kept apart: texts such as error and localPath appear as null, while requiredQuery, label and
 * source are left out altogether, so a reader must test for those keys before using them.
 */
#include "providers/records.hpp"

namespace vlr::providers {

json::Value json_or_null(const std::optional<std::string>& s) {
  return s ? json::Value(*s) : json::Value(nullptr);
}

namespace {
json::Value query_list(const std::vector<QueryParam>& qs) {
  json::Value a = json::Value::array();
  for (const auto& q : qs) a.push_back(to_json(q));
  return a;
}
}  // namespace

// The listing has no entries; readers tell it from an empty folder by error being set.
ProviderListing error_listing(std::string uri, std::string backend, std::string error) {
  ProviderListing l;
  l.uri = std::move(uri);
  l.backend = std::move(backend);
  l.error = std::move(error);
  return l;
}

// local_path and action stay absent, so the JSON shows null for both and an empty object for
// actionArgs.
ProviderResolveResult resolve_refusal(std::string uri, std::string error) {
  ProviderResolveResult r;
  r.uri = std::move(uri);
  r.error = std::move(error);
  return r;
}

// is_file stays false and size and modified_time stay 0, and the JSON passes them on like that.
ProviderEntry folder_entry(std::string name, std::string uri) {
  ProviderEntry e;
  e.name = std::move(name);
  e.uri = std::move(uri);
  e.is_dir = true;
  return e;
}

json::Value to_json(const QueryParam& q) {
  json::Value v = json::Value::object();
  v["key"] = q.key;
  if (q.label) v["label"] = *q.label;
  v["required"] = q.required;
  return v;
}

json::Value to_json(const ProviderEntry& e) {
  json::Value v = json::Value::object();
  v["name"] = e.name;
  v["uri"] = e.uri;
  v["isDir"] = e.is_dir;
  v["isFile"] = e.is_file;
  v["size"] = e.size;
  v["modifiedTime"] = e.modified_time;
  v["localPath"] = json_or_null(e.local_path);
  // extra is a free JSON value; anything but an object is replaced by {} so that readers can look
  // up keys without a type test.
  v["extra"] = e.extra.is_object() ? e.extra : json::Value::object();
  // A present but empty list gives [], which differs from the key being absent.
  if (e.required_query) v["requiredQuery"] = query_list(*e.required_query);
  return v;
}

json::Value to_json(const ProviderListing& l) {
  json::Value v = json::Value::object();
  v["uri"] = l.uri;
  v["backend"] = l.backend;
  json::Value entries = json::Value::array();
  for (const auto& e : l.entries) entries.push_back(to_json(e));
  v["entries"] = std::move(entries);
  v["error"] = json_or_null(l.error);
  if (l.required_query) v["requiredQuery"] = query_list(*l.required_query);
  return v;
}

json::Value to_json(const ProviderStatResult& s) {
  json::Value v = json::Value::object();
  v["entry"] = s.entry ? to_json(*s.entry) : json::Value(nullptr);
  v["error"] = json_or_null(s.error);
  return v;
}

json::Value to_json(const ProviderResolveResult& r) {
  json::Value v = json::Value::object();
  v["uri"] = r.uri;
  v["localPath"] = json_or_null(r.local_path);
  v["action"] = json_or_null(r.action);
  v["actionArgs"] = r.action_args.is_object() ? r.action_args : json::Value::object();
  v["error"] = json_or_null(r.error);
  return v;
}

json::Value to_json(const ProviderBackendInfo& b) {
  json::Value v = json::Value::object();
  v["id"] = b.id;
  v["name"] = b.name;
  v["description"] = b.description;
  v["healthy"] = b.healthy;
  v["capabilities"] = b.capabilities;
  v["detail"] = json_or_null(b.detail);
  v["interfaceOnly"] = b.interface_only;
  if (b.source) v["source"] = *b.source;
  return v;
}

json::Value to_json(const std::vector<ProviderBackendInfo>& list) {
  json::Value a = json::Value::array();
  for (const auto& b : list) a.push_back(to_json(b));
  return a;
}

}  // namespace vlr::providers
