// The peer of the start-up benchmark: a bare GTK window with a WebKitGTK view
// loading a one-line page, set up like the app's (same sandbox, same probe).
// Prints "VLR_FIRST_FRAME <CLOCK_MONOTONIC ns>" at its first painted frame.
// With VLR_BENCH_BARE_HIDDEN set, its window starts hidden and shows once the
// page has loaded, as the app's does: what a hidden start costs by itself.
// With VLR_BENCH_BARE_HTML naming a file, it loads that page instead.
// With VLR_BENCH_BARE_NO_PROBE set, it prints nothing and stays open.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "shell/first_frame_probe.hpp"

// With VLR_STARTUP_TRACE set, the same "VLR_TRACE <ns> <label>" lines the app
// prints, so trace.py can line the two starts up.
static void trace(const char* label) {
  static const bool on = std::getenv("VLR_STARTUP_TRACE") != nullptr;
  if (!on) return;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "VLR_TRACE %lld %s\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec, label);
}

int main(int argc, char** argv) {
  trace("main");
  gtk_init(&argc, &argv);
  trace("gtk_init done");
  // VLR_BENCH_MEMORY_RELEASE: under a limit it always exceeds, as the app's
  // shell sets it, so the engine gives back all it can every 2 s.
  WebKitWebContext* ctx = nullptr;
  if (std::getenv("VLR_BENCH_MEMORY_RELEASE")) {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, 1);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.1);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.2);
    webkit_memory_pressure_settings_set_poll_interval(pressure, 2);
    ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
  } else {
    ctx = webkit_web_context_new();
  }
  trace("context new");
  if (!g_getenv("VLR_BENCH_NO_SANDBOX")) webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Without the probe (VLR_BENCH_BARE_NO_PROBE) it stays open: the peers benchmark reads the screen.
  if (!std::getenv("VLR_BENCH_BARE_NO_PROBE")) vlr::shell::install_first_frame_probe(content);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  trace("view new");
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", content, nullptr));
  gtk_window_set_default_size(GTK_WINDOW(win), 1100, 720);
  gtk_container_add(GTK_CONTAINER(win), view);
  static const bool hidden = std::getenv("VLR_BENCH_BARE_HIDDEN") != nullptr;
  void (*on_load)(WebKitWebView*, WebKitLoadEvent, gpointer) = [](WebKitWebView*, WebKitLoadEvent ev, gpointer w) {
    static const char* names[] = {"load started", "load redirected", "load committed", "load finished"};
    trace(names[ev]);
    if (hidden && ev == WEBKIT_LOAD_FINISHED) gtk_widget_show(GTK_WIDGET(w));
  };
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), win);
  trace("load_html");
  gchar* page = nullptr;
  const char* page_file = std::getenv("VLR_BENCH_BARE_HTML");
  if (page_file && !g_file_get_contents(page_file, &page, nullptr, nullptr)) {
    std::fprintf(stderr, "vlr-bench-bare: cannot read %s\n", page_file);
    return 1;
  }
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page ? page : "<p>hello</p>", "about:blank");
  g_free(page);
  trace("load_html done");
  if (hidden) {
    gtk_widget_show(view);
    gtk_widget_realize(win);
  } else {
    gtk_widget_show_all(win);
    trace("shown");
  }
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
