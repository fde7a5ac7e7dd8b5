// Trash targets, tool tables and search output: logic both implementations use.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/text.hpp"
#include "platform/platform_internal.hpp"

namespace vlr {

// A path starting with '-' would be read as an option by the program it is passed to, so "-rf"
// becomes "./-rf", which names the same file. All other paths, the empty one included, come back
// unchanged.
std::string operand(const std::filesystem::path& p) {
  const std::string& s = p.native();
  if (!s.empty() && s[0] == '-') return "./" + s;
  return s;
}

// Wraps the text in double quotes and puts a backslash before each quote or backslash inside it,
// so a"b comes out as "a\"b". Other characters, control characters included, pass through as they
// are.
std::string render_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string trash_failure_text(std::string_view rendering) {
  return "Failed to move to Recycle Bin: Error during a `trash` operation: " + std::string(rendering);
}

// Blanks around the request are ignored, so "  //host/share" counts as a network path while "/srv"
// does not. Only the spelling is examined; nothing is looked up.
bool is_network_request(std::string_view requested) {
  std::string_view t = trim(requested);
  return t.size() >= 2 && (t.starts_with("//") || t.starts_with("\\\\"));
}

// Turns the path into an absolute one whose parent folder is fully resolved but whose last
// component is not. A symbolic link is therefore named as itself, not as the thing it points to.
// The error strings are renderings for the caller to show, and the root folder is refused in each
// of its spellings.
Result<std::filesystem::path, std::string> trash_target(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return fail(std::string("CanonicalizePath { original: \"\" }"));
  std::string abs = path.native();
  if (abs[0] != '/') {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return fail(std::string("CouldNotAccess { target: \"[Current working directory]\" }"));
    abs = (cwd / path).native();
  }
  // Trailing separators and "." components name the same item.
  for (;;) {
    // Each pass strips one ending, so "/a/./" goes to "/a/." and then to "/a". The size checks
    // keep a lone "/" or "/." from being cut down to nothing; the root test after the loop handles
    // both.
    if (abs.size() > 1 && abs.back() == '/') {
      abs.pop_back();
    } else if (abs.size() > 2 && abs.ends_with("/.")) {
      abs.resize(abs.size() - 2);
      if (abs.empty()) abs = "/";
    } else {
      break;
    }
  }
  if (abs == "/" || abs == "/.") return fail(std::string("TargetedRoot"));
  auto slash = abs.rfind('/');
  // For an item directly under the root, such as "/a", the slash is at index 0 and substr would
  // give an empty parent, so "/" is set explicitly.
  std::string parent = slash == 0 ? "/" : abs.substr(0, slash);
  std::string last = abs.substr(slash + 1);
  std::error_code ec;
  // canonical needs the parent to exist, so a missing or unreachable folder ends here with an
  // error. The item itself is not checked.
  fs::path resolved = fs::canonical(parent, ec);
  if (ec) return fail("CanonicalizePath { original: " + render_quoted(lossy_utf8(abs)) + " }");
  if (last == "..") {
    // "/x/y/.." is "/x": the folder before ".." must never be the item.
    fs::path up = resolved.parent_path();
    // With "/x/.." the parent resolves to "/x" and the folder above it is "/", which must be
    // refused like a directly written root.
    if (resolved == "/" || up.empty() || up == "/") return fail(std::string("TargetedRoot"));
    return up;
  }
  return resolved / last;
}

// ---- Tool rows -------------------------------------------------------------

namespace {
// Returns the location of one candidate, or nothing. A "~/" prefix is expanded from HOME and stays
// as written when HOME is unset; fs_root is put only before candidates written as absolute paths,
// so "/usr/bin/x" under root "/r" becomes "/r/usr/bin/x".
std::optional<std::string> find_candidate(const std::string& written, const ToolLookup& how) {
  std::string c = written;
  if (c.starts_with("~/")) {
    if (const char* home = std::getenv("HOME")) c = (std::filesystem::path(home) / c.substr(2)).native();
  } else if (!c.empty() && c[0] == '/' && !how.fs_root.empty()) {
    c = how.fs_root + c;
  }
  // A bundle is a directory, which the executable lookup is not asked about; it either exists at
  // exactly this place or the candidate fails.
  if (how.app_bundles && c.ends_with(".app")) {
    if (is_dir_following_links(c)) return c;
    return std::nullopt;
  }
  auto found = find_executable(c, how.search_path);
  if (found) return path_to_text(*found);
  return std::nullopt;
}
}  // namespace

// Gives one row per table entry, in table order. A tool that is not found keeps its row with an
// empty path, so callers can still list it.
std::vector<PlatformToolRow> tool_rows(const std::vector<ToolSpec>& table, const ToolLookup& how) {
  std::vector<PlatformToolRow> rows;
  rows.reserve(table.size());
  for (const auto& spec : table) {
    PlatformToolRow row{spec.id, spec.name, std::nullopt, false};
    for (const char* cand : spec.candidates)
      if (auto loc = find_candidate(cand, how)) {
        // Candidates are tried in the order written and the first one found wins, so their order
        // in the table is their priority.
        row.path = lossy_utf8(*loc);
        break;
      }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Accepts a configured editor only if it is a regular file, or a ".app" directory where bundles
// are allowed. Blank or unusable settings give nothing. The path in the row is the trimmed
// setting, with no search-path lookup.
std::optional<PlatformToolRow> resolve_editor_in(const std::vector<ToolSpec>& table, std::string_view id,
                                                 std::string_view configured, bool app_bundles) {
  std::string_view t = trim(configured);
  if (t.empty()) return std::nullopt;
  std::filesystem::path p{std::string(t)};
  bool ok = is_regular_file_following_links(p) || (app_bundles && t.ends_with(".app") && is_dir_following_links(p));
  if (!ok) return std::nullopt;
  // The id doubles as the display name until a table entry with the same id supplies a better one,
  // so an id outside the table still gives a usable row.
  PlatformToolRow row{std::string(id), std::string(id), std::string(t), false};
  for (const auto& spec : table)
    if (id == spec.id) row.name = spec.name;
  return row;
}

// ---- Search --------------------------------------------------------------------

std::string spotlight_quote(std::string_view q) {
  std::string out = "\"";
  for (char c : q) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out.push_back(c);
  }
  out.push_back('"');
  return out;
}

namespace {

SpotlightHit hit_for(const std::string& p) {
  std::filesystem::path fp(p);
  std::string name = fp.filename().native();
  // Rust-like file_name: a trailing "/" still names the last component; "."
  // and ".." are not names.
  if (name.empty() && fp.has_parent_path()) name = fp.parent_path().filename().native();
  if (name.empty() || name == "." || name == "..") name = p;
  return {name, p, is_dir_following_links(fp)};
}

}  // namespace

// Pages through output that is already complete: NUL-separated paths, with empty pieces dropped
// before counting. With five paths, offset 2 and limit 2, the hits are the third and fourth and
// the total is 5. An offset past the end gives no hits but the true total.
SpotlightPage spotlight_page(std::string_view output, uint32_t limit, uint32_t offset) {
  std::string text = lossy_utf8(output);
  std::vector<std::string> pieces;
  for (auto piece : split(text, '\0'))
    if (!piece.empty()) pieces.emplace_back(piece);
  SpotlightPage page;
  page.total = pieces.size();
  page.offset = offset;
  for (size_t i = offset; i < pieces.size() && page.hits.size() < limit; ++i) page.hits.push_back(hit_for(pieces[i]));
  return page;
}

// Takes output in chunks cut at arbitrary points. An unfinished path waits in partial_ until its
// NUL arrives, perhaps several calls later, so memory stays bounded by one path plus the window.
void SearchWindow::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t nul = bytes.find('\0');
    std::string_view part = bytes.substr(0, nul);
    if (!overlong_) {
      if (partial_.size() + part.size() > kMaxSearchPathBytes) {
        // Once a path passes the limit, its stored part is dropped and the rest is skipped up to
        // the next NUL. It is never counted; a path of exactly the limit is kept.
        overlong_ = true;
        partial_.clear();
        partial_.shrink_to_fit();
      } else {
        partial_.append(part);
      }
    }
    if (nul == std::string_view::npos) return;
    if (!overlong_) piece(partial_);
    partial_.clear();
    overlong_ = false;
    bytes.remove_prefix(nul + 1);
  }
}

void SearchWindow::piece(std::string_view p) {
  if (p.empty() || !is_valid_utf8(p)) return;
  // The count goes on after the window is full, since the total covers every accepted path. Empty
  // and invalid UTF-8 pieces were left out above and do not shift the offset.
  if (total_ >= offset_ && window_.size() < limit_) window_.emplace_back(p);
  ++total_;
}

SpotlightPage SearchWindow::finish() {
  // The last path may come without a closing NUL, so what is left in partial_ counts as a path
  // here. Call this after the last feed().
  if (!overlong_) piece(partial_);
  partial_.clear();
  overlong_ = false;
  SpotlightPage page;
  page.total = total_;
  page.offset = offset_;
  for (const auto& p : window_) page.hits.push_back(hit_for(p));
  return page;
}

}  // namespace vlr

namespace vlr {

// ---- Child processes -----------------------------------------------------------

namespace {
// A bare program name is looked up on PATH; a name that is not found stays as
// written so the start fails with the system's own cause.
std::vector<std::string> resolved_argv(std::vector<std::string> argv) {
  if (!argv.empty() && argv[0].find('/') == std::string::npos) {
    if (auto found = find_executable(argv[0])) argv[0] = found->native();
  }
  return argv;
}
}  // namespace

RunOutput run_capture(const std::vector<std::string>& argv, int64_t timeout_ms) {
  return run_streaming(argv, timeout_ms, nullptr);
}

RunOutput run_streaming(const std::vector<std::string>& argv, int64_t timeout_ms,
                        std::function<void(std::string_view)> on_output) {
  ProcessOptions opts;
  opts.on_output = std::move(on_output);
  opts.argv = resolved_argv(argv);
  opts.timeout_ms = timeout_ms;
  RunOutput out;
  // A name still without a slash was not found on PATH. It is reported as ENOENT in start_error
  // without starting anything, as is an empty argv.
  if (opts.argv.empty() || opts.argv[0].find('/') == std::string::npos) {
    out.start_error = os_error_text(ENOENT);
    return out;
  }
  auto r = run_process(opts);
  if (!r) {
    out.start_error = r.error();
    return out;
  }
  out.timed_out = r->timed_out;
  // Only one of signal and exit_code is set, so a caller can tell a killed program from one that
  // returned a status.
  if (r->signal != 0) out.signal = r->signal;
  else out.exit_code = r->exit_code;
  out.out = std::move(r->out);
  out.err = std::move(r->err);
  return out;
}

Status<> launch_detached(const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& cwd) {
  ProcessOptions opts;
  opts.argv = resolved_argv(argv);
  if (opts.argv.empty() || opts.argv[0].find('/') == std::string::npos) return fail(os_error_text(ENOENT));
  if (cwd) opts.cwd = *cwd;
  auto r = spawn_detached(opts);
  if (!r) return fail(r.error());
  return ok_status();
}

// ---- Previewer child -----------------------------------------------------------

ChildPreviewer::~ChildPreviewer() = default;

// Ends the recorded child, if there is one, and waits for it. Calling it again with no child does
// nothing and succeeds.
Status<> ChildPreviewer::close() {
  std::lock_guard lock(mu_);
  if (child_) {
    child_->kill_and_wait();
    child_.reset();
  }
  return ok_status();
}

Status<> ChildPreviewer::show(const std::filesystem::path& path) {
  // One lock from ending the previous child to recording the new one: two
  // shows at the same time cannot leave a child running unrecorded.
  std::lock_guard lock(mu_);
  if (child_) {
    child_->kill_and_wait();
    child_.reset();
  }
  // The previous child is already gone by now, so a failure from here on leaves no preview open.
  auto spec = spec_();
  if (!spec) return fail(spec.error());
  std::vector<std::string> argv = spec->argv;
  if (argv.empty()) return fail(spec->start_failure_prefix + os_error_text(ENOENT));
  // This test takes argv[0] as a file path before any PATH lookup, so a spec that sets
  // unavailable_text has to give the program's path.
  if (spec->unavailable_text && !is_regular_file_following_links(argv[0])) return fail(*spec->unavailable_text);
  argv.push_back(operand(path));
  ProcessOptions opts;
  opts.argv = resolved_argv(std::move(argv));
  if (opts.argv[0].find('/') == std::string::npos) return fail(spec->start_failure_prefix + os_error_text(ENOENT));
  if (spec->hands_off) {
    auto opener = ChildProcess::spawn(opts);
    if (!opener) return fail(spec->start_failure_prefix + opener.error());
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(spec->hands_off_wait_ms);
    std::optional<ExitStatus> ended;
    // try_wait runs before the clock is compared, so even a wait of 0 ms checks once. A quick
    // failure is caught and reported with its status or signal.
    while (!(ended = opener->try_wait()) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A program still running after the wait counts as started. It is released and not put in
    // child_, so close() does not end it and current_pid() does not report it.
    if (!ended) {
      opener->release();
      return ok_status();
    }
    std::string name = std::filesystem::path(opts.argv[0]).filename().native();
    if (ended->signal != 0)
      return fail(spec->start_failure_prefix + name + " ended by signal " + std::to_string(ended->signal));
    if (ended->exit_code != 0)
      return fail(spec->start_failure_prefix + name + " exited with status " + std::to_string(ended->exit_code));
    return ok_status();
  }
  auto child = ChildProcess::spawn(opts);
  if (!child) return fail(spec->start_failure_prefix + child.error());
  child_.emplace(std::move(*child));
  return ok_status();
}

// Names the program only when show() would keep it as a child; a spec that hands off, fails or has
// no argv gives nothing.
std::optional<std::string> ChildPreviewer::previewer_program() const {
  auto spec = spec_();
  if (!spec || spec->hands_off || spec->argv.empty()) return std::nullopt;
  return spec->argv.front();
}

// Reports the recorded child without checking whether it has since exited on its own.
std::optional<pid_t> ChildPreviewer::current_pid() const {
  std::lock_guard lock(mu_);
  if (!child_) return std::nullopt;
  return child_->pid();
}

}  // namespace vlr
