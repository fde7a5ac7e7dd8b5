// The shell's own operations and the opener plug-in, as the page calls them
// ("plugin:<group>|<operation>"). The rule set has admitted the call already.
#include <gio/gio.h>

#include <cmath>
#include <filesystem>
#include <optional>

#include "core/config_dir.hpp"
#include "core/path_guard.hpp"
#include "shell/shell_internal.hpp"

namespace vlr::shell {

namespace {

using RespPtr = std::shared_ptr<bridge::Responder>;

// GTK's scale factor is a whole number; it is widened to double so callers can divide by it.
// Without a widget the factor is 1.0, which leaves sizes as they are.
double scale_of(GtkWidget* w) { return w ? static_cast<double>(gtk_widget_get_scale_factor(w)) : 1.0; }

// {width, height} at the top level, or under value.Logical / value.Physical.
std::optional<std::pair<int, int>> read_size(const json::Value& args, GtkWidget* w) {
  // A key that is missing or holds something other than a number gives nullopt, so a size sent as
  // text such as "800" is refused, not converted.
  auto num = [](const json::Value& o, const char* k) -> std::optional<double> {
    auto it = o.find(k);
    if (it == o.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  const json::Value* o = &args;
  double divide = 1.0;
  // GTK sizes are logical pixels, so only a Physical size is divided by the scale: 1600x900 at
  // scale 2 becomes 800x450. Logical wins when both are present, and a bare value object is taken
  // as logical.
  if (args.is_object() && args.contains("value") && args["value"].is_object()) {
    const auto& v = args["value"];
    if (v.contains("Logical")) {
      o = &v["Logical"];
    } else if (v.contains("Physical")) {
      o = &v["Physical"];
      divide = scale_of(w);
    } else {
      o = &v;
    }
  }
  // Covers arguments that are no object at all as well as a Logical or Physical entry that is not
  // one; the key lookup below needs an object.
  if (!o->is_object()) return std::nullopt;
  auto width = num(*o, "width"), height = num(*o, "height");
  if (!width || !height || *width < 0 || *height < 0) return std::nullopt;
  return std::make_pair(static_cast<int>(std::lround(*width / divide)),
                        static_cast<int>(std::lround(*height / divide)));
}

json::Value monitor_record(GdkMonitor* m) {
  // No monitor becomes JSON null, which lets callers pass on whatever lookup result they have.
  if (!m) return nullptr;
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  // GDK reports geometry in logical pixels while the page gets physical ones, so both rectangles
  // are multiplied: 1920x1080 at scale 2 is reported as 3840x2160.
  int sc = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return json::Value{
      {"name", model ? json::Value(model) : json::Value(nullptr)},
      {"size", {{"width", geo.width * sc}, {"height", geo.height * sc}}},
      {"position", {{"x", geo.x * sc}, {"y", geo.y * sc}}},
      {"workArea",
       {{"position", {{"x", work.x * sc}, {"y", work.y * sc}}},
        {"size", {{"width", work.width * sc}, {"height", work.height * sc}}}}},
      {"scaleFactor", static_cast<double>(sc)}};
}

// Gives the pointer's place in root coordinates, in logical pixels. On false, x and y are left
// untouched, so callers set them to 0 beforehand.
bool pointer_position(int& x, int& y, GdkDevice** device = nullptr) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  if (device) *device = pointer;
  return true;
}

// What a window operation works on: the window, its widget and scale, and
// the call's operation and arguments.
struct WindowCall {
  ShellState& s;
  GtkWindow* w;
  GtkWidget* wid;
  double sc;
  std::string_view op;
  const json::Value& args;
  // Tests the state that on_window_state last stored, so it reflects what GDK has reported and not
  // a request still under way.
  bool flag(GdkWindowState bit) const { return (s.window_state & bit) != 0; }
};
// The operation's answer (null for those that only act), or its refusal.
using WindowAnswer = Result<json::Value>;
using WindowOp = WindowAnswer (*)(WindowCall&);

WindowAnswer acted() { return json::Value(nullptr); }

WindowAnswer toggle_maximize(WindowCall& c) {
  // A window that is not mapped has no reliable maximised state of its own, so the remembered wish
  // decides. Two toggles before the window shows therefore cancel out: false, true, false.
  bool maximized = gtk_widget_get_mapped(c.wid) ? gtk_window_is_maximized(c.w) : c.s.wants_maximized;
  if (maximized)
    gtk_window_unmaximize(c.w);
  else
    gtk_window_maximize(c.w);
  // Recorded at once so that the next toggle on a hidden window sees it. For a mapped window,
  // on_window_state later overwrites it with the state that really came about.
  c.s.wants_maximized = !maximized;
  return acted();
}

// Serves both set_size and set_min_size; c.op tells them apart and also names the command in the
// error text.
WindowAnswer set_size(WindowCall& c) {
  auto size = read_size(c.args, c.wid);
  if (!size) return fail("invalid args `value` for command `" + std::string(c.op) + "`: expected a size");
  if (c.op == "set_size") {
    // GTK wants at least 1 in both directions, but read_size lets 0 through, for example 0.4 after
    // rounding; hence the clamp.
    gtk_window_resize(c.w, std::max(1, size->first), std::max(1, size->second));
    if (!gtk_widget_get_mapped(c.wid)) {
      // size_hidden_view takes its size from the window's default size, so the default has to be
      // set before that call, or the hidden page would be laid out at the old size.
      gtk_window_set_default_size(c.w, std::max(1, size->first), std::max(1, size->second));
      size_hidden_view();
    }
  } else {
    GdkGeometry hints{};
    hints.min_width = size->first;
    hints.min_height = size->second;
    // The mask makes GTK read only the minimum fields. This replaces the minimum that
    // create_main_window set from the configuration; 0 is allowed here, unlike for a resize.
    gtk_window_set_geometry_hints(c.w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  return acted();
}

// Answers both inner_position and outer_position, so the two give the same point, scaled from
// logical to physical pixels and cut to whole numbers.
WindowAnswer window_position(WindowCall& c) {
  int x = 0, y = 0;
  gtk_window_get_position(c.w, &x, &y);
  return json::Value{{"x", static_cast<int>(x * c.sc)}, {"y", static_cast<int>(y * c.sc)}};
}

WindowAnswer monitor(WindowCall& c) {
  GdkDisplay* d = gtk_widget_get_display(c.wid);
  GdkMonitor* m = nullptr;
  if (c.op == "primary_monitor") {
    m = gdk_display_get_primary_monitor(d);
    // A display need not name a primary monitor (Wayland has no such notion), so the first one
    // stands in for it.
    if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  } else if (c.op == "monitor_from_point") {
    PluginArgs a(c.op, c.args);
    // A coordinate that is left out counts as 0. The point arrives in physical pixels and is
    // divided by the window's scale for GDK: x 3000 at scale 2 looks up 1500.
    double x = a.call.opt<double>("x").value_or(0.0), y = a.call.opt<double>("y").value_or(0.0);
    m = gdk_display_get_monitor_at_point(d, static_cast<int>(x / c.sc), static_cast<int>(y / c.sc));
  } else if (GdkWindow* gw = gtk_widget_get_window(c.wid)) {
    m = gdk_display_get_monitor_at_window(d, gw);
  } else if (gdk_display_get_n_monitors(d) > 0) {
    m = gdk_display_get_monitor(d, 0);
  }
  return monitor_record(m);
}

WindowAnswer always_true(WindowCall&) { return json::Value(true); }
WindowAnswer nothing(WindowCall&) { return json::Value(nullptr); }

// Every operation of "plugin:window|<op>".
const std::pair<std::string_view, WindowOp> kWindowOps[] = {
    {"show", [](WindowCall& c) -> WindowAnswer { gtk_widget_show(c.wid); return acted(); }},
    {"hide", [](WindowCall& c) -> WindowAnswer { gtk_widget_hide(c.wid); return acted(); }},
    {"close", [](WindowCall&) -> WindowAnswer { request_window_close(); return acted(); }},
    {"maximize",
     [](WindowCall& c) -> WindowAnswer {
       // The wish must be stored before size_hidden_view runs, as that function reads it to choose
       // between the monitor's work area and the default size. Once the window is mapped, the call
       // returns without doing anything.
       gtk_window_maximize(c.w);
       c.s.wants_maximized = true;
       size_hidden_view();
       return acted();
     }},
    {"minimize", [](WindowCall& c) -> WindowAnswer { gtk_window_iconify(c.w); return acted(); }},
    {"unminimize", [](WindowCall& c) -> WindowAnswer { gtk_window_deiconify(c.w); return acted(); }},
    {"toggle_maximize", toggle_maximize},
    {"internal_toggle_maximize", toggle_maximize},
    {"set_focus", [](WindowCall& c) -> WindowAnswer { gtk_window_present(c.w); return acted(); }},
    {"set_size", set_size},
    {"set_min_size", set_size},
    {"start_dragging",
     [](WindowCall& c) -> WindowAnswer {
       int x = 0, y = 0;
       // The window manager takes over the move from here, as a drag with button 1 from the
       // pointer's root position. Without a pointer no drag starts, yet the call still succeeds.
       if (pointer_position(x, y)) gtk_window_begin_move_drag(c.w, 1, x, y, gtk_get_current_event_time());
       return acted();
     }},
    {"scale_factor", [](WindowCall& c) -> WindowAnswer { return json::Value(c.sc); }},
    {"inner_size",
     [](WindowCall& c) -> WindowAnswer {
       GtkAllocation a;
       // Measures the web view, or the window when there is no view, whereas outer_size asks GTK
       // for the window's size.
       gtk_widget_get_allocation(c.s.view ? GTK_WIDGET(c.s.view) : c.wid, &a);
       return json::Value{{"width", static_cast<int>(a.width * c.sc)}, {"height", static_cast<int>(a.height * c.sc)}};
     }},
    {"outer_size",
     [](WindowCall& c) -> WindowAnswer {
       int width = 0, height = 0;
       gtk_window_get_size(c.w, &width, &height);
       return json::Value{{"width", static_cast<int>(width * c.sc)}, {"height", static_cast<int>(height * c.sc)}};
     }},
    {"inner_position", window_position},
    {"outer_position", window_position},
    {"is_fullscreen", [](WindowCall& c) -> WindowAnswer { return json::Value(c.flag(GDK_WINDOW_STATE_FULLSCREEN)); }},
    {"is_minimized", [](WindowCall& c) -> WindowAnswer { return json::Value(c.flag(GDK_WINDOW_STATE_ICONIFIED)); }},
    {"is_maximized",
     [](WindowCall& c) -> WindowAnswer {
       // Follows the same rule as toggle_maximize, so the page's answer and the next toggle agree
       // also while the window is hidden.
       return json::Value(gtk_widget_get_mapped(c.wid) ? static_cast<bool>(gtk_window_is_maximized(c.w))
                                                        : c.s.wants_maximized);
     }},
    {"is_focused", [](WindowCall& c) -> WindowAnswer { return json::Value(static_cast<bool>(gtk_window_is_active(c.w))); }},
    {"is_visible",
     [](WindowCall& c) -> WindowAnswer { return json::Value(static_cast<bool>(gtk_widget_get_visible(c.wid))); }},
    {"is_decorated",
     [](WindowCall& c) -> WindowAnswer { return json::Value(static_cast<bool>(gtk_window_get_decorated(c.w))); }},
    {"is_resizable",
     [](WindowCall& c) -> WindowAnswer { return json::Value(static_cast<bool>(gtk_window_get_resizable(c.w))); }},
    {"is_maximizable", always_true},
    {"is_minimizable", always_true},
    {"is_closable", always_true},
    {"is_enabled", always_true},
    {"is_always_on_top", [](WindowCall& c) -> WindowAnswer { return json::Value(c.flag(GDK_WINDOW_STATE_ABOVE)); }},
    {"title",
     [](WindowCall& c) -> WindowAnswer {
       // GTK returns null for a window without a title; the page gets an empty string then.
       const char* t = gtk_window_get_title(c.w);
       return json::Value(t ? t : "");
     }},
    {"theme",
     [](WindowCall&) -> WindowAnswer {
       gboolean dark = FALSE;
       g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
       return json::Value(dark ? "dark" : "light");
     }},
    {"get_all_windows", [](WindowCall&) -> WindowAnswer { return json::Value::array({"main"}); }},
    {"cursor_position",
     [](WindowCall& c) -> WindowAnswer {
       int x = 0, y = 0;
       // The result is ignored on purpose of the zeros above: without a pointer the page gets 0, 0
       // and no error.
       pointer_position(x, y);
       return json::Value{{"x", x * c.sc}, {"y", y * c.sc}};
     }},
    {"current_monitor", monitor},
    {"primary_monitor", monitor},
    {"monitor_from_point", monitor},
    {"available_monitors",
     [](WindowCall& c) -> WindowAnswer {
       GdkDisplay* d = gtk_widget_get_display(c.wid);
       // Starts as an empty array, so a display without monitors answers [] and not null.
       json::Value list = json::Value::array();
       for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) list.push_back(monitor_record(gdk_display_get_monitor(d, i)));
       return list;
     }},
    {"activity_name", nothing},
    {"scene_identifier", nothing},
};

// Finds the operation by exact name in kWindowOps and turns its result into one resolve or reject.
// A new operation needs only a table entry, plus admission by check_plugin_call.
void window_call(std::string_view op, const json::Value& args, const RespPtr& r) {
  auto& s = state();
  // Operations on the window look it up each time; without it they do nothing.
  if (!s.window) {
    // Comes before the table lookup, so without a window even queries and unknown names are
    // answered with null instead of an error.
    answer(*r, nullptr);
    return;
  }
  for (const auto& [name, run] : kWindowOps) {
    if (name != op) continue;
    WindowCall c{s, s.window, GTK_WIDGET(s.window), scale_of(GTK_WIDGET(s.window)), op, args};
    // The close operation can destroy the window within this call, so c.w must not be used
    // afterwards; only the returned value is. An exception passes through to run_plugin_call.
    auto out = run(c);
    if (out)
      answer(*r, *out);
    else
      r->reject(out.error());
    return;
  }
  r->reject("plugin:window|" + std::string(op) + " is not supported by this shell");
}

void webview_call(std::string_view op, const json::Value&, const RespPtr& r) {
  auto& s = state();
  if (op == "get_all_webviews") {
    answer(*r, json::Value::array({json::Value{{"label", "main"}, {"windowLabel", "main"}}}));
  } else if (op == "webview_position") {
    answer(*r, {{"x", 0}, {"y", 0}});
  } else if (op == "webview_size") {
    // Zeroed because the allocation is filled in only when there is a view; without one the page
    // gets 0x0 at scale 1.0.
    GtkAllocation a{};
    if (s.view) gtk_widget_get_allocation(GTK_WIDGET(s.view), &a);
    double sc = scale_of(s.view ? GTK_WIDGET(s.view) : nullptr);
    answer(*r, {{"width", static_cast<int>(a.width * sc)}, {"height", static_cast<int>(a.height * sc)}});
  } else if (op == "internal_toggle_devtools") {
    if (s.view) {
      // Developer extras stay off until the developer tools are asked for.
      WebKitSettings* settings = webkit_web_view_get_settings(s.view);
      // Has to be on before the inspector is asked to show, since create_page_view starts the view
      // with developer extras disabled.
      webkit_settings_set_enable_developer_extras(settings, TRUE);
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(s.view);
      // The inspector has a web view of its own only while it is open, so this test makes the call
      // a toggle.
      if (webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
      else
        webkit_web_inspector_show(inspector);
    }
    answer(*r, nullptr);
  } else {
    r->reject("plugin:webview|" + std::string(op) + " is not supported by this shell");
  }
}

void app_call(std::string_view op, const json::Value&, const RespPtr& r) {
  auto& c = state().config;
  if (op == "version") {
    answer(*r, c.version);
  } else if (op == "name") {
    answer(*r, c.product_name);
  } else if (op == "identifier") {
    answer(*r, c.identifier);
  } else if (op == "shell_version") {
    // These functions report the WebKit library loaded at run time, not the headers the program
    // was built with.
    answer(*r, std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                   "." + std::to_string(webkit_get_micro_version()));
  } else if (op == "bundle_type") {
    answer(*r, nullptr);
  } else if (op == "supports_multiple_windows") {
    answer(*r, false);
  } else {
    r->reject("plugin:app|" + std::string(op) + " is not supported by this shell");
  }
}

// ---- paths -----------------------------------------------------------------

// The folders the page may ask for by name, and the joining of path parts.
void path_call(std::string_view op, const json::Value& args, const RespPtr& r) {
  // The req calls below return plain values, so a bad argument leaves this function as an
  // exception, which run_plugin_call turns into a rejection.
  PluginArgs a(op, args);
  if (op == "resolve_directory") {
    std::string which = a.call.req<std::string>("directory");
    if (which == "AppConfig") {
      auto dir = app_config_dir();
      if (!dir) return r->reject(dir.error());
      return answer(*r, dir->string());
    }
    if (which == "Home") {
      auto home = resolve_home_dir();
      if (!home) return r->reject("Failed to resolve the home folder");
      return answer(*r, *home);
    }
    return r->reject("plugin:path|resolve_directory: unknown directory " + which);
  }
  if (op == "join") {
    std::filesystem::path joined;
    // Parts join by std::filesystem rules: "/a" and "b" give "/a/b", but an absolute part replaces
    // what came before, so "/a" and "/b" give "/b". Nothing is normalised, so ".." stays in the
    // text, and an empty list gives an empty string.
    for (const auto& part : a.call.req<std::vector<std::string>>("paths")) joined /= part;
    return answer(*r, joined.string());
  }
  r->reject("plugin:path|" + std::string(op) + " is not supported by this shell");
}

// ---- opener ----------------------------------------------------------------

// The application registered with the desktop for the URL's scheme whose id
// ("firefox" or "firefox.desktop") or command name is `name`; nullptr when
// there is none. A name with a "/" is a path, never a handler.
GAppInfo* desktop_handler(const std::string& url, const std::string& name) {
  // The result carries a reference that the caller must release. An empty name is turned away
  // because it would otherwise equal the empty command name of an application that reports no
  // executable.
  if (name.empty() || name.find('/') != std::string::npos) return nullptr;
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) return nullptr;
  std::string type = std::string("x-scheme-handler/") + scheme;
  g_free(scheme);
  GAppInfo* found = nullptr;
  GList* apps = g_app_info_get_all_for_type(type.c_str());
  for (GList* l = apps; l && !found; l = l->next) {
    auto* app = G_APP_INFO(l->data);
    const char* id = g_app_info_get_id(app);
    std::string exe = g_app_info_get_executable(app) ? g_app_info_get_executable(app) : "";
    // Keeps what follows the last slash: "/usr/bin/firefox" gives "firefox", and a command without
    // a slash is kept whole.
    std::string base = exe.substr(exe.rfind('/') == std::string::npos ? 0 : exe.rfind('/') + 1);
    // The extra reference keeps the match alive when the whole list is released below. Setting
    // found also ends the loop, so the first match in the desktop's order wins.
    if ((id && (name == id || name + ".desktop" == id)) || name == base) found = G_APP_INFO(g_object_ref(app));
  }
  g_list_free_full(apps, g_object_unref);
  return found;
}

void opener_call(std::string_view op, const json::Value& args, const RespPtr& r) {
  if (op == "open_url") {
    PluginArgs a(op, args);
    std::string url = a.call.req<std::string>("url");
    std::optional<std::string> with = a.call.opt<std::string>("with");
    // Must stay ahead of both ways of launching below; a refusal here ends the call before any
    // application is looked up.
    if (auto ok = check_open_url(url, with); !ok) {
      r->reject(ok.error());
      return;
    }
    GError* err = nullptr;
    bool launched;
    if (with) {
      // Never a program the page names: only an application the desktop has
      // registered for the URL's scheme, by its id or its command's name.
      GAppInfo* app = desktop_handler(url, *with);
      if (!app) {
        r->reject("Not allowed to open url " + url + " with " + *with);
        return;
      }
      // The list borrows url's buffer, which outlives the launch, so g_list_free releases only the
      // list node and not the text.
      GList* uris = g_list_append(nullptr, const_cast<char*>(url.c_str()));
      launched = g_app_info_launch_uris(app, uris, nullptr, &err);
      g_list_free(uris);
      g_object_unref(app);
    } else {
      launched = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err);
    }
    if (!launched) {
      // The message is copied before the error is cleared, and a launch that fails without an
      // error still gets a text.
      std::string msg = err ? err->message : "failed to open url";
      g_clear_error(&err);
      r->reject(msg);
      return;
    }
    answer(*r, nullptr);
    return;
  }
  if (op == "reveal_item_in_dir") {
    std::vector<std::string> paths;
    // Takes one string or an array of them; entries of other types are skipped, so an array of
    // numbers ends in the "missing" error below.
    auto collect = [&](const json::Value& v) {
      if (v.is_string()) paths.push_back(v.get<std::string>());
      if (v.is_array())
        for (const auto& p : v)
          if (p.is_string()) paths.push_back(p.get<std::string>());
    };
    // Both keys may be given and their entries are added together, with paths first. That order
    // decides which item's folder the fallback opens.
    if (args.contains("paths")) collect(args["paths"]);
    if (args.contains("path")) collect(args["path"]);
    if (paths.empty()) {
      r->reject("command reveal_item_in_dir missing required key paths");
      return;
    }
    // The page holds a name that is not UTF-8 as its address: the file
    // manager is handed the name's own bytes.
    for (auto& p : paths)
      if (auto bytes = path_from_page(p)) p = std::move(*bytes);
    // Ask the desktop's file manager to show the items; without one, open
    // the folder of the first item.
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& p : paths) {
      // A relative path has no file URI and gives null, so it is left out of the list; g_free
      // accepts null.
      gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
      if (uri) g_variant_builder_add(&uris, "s", uri);
      g_free(uri);
    }
    std::string first = paths.front();
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* result = nullptr;
    if (bus) {
      // Building the call's arguments uses up the builder. A file manager service that is not
      // running is not started, and the wait ends after 2000 ms; either case, like any error,
      // leaves result null and leads to the folder fallback.
      result = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
          nullptr);
      g_object_unref(bus);
    } else {
      // Without a session bus no call has consumed the builder, so its contents are released here.
      g_variant_builder_clear(&uris);
    }
    if (result) {
      g_variant_unref(result);
      answer(*r, nullptr);
      return;
    }
    // For "/home/a/b.txt" this opens "/home/a". If the folder has no URI, nothing is launched and
    // err stays null, so the general text below is used.
    gchar* dir = g_path_get_dirname(first.c_str());
    gchar* uri = g_filename_to_uri(dir, nullptr, nullptr);
    GError* err = nullptr;
    bool ok = uri && g_app_info_launch_default_for_uri(uri, nullptr, &err);
    std::string msg = err ? err->message : "failed to reveal " + first;
    g_clear_error(&err);
    g_free(uri);
    g_free(dir);
    if (ok)
      answer(*r, nullptr);
    else
      r->reject(msg);
    return;
  }
  r->reject("plugin:opener|" + std::string(op) + " is not supported by this shell");
}

// ---- close flow ------------------------------------------------------------

void on_close_answer(GObject* source, GAsyncResult* res, gpointer) {
  auto& s = state();
  GError* err = nullptr;
  // The returned value is owned here and is null when the script failed, in which case err is set
  // and has to be cleared.
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &err);
  // Stays 0 when the script fails or returns something that is not a number, so a broken page
  // cannot keep the window open.
  int listeners = 0;
  if (v) {
    if (jsc_value_is_number(v)) listeners = jsc_value_to_int32(v);
    g_object_unref(v);
  }
  g_clear_error(&err);
  // The answer arrives later, and the window may be gone by then, so it is checked again. With a
  // count other than 0 the window stays and the page decides.
  if (listeners == 0 && s.window) gtk_widget_destroy(GTK_WIDGET(s.window));
}

}  // namespace

// Used by the close operation and by the window's delete event. It normally only asks the page and
// returns; the window is destroyed later in on_close_answer, if at all.
void request_window_close() {
  auto& s = state();
  if (!s.window) return;
  // With no page to ask, or with the exit already decided, the window goes at once. Its destroy
  // handler then clears s.window and s.view.
  if (!s.view || s.quitting.load()) {
    gtk_widget_destroy(GTK_WIDGET(s.window));
    return;
  }
  // A page without the bridge object yields 0, which on_close_answer treats as nobody listening,
  // so the window closes.
  static const char* kScript =
      "window.__VLR__ ? window.__VLR__._emit('window:close-requested', 'null') : 0";
  webkit_web_view_evaluate_javascript(s.view, kScript, -1, nullptr, nullptr, nullptr, on_close_answer, nullptr);
}

void run_plugin_call(const std::string& name, const json::Value& args, std::shared_ptr<bridge::Responder> r) {
  // The caller has checked the prefix already. The name must start with it, as this line is
  // outside the try block. The views cut here point into name, which stays valid during the call.
  std::string_view rest = std::string_view(name).substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  std::string_view group = rest.substr(0, bar);
  // "plugin:window|set_size" splits into "window" and "set_size". Without a bar the whole rest is
  // the group and the operation is empty.
  std::string_view op = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
  // Whatever the page sends, the answer is an error text, never an
  // exception out of the message handler.
  try {
    if (group == "window") return window_call(op, args, r);
    if (group == "webview") return webview_call(op, args, r);
    if (group == "app") return app_call(op, args, r);
    if (group == "opener") return opener_call(op, args, r);
    if (group == "path") return path_call(op, args, r);
    if (group == "dialog") return run_dialog_call(op, args, r);
    if (group == "drag") return run_drag_call(op, args, r);
    r->reject(name + " is not supported by this shell");
  } catch (const bridge::ArgumentError& e) {
    r->reject(e.text);
  } catch (const std::exception& e) {
    // If the operation had answered before it threw, this rejection has no effect: PageResponder
    // keeps the first answer only.
    r->reject(name + " failed: " + e.what());
  } catch (...) {
    r->reject(name + " failed");
  }
}

}  // namespace vlr::shell
