#include "ai/mcp_deploy.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "ai/agent_paths.hpp"
#include "ai/fs_checks.hpp"
#include "ai/mcp_catalog.hpp"
#include "ai/project_scope.hpp"
#include "core/doc_lock.hpp"
#include "core/files.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"

namespace vlr::ai {

namespace fs = std::filesystem;

namespace {

bool exists_following_links(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::string path_text(const fs::path& p) { return platform().normalize_path(path_to_text(p)); }

const McpCatalogEntry* find_entry(const AiConfigDocument& doc, std::string_view id) {
  for (const auto& e : doc.mcp_catalog)
    if (e.id == id) return &e;
  return nullptr;
}

}  // namespace

json::Value to_json(const McpDeployReport& r) {
  json::Value v = json::Value::object();
  v["entryId"] = r.entry_id;
  v["written"] = r.written;
  v["skipped"] = r.skipped;
  return v;
}

Result<std::vector<AgentTarget>> mcp_deploy_targets(const std::vector<AgentTarget>& targets,
                                                    const std::optional<std::string>& workspace) {
  std::vector<AgentTarget> out;
  if (workspace) {
    VLR_TRY(out, project_enabled_targets(targets, *workspace));
  } else {
    for (const auto& t : targets)
      if (t.enabled) out.push_back(t);
  }
  if (out.empty()) return fail("AI_MCP_DEPLOY_NO_ENABLED");
  return out;
}

namespace {

std::atomic<int> g_empty_recheck_ms{150};
std::atomic<int> g_retry_wait_ms{20};
std::atomic<int> g_attempts{50};

void pause_ms(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// One look at an agent's file: whether it is there, which file it is, and
// (from the same descriptor) its bytes.
struct Seen {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  std::string bytes;
  bool same_file(const Seen& o) const {
    if (exists != o.exists) return false;
    if (!exists) return true;
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
  bool operator==(const Seen& o) const { return same_file(o) && bytes == o.bytes; }
};

void fill_stat(Seen& s, const struct stat& st) {
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
}

// Whether someone has the file open for writing: the kernel grants a read
// lease only while nobody does. The lease is let go at once; a writer that
// opens the file in between makes the kernel signal us with SIGURG, which is
// ignored by default (the default SIGIO would end the process). Where leases
// are not available (another user's file, a network file system) the answer
// is no.
bool open_for_writing(int fd) {
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return false;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
  }
  return errno == EAGAIN;
}

// Reads the file (links followed). `steady` is false when the file changed
// while it was read, or is still open for writing: an agent is saving it,
// so what was read may be a part of either version (or the emptiness
// between its truncation and its write). A file that is not there reads as
// missing.
struct Look {
  Seen seen;
  bool steady = true;
};
Result<Look> look_at(const fs::path& path) {
  Look out;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return out;  // replaced by a rename this moment
    return fail("Failed to read MCP file: " + last_os_error_text());
  }
  struct stat before {};
  ::fstat(fd, &before);
  if (!S_ISREG(before.st_mode)) {
    // A folder, or a pipe or device that is no agent's file (never waited on).
    ::close(fd);
    return fail("Failed to read MCP file: " + os_error_text(S_ISDIR(before.st_mode) ? EISDIR : EINVAL));
  }
  // No agent's file is that large: one that is, is not taken into memory.
  const std::string too_large =
      "Failed to read MCP file: file is larger than " + std::to_string(kDocumentReadLimit) + " bytes";
  if (static_cast<uint64_t>(before.st_size) > kDocumentReadLimit) {
    ::close(fd);
    return fail(too_large);
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string e = last_os_error_text();
      ::close(fd);
      return fail("Failed to read MCP file: " + e);
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > kDocumentReadLimit - bytes.size()) {
      ::close(fd);
      return fail(too_large);
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  struct stat after {};
  ::fstat(fd, &after);
  const bool being_written = open_for_writing(fd);
  ::close(fd);
  out.seen.exists = true;
  fill_stat(out.seen, after);
  out.seen.bytes = std::move(bytes);
  Seen b;
  fill_stat(b, before);
  b.exists = true;
  out.steady = !being_written && b.same_file(out.seen) &&
               static_cast<off_t>(out.seen.bytes.size()) == after.st_size;
  // The file now at the path must be the one read (not a rename meanwhile).
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0 || now.st_dev != after.st_dev || now.st_ino != after.st_ino)
    out.steady = false;
  return out;
}

}  // namespace

namespace detail {
void set_mcp_merge_timing_for_tests(int empty_recheck_ms, int retry_wait_ms, int attempts) {
  g_empty_recheck_ms = empty_recheck_ms;
  g_retry_wait_ms = retry_wait_ms;
  g_attempts = attempts;
}
}  // namespace detail

Status<> mcp_config_merge(const fs::path& path, std::string_view server_name, const json::Value& server,
                          MergeMode mode) {
  // The agent owns this file and may rewrite it at any moment, truncating
  // it before it writes (as Node's writeFileSync does). What is written back
  // is built from one steady read, and the file is replaced only while it
  // is still exactly what was read; otherwise everything is done again.
  // Our own writers (other threads, the other window, vlr-call) take turns:
  // each one's last look would pass while another's replacement is on its
  // way. The lock file lives in the configuration folder, not beside the
  // agent's file.
  // A deployment killed while it replaced the file left its temp file in
  // the agent's folder: it goes first.
  DocumentLock lock(path, LockFileAt::ConfigFolder);
  recover_document(path);
  bool rechecked_empty = false;
  const int attempts = std::max(1, g_attempts.load());
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) pause_ms(g_retry_wait_ms);
    VLR_TRY(auto first, look_at(path));
    if (!first.steady) continue;
    // An empty file is most often one caught between the truncation and the
    // write: only a second look, a moment later, makes it empty for real.
    if (first.seen.exists && blank(first.seen.bytes) && !rechecked_empty) {
      rechecked_empty = true;
      pause_ms(g_empty_recheck_ms);
      --attempt;
      continue;
    }
    json::Value root{{"mcpServers", json::Value::object()}};
    if (first.seen.exists) {
      auto decoded = mcp_config_decode(first.seen.bytes);
      if (!decoded.ok()) {
        // A read that an agent's write overlapped is read again; a file
        // that stays as it is really holds what was refused.
        auto again = look_at(path);
        if (again.ok() && again->steady && again->seen == first.seen) return fail(decoded.error());
        continue;
      }
      root = std::move(decoded).value();
    }
    if (!root.is_object()) return fail("AI_MCP_TARGET_INVALID");
    if (!root.contains("mcpServers")) root["mcpServers"] = json::Value::object();
    auto& servers = root["mcpServers"];
    if (!servers.is_object()) return fail("AI_MCP_TARGET_INVALID");
    const std::string name(server_name);
    if (mode == MergeMode::Set) servers[name] = server;
    else servers.erase(name);
    if (path.has_parent_path()) {
      if (auto made = ensure_dir(path.parent_path()); !made.ok())
        return fail("Failed to ensure MCP dir: " + made.error());
    }
    if (int err = detail::unwritable_file(path)) return fail("Failed to write MCP file: " + os_error_text(err));
    std::string text;
    try {
      text = json::pretty(root, json::KeyOrder::sorted);
    } catch (const std::exception& e) {
      return fail(std::string("Failed to serialize MCP JSON: ") + e.what());
    }
    // The agents' files may hold tokens in their server definitions: a new
    // one is private; an existing one keeps its mode (a private mode given
    // to the writer would take the group and other bits away from it).
    // The last look comes once the new file is on disk, just before it
    // takes the agent's place.
    auto written = write_atomic_if(path, text, exists_following_links(path) ? 0644 : 0600, [&] {
      auto check = look_at(path);
      return check.ok() && check->steady && check->seen == first.seen;
    });
    if (!written.ok()) return fail("Failed to write MCP file: " + written.error());
    if (*written) return ok_status();
  }
  return fail("Failed to write MCP file: " + path_to_text(path) + " kept changing while it was being updated");
}

Result<McpDeployReport> ai_mcp_deploy(const AiConfigDocument& doc, std::string_view entry_id,
                                      const std::optional<std::string>& workspace) {
  VLR_TRY(auto id, mcp_id_validate(entry_id));
  const McpCatalogEntry* entry = find_entry(doc, id);
  if (!entry) return fail("AI_MCP_UNKNOWN");
  auto server = json::parse(entry->server_json);
  if (!server.ok()) return fail("Corrupt catalog server JSON: " + server.error());
  const std::string name = std::string(kDeployedServerPrefix) + id;
  VLR_TRY(auto targets, mcp_deploy_targets(doc.agent_targets, workspace));
  fs::path ws;
  if (workspace) {
    const std::string named = typed_path(*workspace);
    struct stat st;
    if (::stat(named.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("AI_MCP_TARGET_INVALID");
    ws = named;
  }
  McpDeployReport report{id, {}, {}};
  for (const auto& t : targets) {
    if (!workspace) {
      fs::path file = agent_path_expand(t.global_mcp_path);
      if (file.empty()) {
        report.skipped.push_back(t.id + ": empty global MCP path");
        continue;
      }
      auto merged = mcp_config_merge(file, name, *server, MergeMode::Set);
      if (merged.ok()) report.written.push_back(path_text(file));
      else report.skipped.push_back(t.id + ": " + merged.error());
    } else {
      std::string_view rel = trim(t.project_mcp_path);
      if (rel.empty()) {
        report.skipped.push_back(t.id + ": empty project MCP path");
        continue;
      }
      fs::path file = project_path_join(ws, rel);
      auto merged = mcp_config_merge(file, name, *server, MergeMode::Set);
      if (merged.ok()) report.written.push_back(path_text(file));
      else report.skipped.push_back(t.id + "@project: " + merged.error());
    }
  }
  return report;
}

Result<McpDeployReport> ai_mcp_undeploy(const AiConfigDocument& doc, std::string_view entry_id,
                                        const std::optional<std::string>& workspace) {
  VLR_TRY(auto id, mcp_id_validate(entry_id));
  if (!find_entry(doc, id)) return fail("AI_MCP_UNKNOWN");
  const std::string name = std::string(kDeployedServerPrefix) + id;
  VLR_TRY(auto targets, mcp_deploy_targets(doc.agent_targets, workspace));
  McpDeployReport report{id, {}, {}};
  const json::Value none;
  for (const auto& t : targets) {
    fs::path file;
    if (!workspace) {
      file = agent_path_expand(t.global_mcp_path);
    } else {
      std::string_view rel = trim(t.project_mcp_path);
      if (rel.empty()) continue;
      file = project_path_join(fs::path(typed_path(*workspace)), rel);
    }
    if (file.empty() || !exists_following_links(file)) continue;
    auto merged = mcp_config_merge(file, name, none, MergeMode::Remove);
    if (merged.ok()) report.written.push_back(path_text(file));
    else report.skipped.push_back(t.id + (workspace ? "@project: " : ": ") + merged.error());
  }
  return report;
}

}  // namespace vlr::ai
