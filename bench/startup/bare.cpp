// The peer of the start-up benchmark: a bare GTK window with a WebKitGTK view
// loading a one-line page, set up like the app's (same sandbox, same probe).
// Prints "VLR_FIRST_FRAME <CLOCK_MONOTONIC ns>" at its first painted frame.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

static void on_frame(WebKitUserContentManager*, JSCValue*, gpointer) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::printf("VLR_FIRST_FRAME %lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  std::fflush(stdout);
  std::_Exit(0);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_new();
  if (!g_getenv("VLR_BENCH_NO_SANDBOX")) webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* probe = webkit_user_script_new(
      "(function wait() {"
      "  if (document.visibilityState !== 'visible') {"
      "    document.addEventListener('visibilitychange', wait, {once: true}); return; }"
      "  requestAnimationFrame(() => requestAnimationFrame(() => "
      "    window.webkit.messageHandlers.vlrbench.postMessage('')));"
      "})();",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, probe);
  g_signal_connect(content, "script-message-received::vlrbench", G_CALLBACK(on_frame), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "vlrbench");
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", content, nullptr));
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1100, 720);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>hello</p>", "about:blank");
  gtk_widget_show_all(win);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
