// The web view's native tooltips follow the element under the pointer. WebKit works out that
// element, and the tooltip with it, only when the pointer moves; a view that changes under a
// resting pointer (a reload, a view swapped, a row that goes away, a row kept for its place that
// now shows another item) would leave a tooltip that no longer belongs to what is on screen. The
// page tells the shell when the element the pointer last entered leaves the document or the
// tooltip text over it changes, and a reload tells it by itself; the shell then hands the web
// view a motion at the pointer's place, so WebKit looks again and drops (or replaces) the tooltip.
#include "shell/shell_internal.hpp"

namespace vlr::shell {

namespace {

constexpr char kPointerHandler[] = "vlr-pointer";

// Runs in the page before its own scripts. It only says "look again": the shell decides what
// that means, and nothing the page sends here is read.
constexpr char kPointerScript[] = R"JS((function () {
  'use strict';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['vlr-pointer'];
  if (!handler) return;
  var over = null;
  document.addEventListener('mouseover', function (e) { over = e.target; }, true);
  new MutationObserver(function (records) {
    if (!over) return;
    if (!over.isConnected) {
      over = null;
      handler.postMessage('');
      return;
    }
    for (var i = 0; i < records.length; i++) {
      var r = records[i];
      if (r.type === 'attributes' && r.target.contains(over) && r.oldValue !== r.target.getAttribute('title')) {
        handler.postMessage('');
        return;
      }
    }
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['title'], attributeOldValue: true });
})();)JS";

// A motion to the web view where the pointer rests, when WebKit holds a tooltip and the pointer
// is over the view with no button down (a press or a drag has tooltips hidden anyway).
void look_again_under_pointer(WebKitWebView* view) {
  GtkWidget* w = GTK_WIDGET(view);
  GdkWindow* win = gtk_widget_get_window(w);
  if (!win || !gtk_widget_get_mapped(w) || !gtk_widget_get_has_tooltip(w)) return;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  double x = 0, y = 0;
  GdkModifierType mask{};
  gdk_window_get_device_position_double(win, pointer, &x, &y, &mask);
  constexpr auto kButtons = GdkModifierType(GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK |
                                            GDK_BUTTON4_MASK | GDK_BUTTON5_MASK);
  if (x < 0 || y < 0 || x >= gdk_window_get_width(win) || y >= gdk_window_get_height(win) || (mask & kButtons)) return;
  int ox = 0, oy = 0;
  gdk_window_get_origin(win, &ox, &oy);
  GdkEvent* ev = gdk_event_new(GDK_MOTION_NOTIFY);
  ev->motion.window = GDK_WINDOW(g_object_ref(win));
  ev->motion.send_event = TRUE;
  ev->motion.time = GDK_CURRENT_TIME;
  ev->motion.x = x;
  ev->motion.y = y;
  ev->motion.x_root = ox + x;
  ev->motion.y_root = oy + y;
  ev->motion.state = mask;
  gdk_event_set_device(ev, pointer);
  gtk_widget_event(w, ev);
  gdk_event_free(ev);
}

void on_pointer_target_gone(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer view) {
  look_again_under_pointer(WEBKIT_WEB_VIEW(view));
}

void on_load_look_again(WebKitWebView* view, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_FINISHED) look_again_under_pointer(view);
}

}  // namespace

void keep_tooltips_current(WebKitUserContentManager* content, WebKitWebView* view) {
  WebKitUserScript* us = webkit_user_script_new(kPointerScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, us);
  webkit_user_script_unref(us);
  std::string signal = std::string("script-message-received::") + kPointerHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_pointer_target_gone), view);
  webkit_user_content_manager_register_script_message_handler(content, kPointerHandler);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_look_again), nullptr);
}

}  // namespace vlr::shell
