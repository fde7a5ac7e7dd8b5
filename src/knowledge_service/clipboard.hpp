// Puts a revealed secret on the desktop clipboard. In the app the window's
// own clipboard takes it (the shell installs the writer); otherwise the
// first clipboard program on PATH that works, fed on standard input, so the
// secret never shows in a process listing.
#pragma once

#include <functional>
#include <string>

#include "core/result.hpp"

namespace vlr::knowledge_service {

using ClipboardWriter = std::function<Status<>(const std::string& text)>;
// nullptr removes the writer (programs are used again).
void set_desktop_clipboard_writer(ClipboardWriter writer);

Status<> clipboard_copy_text(const std::string& text);

}  // namespace vlr::knowledge_service
