#include "providers/rclone.hpp"

#include <sys/stat.h>

#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace vlr::providers {

namespace {

// A name as one piece of a URI path: the bytes that the URI grammar would
// take apart ("%", "?", "#", "/"), control characters, and the white space
// at its end (which the parser would trim) are percent-encoded; everything
// else stays readable.
std::string encode_name(std::string_view name) {
  std::size_t kept = trim_end(name).size();
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool escape = i >= kept || c < 0x20 || c == 0x7F || c == '%' || c == '?' || c == '#' || c == '/';
    out += escape ? url_percent_encode(name.substr(i, 1)) : std::string(1, name[i]);
  }
  return out;
}

// A piece of a URI path back as the name it encodes ("%" without two hex
// digits after it stays as written); a NUL byte names nothing.
Result<std::string> decode_name(std::string_view piece) {
  auto name = url_percent_decode(piece, false);
  if (!name || name->find('\0') != std::string::npos)
    return fail("Invalid rclone address: " + std::string(piece));
  return std::move(*name);
}

// The remote spec of a non-empty URI path: "remote:rest", each part decoded.
struct Spec {
  std::string remote;
  std::string text;
};
Result<Spec> remote_spec(const std::string& path) {
  auto slash = path.find('/');
  VLR_TRY(std::string remote, decode_name(slash == std::string::npos ? path : path.substr(0, slash)));
  VLR_TRY(std::string rest, decode_name(slash == std::string::npos ? "" : path.substr(slash + 1)));
  // The spec names the folder the address names or one below it, never one
  // above: a ".." (written out or escaped, alone or between escaped
  // slashes) would take rclone to the remote's parent, on an SFTP remote
  // the folder above the user's home.
  for (std::string_view piece : split(rest, '/'))
    if (piece == "..") return fail("Invalid rclone address: " + path);
  return Spec{remote, remote + ":" + rest};
}

// A remote name from a URI names a configured remote, never an option
// ("-..."), an on-the-fly backend (":type,..."), a remote with overridden
// settings ("name,key=value") or another remote and a path ("a:b", "a/b").
bool acceptable_remote(const std::string& remote) {
  return !remote.empty() && remote[0] != '-' && remote.find_first_of(":,/") == std::string::npos;
}

std::string child_uri(const ProviderUri& parent, const std::string& name) {
  ProviderUri child;
  child.backend = parent.backend;
  if (parent.path.empty()) {
    child.path = encode_name(name);
  } else {
    std::string p = parent.path;
    while (!p.empty() && p.back() == '/') p.pop_back();
    child.path = p + "/" + encode_name(name);
  }
  return provider_uri_to_string(child);
}

// rclone writes each byte of a name that it cannot read as UTF-8 as the
// escape \ufffd, where a name that holds U+FFFD itself comes out as that
// character: the escaped name is not one that rclone can be asked for, and
// asking for it would reach the folder that really holds U+FFFD. Such an
// escape becomes a NUL, which no name holds and no address of ours leads to.
std::string mark_unsayable_names(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    if (text[i + 1] == 'u' && i + 6 <= text.size() && ascii_iequals(text.substr(i + 2, 4), "fffd")) {
      out += "\\u0000";
      i += 5;
      continue;
    }
    out += text.substr(i, 2);
    ++i;
  }
  return out;
}

// The name an entry shows: the one rclone showed, U+FFFD where it could not say a byte.
std::string shown_name(std::string name) {
  std::string out;
  for (char c : name) out += c == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, c);
  return out;
}

ProviderEntry virtual_entry(std::string name, std::string uri, bool is_dir, uint64_t size) {
  ProviderEntry e;
  e.name = std::move(name);
  e.uri = std::move(uri);
  e.is_dir = is_dir;
  e.is_file = !is_dir;
  e.size = size;
  e.extra = json::Value::object();
  e.extra["virtual"] = true;
  return e;
}

}  // namespace

Result<RcloneOutput> RcloneProcessRunner::run(const std::vector<std::string>& args, int64_t limit_ms) const {
  if (!location_.executable) return fail(location_.message.value_or(""));
  const std::string& exe = *location_.executable;
  ProcessOptions opts;
  opts.argv.push_back(exe);
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.env = {{"RCLONE_ASK_PASSWORD", "false"}};
  opts.new_session = true;
  opts.timeout_ms = limit_ms;
  opts.drain_after_exit_ms = 0;
  auto r = run_process(opts);
  if (!r) {
    struct stat st {};
    if (::stat(exe.c_str(), &st) != 0) return fail(rclone_not_found_message(exe));
    return fail("无法启动 rclone：" + r.error());
  }
  if (r->timed_out) {
    return fail("rclone timed out after " + std::to_string(limit_ms / 1000) +
                "s (remote may be unreachable or waiting for credentials)");
  }
  RcloneOutput out;
  out.stdout_text = lossy_utf8(r->out);
  out.stderr_text = lossy_utf8(r->err);
  out.code = r->signal ? -1 : r->exit_code;
  out.stdout_cut = r->out_truncated;
  return out;
}

std::string RcloneProvider::description() const { return "云盘 / SFTP / WebDAV（本机 rclone，无需挂载）"; }

Result<std::vector<std::string>> RcloneProvider::list_remotes() const {
  VLR_TRY(auto out, runner_->run({"listremotes"}, limits_.listremotes_ms));
  if (out.code != 0) {
    std::string e(trim(out.stderr_text));
    return fail(e.empty() ? "rclone listremotes failed" : e);
  }
  std::vector<std::string> names;
  for (std::string_view line : split(out.stdout_text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    // rclone ends each remote with ":"; any other line (a warning, a
    // wrapper's words) names no remote.
    if (!line.ends_with(':')) continue;
    while (!line.empty() && line.back() == ':') line.remove_suffix(1);
    if (!line.empty()) names.emplace_back(line);
  }
  return names;
}

ProviderBackendInfo RcloneProvider::info() const {
  ProviderBackendInfo b;
  b.id = id();
  b.name = label();
  b.description = description();
  b.capabilities = capabilities();
  b.interface_only = false;
  b.source = "builtin";
  auto remotes = list_remotes();
  if (remotes) {
    b.healthy = true;
    b.detail = remotes->empty() ? std::string("尚未配置 remote，可在终端运行 rclone config")
                                : "已配置 " + std::to_string(remotes->size()) + " 个 remote";
  } else {
    b.healthy = false;
    b.detail = remotes.error();
  }
  return b;
}

ProviderListing RcloneProvider::list(const ProviderUri& uri) const {
  ProviderListing l;
  l.uri = provider_uri_to_string(uri);
  l.backend = "rclone";
  if (uri.path.empty()) {
    auto remotes = list_remotes();
    if (!remotes) {
      l.error = remotes.error();
    } else if (remotes->empty()) {
      l.error = "尚未配置 rclone remote。请在终端运行 rclone config 添加后再试。";
    } else {
      for (const auto& r : *remotes) l.entries.push_back(virtual_entry(r, child_uri(uri, r), true, 0));
    }
    return l;
  }
  auto parsed_spec = remote_spec(uri.path);
  if (!parsed_spec) {
    l.error = parsed_spec.error();
    return l;
  }
  const Spec& spec = *parsed_spec;
  if (!acceptable_remote(spec.remote)) {
    l.error = "Not an rclone remote name: " + spec.remote;
    return l;
  }
  // The spec goes after "--": whatever the path holds, it is an operand.
  auto run = runner_->run({"lsjson", "--max-depth", "1", "--contimeout", "8s", "--timeout", "15s", "--retries",
                           "1", "--low-level-retries", "1", "--", spec.text},
                          limits_.lsjson_ms);
  if (!run) {
    l.error = run.error();
    return l;
  }
  if (run->code != 0) {
    std::string e(trim(run->stderr_text));
    l.error = e.empty() ? "rclone lsjson failed" : e;
    return l;
  }
  // Half a listing would read as a broken one: say what happened instead.
  if (run->stdout_cut) {
    l.error = kListingTooLarge + spec.text;
    return l;
  }
  auto parsed = json::parse(mark_unsayable_names(run->stdout_text));
  if (!parsed) {
    l.error = "Invalid rclone lsjson: " + parsed.error();
    return l;
  }
  if (!parsed->is_array()) {
    l.error = "rclone lsjson did not return an array";
    return l;
  }
  for (const auto& item : *parsed) {
    if (!item.is_object()) continue;
    auto name = item.find("Name");
    if (name == item.end() || !name->is_string()) continue;
    auto dir_it = item.find("IsDir");
    bool is_dir = dir_it != item.end() && dir_it->is_boolean() && dir_it->get<bool>();
    uint64_t size = 0;
    auto size_it = item.find("Size");
    if (size_it != item.end() && size_it->is_number_unsigned()) size = size_it->get<uint64_t>();
    std::string n = name->get<std::string>();
    // A name no folder can hold would make an address outside this folder.
    if (n.empty() || n == "." || n == ".." || n.find('/') != std::string::npos) continue;
    // A name rclone could not say keeps its NUL in its address, which then
    // leads nowhere (an address holding a NUL names nothing).
    l.entries.push_back(virtual_entry(shown_name(n), child_uri(uri, n), is_dir, is_dir ? 0 : size));
  }
  return l;
}

ProviderStatResult RcloneProvider::stat(const ProviderUri& uri) const {
  ProviderStatResult s;
  if (uri.path.empty()) {
    s.entry = folder_entry("rclone", provider_uri_to_string(uri));
    return s;
  }
  auto slash = uri.path.rfind('/');
  ProviderUri parent;
  parent.backend = "rclone";
  std::string last_piece = uri.path;
  if (slash != std::string::npos) {
    parent.path = uri.path.substr(0, slash);
    last_piece = uri.path.substr(slash + 1);
  }
  auto decoded = decode_name(last_piece);
  if (!decoded) {
    s.error = decoded.error();
    return s;
  }
  const std::string& last = *decoded;
  ProviderListing listing = list(parent);
  for (const auto& e : listing.entries) {
    // An entry whose name rclone could not say ("%00" in its address) only
    // looks like the one asked for.
    if (e.name == last && e.uri.find("%00") == std::string::npos) {
      s.entry = e;
      return s;
    }
  }
  s.entry = virtual_entry(last, provider_uri_to_string(uri), true, 0);
  return s;
}

ProviderResolveResult RcloneProvider::resolve(const ProviderUri& uri) const {
  ProviderResolveResult r;
  r.uri = provider_uri_to_string(uri);
  if (uri.path.empty()) {
    r.error = "rclone root has no file spec";
    return r;
  }
  auto parsed_spec = remote_spec(uri.path);
  if (!parsed_spec) {
    r.error = parsed_spec.error();
    return r;
  }
  const Spec& spec = *parsed_spec;
  // The spec is handed on to whatever downloads the item with rclone: it
  // names a configured remote, as a listing's does, never an option or a
  // backend made up from the address.
  if (!acceptable_remote(spec.remote)) {
    r.error = "Not an rclone remote name: " + spec.remote;
    return r;
  }
  if (spec.text.back() == ':') {
    r.error = "rclone root has no file spec";
    return r;
  }
  r.action = "download";
  r.action_args = json::Value::object();
  r.action_args["rclone_spec"] = spec.text;
  return r;
}

}  // namespace vlr::providers
