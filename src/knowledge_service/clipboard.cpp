#include "knowledge_service/clipboard.hpp"

#include <mutex>
#include <vector>

#include "core/process.hpp"
#include "platform/platform.hpp"

namespace vlr::knowledge_service {

namespace {

std::mutex g_mu;
ClipboardWriter g_writer;

struct Program {
  const char* name;
  std::vector<std::string> args;
};

// How long a clipboard program may take to read the text and go to the
// background; the copy runs on the window's thread, so a hung program must
// not hold it.
constexpr int64_t kClipboardToolTimeoutMs = 10000;

std::string ending(const ProcessResult& r) {
  if (r.timed_out) return "no answer within " + std::to_string(kClipboardToolTimeoutMs / 1000) + " s";
  if (r.signal != 0) return "signal: " + std::to_string(r.signal);
  return "exit status: " + std::to_string(r.exit_code);
}

}  // namespace

void set_desktop_clipboard_writer(ClipboardWriter writer) {
  std::lock_guard<std::mutex> hold(g_mu);
  g_writer = std::move(writer);
}

Status<> clipboard_copy_text(const std::string& text) {
  if (text.empty()) return fail("refusing to write empty text to clipboard");
  ClipboardWriter writer;
  {
    std::lock_guard<std::mutex> hold(g_mu);
    writer = g_writer;
  }
  if (writer) return writer(text);

  // Each program with the arguments it understands: pbcopy and wl-copy read
  // standard input without options; xclip needs the clipboard selection named.
  static const std::vector<Program> programs = {
      {"pbcopy", {}}, {"wl-copy", {}}, {"xclip", {"-selection", "clipboard"}}};
  std::string failure = "no clipboard tool found (pbcopy/wl-copy/xclip)";
  for (const Program& p : programs) {
    auto exe = find_executable(p.name);
    if (!exe) continue;
    ProcessOptions o;
    o.argv = {exe->string()};
    o.argv.insert(o.argv.end(), p.args.begin(), p.args.end());
    o.stdin_bytes = text;
    o.max_output_bytes = 0;
    // The program may stay behind to serve the selection; its output is
    // not awaited.
    o.drain_after_exit_ms = 0;
    o.timeout_ms = kClipboardToolTimeoutMs;
    auto r = run_process(o);
    if (!r) continue;
    if (r->success()) return ok_status();
    failure = std::string(p.name) + (r->timed_out ? " gave " : " exited with ") + ending(*r);
  }
  return fail(failure);
}

}  // namespace vlr::knowledge_service
