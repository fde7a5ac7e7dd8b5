/*
 * Decides what shows the selection (the system previewer, the built-in pane or nothing) and
 * answers each command with the backend used and whether a session is still open. Both invoke and
 * switch_to first settle the provider setting, then take a copy of the session and look at the
 * paths on disk, which may wait on a slow volume. With no system previewer they hand over to
 * invoke_without_previewer and switch_without_previewer. The mutex guards single reads and writes
 * of the session, not a whole command, so two commands running at once could act on an outdated
 * copy.
 */
#include "open_with/preview_bridge.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/text.hpp"
#include "core/path_guard.hpp"
#include "open_with/preview.hpp"
#include "settings/definitions.hpp"
#include "settings/store.hpp"

namespace vlr::open_with {

namespace fs = std::filesystem;

json::Value to_json(const PreviewBridgeResult& r) {
  json::Value v = json::Value::object();
  v["success"] = r.success;
  v["backend"] = r.backend;
  v["error"] = r.error ? json::Value(*r.error) : json::Value(nullptr);
  v["fallbackBuiltin"] = r.fallback_builtin;
  v["sessionActive"] = r.session_active;
  return v;
}

namespace {

// Whether the item is there, asked of its volumes for a bounded time: Space,
// a selection change and Escape take turns on one worker, and a stat on a
// share whose server went away would hold all of them for as long as the
// share does not answer. An item of such a share counts as not there. A
// link is looked at where it lies, then followed on the volume its target
// names, so a link into a share that does not answer holds up that share,
// not the volume the link lies on.
bool answers_present(const std::string& path) {
  struct Seen {
    bool there = false;
    bool link = false;
    std::string target;
  };
  // Shared with the look rather than kept on this stack frame: after a timeout the look's thread
  // may still write here when this function has long returned.
  auto seen = std::make_shared<Seen>();
  bool answered = preview_look_answers(path, [path, seen] {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    seen->there = true;
    seen->link = S_ISLNK(st.st_mode);
    if (!seen->link) return;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0) return;
    // readlink writes no terminator, so the length comes from its result. A failed or empty read
    // leaves the target empty, and the second look then goes by the link's own path.
    target.resize(static_cast<std::size_t>(n));
    // A relative target counts from the link's folder: "../c" in /a/b/link becomes "/a/b/../c".
    // This text only picks the volume to wait on; the stat below follows the link itself.
    if (target.front() != '/') target = fs::path(path).parent_path().native() + "/" + target;
    seen->target = std::move(target);
  });
  // what the look wrote is read only once it has ended
  if (!answered || !seen->there) return false;
  if (!seen->link) return true;
  auto followed = std::make_shared<std::atomic<bool>>(false);
  const std::string& by = seen->target.empty() ? path : seen->target;
  return preview_look_answers(by, [path, followed] {
           struct stat st {};
           followed->store(::stat(path.c_str(), &st) == 0);
         }) &&
         followed->load();
}

}  // namespace

// Keeps order and duplicates. Each item is waited for in turn, and a link can take two waits, so
// at 1.5 s a wait one link may cost about 3 s.
std::vector<std::string> preview_local_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& entry : paths) {
    // Each item exactly as named; a listed entry's "file:///" address stands
    // for its path, any other address (a provider's) for no local item.
    if (blank(entry)) continue;
    if (!ascii_istarts_with(entry, "file://") && entry.find("://") != std::string::npos) continue;
    auto p = path_from_page(entry);
    if (!p || !answers_present(*p)) continue;
    out.push_back(std::move(*p));
  }
  return out;
}

// Both outcomes are errors: a regular file at one of the candidates only changes the text, which
// callers pass on as the reason.
Result<uint32_t> find_peek_executable() {
  std::vector<fs::path> candidates = {"C:\\Program Files\\PowerToys\\WinUI3Apps\\PowerToys.Peek.UI.exe",
                                      "C:\\Program Files (x86)\\PowerToys\\WinUI3Apps\\PowerToys.Peek.UI.exe"};
  if (const char* local = std::getenv("LOCALAPPDATA"); local && is_valid_utf8(local))
    candidates.push_back(fs::path(local) / "PowerToys" / "WinUI3Apps" / "PowerToys.Peek.UI.exe");
  for (const auto& c : candidates) {
    struct stat st {};
    if (::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return fail("Peek bridge is Windows-only");
  }
  return fail("PowerToys Peek not found");
}

// ---- Session ----------------------------------------------------------------------

PreviewBridge::Session PreviewBridge::session() const {
  std::lock_guard lock(mu_);
  return session_;
}

// Replaces the session as a whole, so leaving out `peek` also drops the value an earlier session
// held.
void PreviewBridge::set_session(std::string backend, std::optional<uint32_t> peek) {
  std::lock_guard lock(mu_);
  session_ = {std::move(backend), peek};
}

void PreviewBridge::clear_session() {
  std::lock_guard lock(mu_);
  session_ = {};
}

bool PreviewBridge::session_active() const { return session().backend.has_value(); }

// Without `active` the session is read at this moment, so a caller must set or clear it first.
// That read takes mu_, which is not recursive: never call this with the lock held.
PreviewBridgeResult PreviewBridge::answer(bool success, std::string backend, std::optional<std::string> error,
                                          bool fallback, std::optional<bool> active) const {
  return {success, std::move(backend), std::move(error), fallback, active.value_or(session_active())};
}

// Trimmed and lower-cased before the comparison, so " QuickLook " counts as "quicklook" where that
// is permitted. When the capabilities can't be had, both previewers count as missing.
std::string PreviewBridge::provider() const {
  auto caps = platform_.capabilities();
  bool quick_look = caps && caps->quick_look_preview;
  bool peek = caps && caps->peek_preview;
  std::string wanted = ascii_lower(trim(settings::settings_get_string("preview.externalProvider")));
  auto permitted = settings::preview_provider_options(quick_look, peek);
  if (std::find(permitted.begin(), permitted.end(), wanted) != permitted.end()) return wanted;
  return "auto";
}

// ---- Commands ---------------------------------------------------------------------

namespace {
constexpr const char* kNoLocalPath = "No existing local path in selection";
}

PreviewBridgeResult PreviewBridge::invoke(const std::vector<std::string>& paths) {
  std::string provider = this->provider();
  if (provider == "off") {
    clear_session();
    return answer(true, "off", std::nullopt, false, false);
  }
  Session s = session();
  bool follows_quick_look = provider == "auto" || provider == "quicklook";
  if (!previewer_) return invoke_without_previewer(provider, s, preview_local_paths(paths));

  // The second Space closes the preview before the selection is looked at, so it works with an
  // empty selection and without waiting on a volume.
  if (s.backend == "quicklook" && follows_quick_look) {
    (void)previewer_->close();
    clear_session();
    return answer(true, "quicklook", std::nullopt, false, false);
  }
  auto local = preview_local_paths(paths);
  if (!local.empty()) {
    if (provider == "builtin") {
      set_session("builtin");
      return answer(true, "builtin", std::nullopt, true, true);
    }
    // Without a previewer of its own the desktop opens the item in its
    // application, which is the user's from then on: there is no preview to
    // close again or to move to the next selection (each move would open one
    // more window), so no session is kept.
    const bool hands_off = !previewer_->previewer_program();
    auto shown = previewer_->show(local.front());
    if (shown && hands_off) {
      clear_session();
      return answer(true, "quicklook", std::nullopt, false, false);
    }
    if (shown) {
      set_session("quicklook");
      return answer(true, "quicklook", std::nullopt, false, true);
    }
    // A previewer that failed still gives a success: the built-in pane takes over, and the error
    // tells why.
    set_session("builtin");
    return answer(true, "builtin", shown.error(), true, true);
  }
  // The built-in pane opens even with nothing to show, so its session starts here too.
  if (provider == "builtin") {
    set_session("builtin");
    return answer(true, "builtin", "No local file selected", true, true);
  }
  // The session stays as it was, and the answer reports whether one is still open.
  return answer(false, "none", kNoLocalPath, false);
}

PreviewBridgeResult PreviewBridge::invoke_without_previewer(const std::string& provider, const Session& s,
                                                            const std::vector<std::string>& local) {
  // Closing comes before the check for an empty selection, and for the built-in pane it holds
  // whatever the provider setting now says.
  if (s.backend == "builtin") {
    clear_session();
    return answer(true, "builtin", std::nullopt, false, false);
  }
  if (s.backend == "quicklook" && (provider == "auto" || provider == "quicklook")) {
    clear_session();
    return answer(true, "quicklook", std::nullopt, false, false);
  }
  if (s.backend == "peek" && (provider == "auto" || provider == "peek") && s.peek) clear_session();
  if (local.empty()) {
    if (provider == "builtin") {
      set_session("builtin");
      return answer(true, "builtin", "No local file selected", true, true);
    }
    return answer(false, "none", kNoLocalPath, false);
  }
  if (provider == "builtin") {
    set_session("builtin");
    return answer(true, "builtin", std::nullopt, true, true);
  }
  if (provider == "quicklook") {
    set_session("builtin");
    return answer(true, "builtin", "QuickLook pipe is Windows-only", true, true);
  }
  auto peek = find_peek_executable();
  if (peek) {
    set_session("peek", *peek);
    return answer(true, "peek", std::nullopt, false, true);
  }
  set_session("builtin");
  // Someone who asked for peek gets the lookup's own error; otherwise the text covers both
  // bridges.
  std::string why = provider == "peek" ? peek.error() : "No QuickLook/Peek bridge available; using built-in preview";
  return answer(true, "builtin", why, true, true);
}

PreviewBridgeResult PreviewBridge::switch_to(const std::vector<std::string>& paths) {
  if (provider() == "off") {
    clear_session();
    return answer(true, "off", std::nullopt, false, false);
  }
  Session s = session();
  if (!previewer_) return switch_without_previewer(s, preview_local_paths(paths));

  // The built-in pane stays the backend for any selection, so the paths are not looked at here.
  if (s.backend == "builtin") return answer(true, "builtin", std::nullopt, true, true);
  if (s.backend != "quicklook") return answer(false, "none", "No active Quick Look session", false);
  auto local = preview_local_paths(paths);
  // An empty selection leaves the open preview alone: the answer is a failure with backend "none",
  // yet sessionActive is still true.
  if (local.empty()) return answer(false, "none", kNoLocalPath, false);
  (void)previewer_->close();
  auto shown = previewer_->show(local.front());
  if (shown) return answer(true, "quicklook", std::nullopt, false, true);
  // The old preview was closed before this attempt, so after a failure no preview is left for the
  // session to stand for.
  clear_session();
  return answer(false, "none", shown.error(), false, false);
}

// The first two checks fail without touching the session, so a selection with no local item does
// not end it.
PreviewBridgeResult PreviewBridge::switch_without_previewer(const Session& s, const std::vector<std::string>& local) {
  if (!s.backend) return answer(false, "none", "No active preview bridge session", false);
  if (local.empty()) return answer(false, "none", kNoLocalPath, false);
  if (s.backend == "builtin") return answer(true, "builtin", std::nullopt, true, true);
  if (s.backend == "quicklook") {
    clear_session();
    return answer(false, "none", "QuickLook pipe is Windows-only", false, false);
  }
  if (s.backend == "peek") {
    if (s.peek) {
      clear_session();
      return answer(false, "none", "Peek session closed", false, false);
    }
    auto peek = find_peek_executable();
    if (peek) {
      set_session("peek", *peek);
      return answer(true, "peek", std::nullopt, false, true);
    }
    clear_session();
    return answer(false, "none", peek.error(), false, false);
  }
  return answer(false, "none", "Unknown session backend: " + *s.backend, false);
}

// The session is copied before it is cleared, since the answer names the backend that was closed.
// The previewer is told to close even when no session is kept, and a repeated call succeeds with
// "none".
PreviewBridgeResult PreviewBridge::dismiss() {
  Session s = session();
  if (previewer_) (void)previewer_->close();
  clear_session();
  std::string backend = "none";
  if (s.backend == "builtin" || s.backend == "quicklook" || s.backend == "peek") backend = *s.backend;
  return answer(true, backend, std::nullopt, false, false);
}

PreviewBridge& preview_bridge() {
  // Built once on first use, which the language makes safe across threads, and never deleted, so
  // it stays usable while the process exits.
  static PreviewBridge* bridge = [] {
    Platform& p = platform();
    return new PreviewBridge(p, p.quick_look_previewer());
  }();
  return *bridge;
}

}  // namespace vlr::open_with
