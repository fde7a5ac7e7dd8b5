// The window's own clipboard for text the system puts there itself (a
// revealed vault value): handed to GTK in memory, never to another program.
#include <gtk/gtk.h>

#include "knowledge_service/clipboard.hpp"
#include "shell/shell.hpp"

namespace vlr::shell {

void install_text_clipboard() {
  knowledge_service::set_desktop_clipboard_writer([](const std::string& text) -> Status<> {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!cb) return fail("no desktop clipboard");
    gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
    return ok_status();
  });
}

}  // namespace vlr::shell
