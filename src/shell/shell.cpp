#include "shell/shell.hpp"

#include <gio/gunixmounts.h>
#include <glib-unix.h>
#include <sys/wait.h>

#include <cerrno>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "core/config_dir.hpp"
#include "core/os_error.hpp"
#include "core/startup_trace.hpp"
#include "core/text.hpp"
#include "shell/assets.hpp"
#include "shell/first_frame_probe.hpp"
#include "shell/icon_lookup.hpp"
#include "shell/page_protocol.hpp"
#include "shell/shell_internal.hpp"

namespace vlr::shell {

ShellState& state() {
  static ShellState s;
  return s;
}

void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void run_on_main(std::function<void()> fn) {
  // Only the main thread touches GTK: from any other thread the work is
  // queued (and simply never runs once the loop has ended).
  if (g_main_context_is_owner(g_main_context_default()))
    fn();
  else
    post_to_main(std::move(fn));
}

void answer(bridge::Responder& r, const json::Value& v) { r.resolve(json::compact(v)); }

bool view_is_embedded(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri) return false;
  std::string_view u(uri);
  return u.substr(0, kOriginRoot.size()) == kOriginRoot;
}

void reveal_main_window() {
  core::startup_trace("reveal_main_window");
  auto& s = state();
  if (!s.window) return;
  gtk_widget_show(GTK_WIDGET(s.window));
  gtk_window_deiconify(s.window);
  gtk_window_present(s.window);
}

#ifdef GDK_WINDOWING_X11
// From gdkx.h, declared here alone: that header brings Xlib's macros along.
extern "C" gboolean gdk_x11_screen_supports_net_wm_hint(GdkScreen* screen, GdkAtom property);
#endif

namespace {

// Whether a maximised window will open maximised: on X11 only a window
// manager that supports the state does it (a bare X server has none).
bool maximize_honoured() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (display && g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkX11Display") == 0)
    return gdk_x11_screen_supports_net_wm_hint(gdk_display_get_default_screen(display),
                                               gdk_atom_intern_static_string("_NET_WM_STATE_MAXIMIZED_VERT"));
#endif
  return true;
}

}  // namespace

// A view inside a window not shown yet has no size, so the page would lay
// itself out at 0x0 and again, at its real size, only once the window shows.
// Giving it the size it will have lets the page finish its layout before the
// reveal; the map that follows allocates the same size and changes nothing.
void size_hidden_view() {
  auto& s = state();
  if (!s.window || !s.view || gtk_widget_get_mapped(GTK_WIDGET(s.window))) return;
  int width = 0, height = 0;
  gtk_window_get_default_size(s.window, &width, &height);
  if (s.wants_maximized && maximize_honoured()) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      width = area.width;
      height = area.height;
    }
  }
  if (width <= 0 || height <= 0) return;
  GtkRequisition minimum, natural;
  gtk_widget_get_preferred_size(GTK_WIDGET(s.view), &minimum, &natural);
  GtkAllocation alloc{0, 0, width, height};
  gtk_widget_size_allocate(GTK_WIDGET(s.view), &alloc);
  gtk_widget_realize(GTK_WIDGET(s.window));
  gtk_widget_realize(GTK_WIDGET(s.view));
}

namespace {

// ---- page responder --------------------------------------------------------

HeldAnswers g_held;  // big answers the page has still to fetch

// Answers one page call. Answers may come from any thread; WebKit is touched
// only on the main thread. The first answer wins.
class PageResponder : public bridge::Responder {
 public:
  PageResponder(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)),
        ctx_(JSC_CONTEXT(g_object_ref(ctx))),
        page_(g_held.page()) {}
  ~PageResponder() override {
    if (!answered_.exchange(true)) finish(false, "the command ended without an answer");
  }
  void resolve(std::string json_text) override {
    if (!answered_.exchange(true)) finish(true, std::move(json_text));
  }
  void reject(std::string error_text) override {
    if (!answered_.exchange(true)) finish(false, std::move(error_text));
  }
  std::string trace_name;

 private:
  void finish(bool ok, std::string text) {
    if (!trace_name.empty()) core::startup_trace("answer " + trace_name);
    auto* reply = reply_;
    auto* ctx = ctx_;
    reply_ = nullptr;
    ctx_ = nullptr;
    run_on_main([reply, ctx, ok, text = std::move(text), name = trace_name, page = page_]() mutable {
      if (!name.empty()) core::startup_trace("delivered " + name);
      if (ok && text.size() >= HeldAnswers::kMinBytes) {
        // Sent as its token only (see HeldAnswers); a page that went away
        // gets nothing it could not fetch.
        if (auto token = g_held.hold(page, std::move(text))) {
          JSCValue* v = jsc_value_new_object(ctx, nullptr, nullptr);
          JSCValue* t = jsc_value_new_string(ctx, token->c_str());
          jsc_value_object_set_property(v, "held", t);
          webkit_script_message_reply_return_value(reply, v);
          g_object_unref(t);
          g_object_unref(v);
        } else {
          webkit_script_message_reply_return_error_message(reply, "the page went away");
        }
      } else if (ok) {
        GBytes* bytes = g_bytes_new(text.data(), text.size());
        JSCValue* v = jsc_value_new_string_from_bytes(ctx, bytes);
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        g_bytes_unref(bytes);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  }
  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
  std::uint64_t page_;
};

// ---- event sink and application host ---------------------------------------

class PageEvents : public bridge::EventSink {
 public:
  void emit(std::string_view event, const json::Value& payload) override {
    std::string script = event_script(event, json::compact(payload));
    post_to_main([script = std::move(script)] {
      auto& s = state();
      if (!s.view) return;
      webkit_web_view_evaluate_javascript(s.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    });
  }
};

class ShellHost : public bridge::AppHost {
 public:
  void reveal_main_window() override { run_on_main([] { vlr::shell::reveal_main_window(); }); }
  bool request_exit(int status) override {
    auto& s = state();
    if (!s.loop_running.load()) return false;
    run_on_main([status] {
      auto& st = state();
      st.exit_status = status;
      st.quitting = true;
      vlr::shell::teardown_tray();  // exit requested
      g_application_quit(G_APPLICATION(st.app));
    });
    return true;
  }
  void teardown_tray() override { run_on_main([] { vlr::shell::teardown_tray(); }); }
  void retitle_update_tray_item(const std::string& update_state, const std::string& version) override {
    run_on_main([update_state, version] { vlr::shell::retitle_update_tray_item(update_state, version); });
  }
  void post_to_main(std::function<void()> fn) override { vlr::shell::post_to_main(std::move(fn)); }
};

PageEvents g_events;
ShellHost g_host;

// ---- asset scheme ----------------------------------------------------------

void finish_with_bytes(WebKitURISchemeRequest* request, int status, std::string body,
                       const std::string& content_type, bool no_store = false) {
  auto& s = state();
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
  soup_message_headers_append(headers, "Content-Security-Policy", s.config.content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (no_store) soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  auto& s = state();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
  bool local_host = parsed && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
  std::string path = parsed ? g_uri_get_path(parsed) : "";
  if (parsed) g_uri_unref(parsed);
  if (!local_host) {
    finish_with_bytes(request, 404, "Not Found", "text/plain");
    return;
  }
  if (path.rfind(kAnswerPath, 0) == 0) {
    auto text = webkit_uri_scheme_request_get_web_view(request) == s.view
                    ? g_held.take(std::string_view(path).substr(kAnswerPath.size()))
                    : std::nullopt;
    if (!text)
      finish_with_bytes(request, 404, "Not Found", "text/plain", true);
    else
      finish_with_bytes(request, 200, std::move(*text), "application/json", true);
    return;
  }
  std::int64_t t0 = core::startup_trace_enabled() ? core::monotonic_ns() : 0;
  auto res = serve_asset(*s.config.assets, path);
  if (core::startup_trace_enabled())
    core::startup_trace("asset " + path + " " + std::to_string(res ? res->body.size() : 0) + " bytes (" +
                        std::to_string((core::monotonic_ns() - t0) / 1000) + " us)");
  if (!res) {
    finish_with_bytes(request, 500, "The embedded front end is damaged", "text/plain");
    return;
  }
  finish_with_bytes(request, 200, std::move(res->body), res->content_type);
}

// ---- page bridge -----------------------------------------------------------

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer) {
  auto& s = state();
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return TRUE;
  }
  gchar* raw = jsc_value_to_string(value);
  auto call = parse_page_message(raw, s.invoke_key);
  g_free(raw);
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, call.error().c_str());
    return TRUE;
  }
  auto responder = std::make_shared<PageResponder>(reply, jsc_value_get_context(value));
  // The message handler serves the one web view of the window "main".
  CallOrigin origin{"main", view_is_embedded(s.view)};

  if (call->name.rfind(kPluginPrefix, 0) == 0) {
    if (auto ok = check_plugin_call(call->name, origin); !ok) {
      responder->reject(ok.error());
      return TRUE;
    }
    auto args = json::parse(call->args_text);
    if (!args) {
      responder->reject(args.error());
      return TRUE;
    }
    if (core::startup_trace_enabled()) {
      core::startup_trace("call " + call->name);
      responder->trace_name = call->name;
    }
    run_plugin_call(call->name, *args, responder);
    return TRUE;
  }

  if (auto ok = check_command_call(call->name, origin); !ok) {
    responder->reject(ok.error());
    return TRUE;
  }
  bridge::Invocation inv;
  inv.name = std::move(call->name);
  inv.bytes_payload = call->bytes_payload;
  if (!call->bytes_payload) {
    auto args = json::parse(call->args_text);
    if (!args) {
      responder->reject(args.error());
      return TRUE;
    }
    inv.args = std::move(*args);
  }
  if (core::startup_trace_enabled()) {
    core::startup_trace("call " + inv.name);
    responder->trace_name = inv.name;
  }
  inv.responder = responder;
  inv.caller.window_label = "main";
  bridge::Registry::global().call(std::move(inv));
  return TRUE;
}

// ---- navigation ------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string_view uri = webkit_uri_request_get_uri(req);
  bool embedded = uri.substr(0, kOriginRoot.size()) == kOriginRoot || uri == kOrigin;
  // The page moves between its views itself and handles every link it shows; a link or a
  // form that gets through anyway (in a note, an article, a pack's text) must not load the
  // page again somewhere else, so followed links and submitted forms never navigate it.
  WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  bool followed = kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                  kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && embedded && !followed) {
    webkit_policy_decision_use(decision);
  } else {
    // The view never leaves the embedded origin and opens no other window;
    // links to the web go through the opener.
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Answers held for a page that is gone would never be fetched: once a new
// document commits, the old one can no longer ask for them.
void on_page_load(WebKitWebView*, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_COMMITTED) g_held.page_gone();
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  g_held.page_gone();
  std::cerr << "web process ended (" << static_cast<int>(reason) << "); reloading the page\n";
  webkit_web_view_reload(view);
}

// ---- window ----------------------------------------------------------------

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
  if (state().quitting.load()) return FALSE;
  request_window_close();
  return TRUE;
}

gboolean on_window_state(GtkWidget* w, GdkEventWindowState* ev, gpointer) {
  auto& s = state();
  s.window_state = ev->new_window_state;
  // While the window is not shown, GDK only echoes our own requests, late.
  if (gtk_widget_get_mapped(w) && (ev->changed_mask & GDK_WINDOW_STATE_MAXIMIZED))
    s.wants_maximized = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

void on_size_allocate(GtkWidget* w, GdkRectangle* alloc, gpointer) {
  static int last_w = -1, last_h = -1;
  int scale = gtk_widget_get_scale_factor(w);
  int pw = alloc->width * scale, ph = alloc->height * scale;
  if (pw == last_w && ph == last_h) return;
  last_w = pw;
  last_h = ph;
  bridge::emit("window:resized", json::Value{{"width", pw}, {"height", ph}});
}

void on_window_destroy(GtkWidget*, gpointer) {
  auto& s = state();
  s.window = nullptr;
  s.view = nullptr;
}

// ---- automation (WebKitWebDriver) ------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  auto& s = state();
  return s.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  auto& s = state();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, s.config.product_name.c_str());
  webkit_application_info_set_version(info, 0, 5, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

void on_view_close(WebKitWebView*, gpointer) {
  // Automation closes its browsing context this way.
  auto& s = state();
  if (s.window) gtk_widget_destroy(GTK_WIDGET(s.window));
}

// ---- sandbox ---------------------------------------------------------------

// WebKit aborts the whole app when bubblewrap cannot make its namespaces, so
// the sandbox is turned on only when a trial run succeeds. The trial starts
// early and runs while GTK starts up.
GPid g_probe_pid = 0;

void start_sandbox_probe() {
  gchar* bwrap = g_find_program_in_path("bwrap");
  if (!bwrap) return;
  const gchar* argv[] = {bwrap, "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "true", nullptr};
  // Leaving the descriptors open lets GLib use posix_spawn instead of copying
  // this (large) process with fork; nothing is open yet but the standard
  // streams and close-on-exec descriptors.
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                     GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL |
                                 G_SPAWN_LEAVE_DESCRIPTORS_OPEN),
                     nullptr, nullptr, &g_probe_pid, nullptr))
    g_probe_pid = 0;
  g_free(bwrap);
}

// Why the engine's sandbox cannot start here, empty when it can.
std::string g_sandbox_refused;
// The engine names its data and cache folders by UTF-8 text: one whose path
// is not UTF-8 becomes a folder named "velloran" in whatever folder the app
// was started from. The page's own storage then stays in memory instead.
bool g_engine_folders_unnamed = false;

// The sandbox keeps its files and the bus proxy's sockets in the runtime
// folder, and the engine ends the whole process when it cannot write them
// there (a full home with XDG_RUNTIME_DIR unset, where GLib falls back to the
// cache folder). Runs before anything asks GLib for that folder, which it
// reads once.
void prepare_runtime_dir() {
  auto chosen = runtime_dir_for_engine(g_getenv("XDG_RUNTIME_DIR"), g_get_user_cache_dir(), g_get_tmp_dir());
  if (!chosen.ok()) {
    g_sandbox_refused = "no runtime folder takes a write: " + chosen.error();
    return;
  }
  if (*chosen) {
    std::cerr << "the runtime folder takes no write; using " << (*chosen)->string() << " instead\n";
    g_setenv("XDG_RUNTIME_DIR", (*chosen)->c_str(), TRUE);
  }
  g_engine_folders_unnamed = !is_valid_utf8(g_get_user_data_dir()) || !is_valid_utf8(g_get_user_cache_dir());
  if (auto refused = engine_folder_refused(
          {g_get_home_dir(), g_get_user_config_dir(), g_get_user_data_dir(), g_get_user_cache_dir()}))
    g_sandbox_refused = *refused;
}

bool sandbox_usable() {
  if (g_probe_pid <= 0) return false;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(g_probe_pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  g_spawn_close_pid(g_probe_pid);
  g_probe_pid = 0;
  return got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- building the window ---------------------------------------------------

// The memory benchmark's floor: with VLR_BENCH_MEMORY_RELEASE set, the page's
// process runs under a memory limit it always exceeds, so every 2 s the engine
// gives back all it can (its caches, compiled code, a full collection). This
// shows what the engine could return; it is never meant for use, since the
// release then repeats for as long as the app runs and costs processor time.
WebKitWebContext* new_web_context() {
  if (g_engine_folders_unnamed) {
    std::cerr << "the data or cache folder's path is not UTF-8; the page's storage is kept in memory only\n";
    return webkit_web_context_new_ephemeral();
  }
  if (!g_getenv("VLR_BENCH_MEMORY_RELEASE")) return webkit_web_context_new();
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 1);  // MB
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.1);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.2);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 2);
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  return context;
}

// The web view and its page load. The start calls it before the application
// registers on the session bus, so the page's processes start meanwhile.
void create_page_view(const WindowConfig& wc) {
  core::StartupTraceSpan span("create_page_view");
  auto& s = state();
  s.invoke_key = make_invoke_key();
  prefetch_boot_assets(*s.config.assets);

  s.context = new_web_context();
  core::startup_trace("context new");
  bool sandbox = sandbox_usable();  // reaps the trial run in every case
  if (sandbox && g_sandbox_refused.empty()) {
    webkit_web_context_set_sandbox_enabled(s.context, TRUE);
  } else if (sandbox) {
    std::cerr << "WARNING: the web content sandbox cannot start here (" << g_sandbox_refused
              << "); the page runs without it\n";
  } else {
    std::cerr << "WARNING: the web content sandbox is unavailable here (bubblewrap cannot create "
                 "namespaces); the page runs without it\n";
  }
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(s.context);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
  webkit_web_context_register_uri_scheme(s.context, kScheme, on_scheme_request, nullptr, nullptr);
  if (s.options.automation) {
    webkit_web_context_set_automation_allowed(s.context, TRUE);
    g_signal_connect(s.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  s.content = webkit_user_content_manager_new();
  std::string script = page_bootstrap_script(s.invoke_key, os_error_reasons_json(), error_text_codes_json());
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(s.content, us);
  webkit_user_script_unref(us);
  g_signal_connect(s.content, "script-message-with-reply-received::vlr", G_CALLBACK(on_page_message), nullptr);
  if (g_getenv("VLR_BENCH_FIRST_FRAME")) install_first_frame_probe(s.content);
  webkit_user_content_manager_register_script_message_handler_with_reply(s.content, "vlr", nullptr);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "javascript-can-open-windows-automatically", FALSE,
      "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
      "enable-developer-extras", FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);

  core::startup_trace("view new");
  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager",
                                        s.content, "settings", settings, "is-controlled-by-automation",
                                        s.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  GdkRGBA bg{wc.background[0] / 255.0, wc.background[1] / 255.0, wc.background[2] / 255.0,
             wc.background[3] / 255.0};
  webkit_web_view_set_background_color(s.view, &bg);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(s.view, "create", G_CALLBACK(on_create_view), nullptr);
  g_signal_connect(s.view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(s.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(on_page_load), nullptr);
  keep_tooltips_current(s.content, s.view);
  if (core::startup_trace_enabled()) {
    void (*on_load)(WebKitWebView*, WebKitLoadEvent, gpointer) = [](WebKitWebView*, WebKitLoadEvent ev, gpointer) {
      static const char* names[] = {"started", "redirected", "committed", "finished"};
      core::startup_trace(std::string("load ") + names[ev]);
    };
    g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load), nullptr);
  }

  std::string start(kOriginRoot);
  if (wc.url != "index.html") start += wc.url;
  core::startup_trace("load_uri");
  webkit_web_view_load_uri(s.view, start.c_str());
  core::startup_trace("load_uri done");
}

void create_main_window(const WindowConfig& wc) {
  core::StartupTraceSpan span("create_main_window");
  auto& s = state();
  if (!s.view) create_page_view(wc);

  s.window = GTK_WINDOW(gtk_application_window_new(s.app));
  gtk_window_set_title(s.window, wc.title.c_str());
  gtk_window_set_default_size(s.window, wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(s.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(s.window, wc.decorations ? TRUE : FALSE);
  if (wc.maximized) {
    gtk_window_maximize(s.window);
    s.wants_maximized = true;
  }
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  gtk_widget_show(GTK_WIDGET(s.view));
  g_signal_connect(s.window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(s.window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
  g_signal_connect(s.window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
  g_signal_connect(s.view, "size-allocate", G_CALLBACK(on_size_allocate), nullptr);
  if (wc.visible)
    gtk_widget_show(GTK_WIDGET(s.window));
  else
    size_hidden_view();
}

// Volumes come and go while the window is open: each change of the mount
// table tells the page, which lists its volumes again.
void on_mounts_changed(GUnixMountMonitor*, gpointer) { bridge::emit("navigator://volumes-changed", nullptr); }

void watch_mounts() {
  static GUnixMountMonitor* monitor = nullptr;  // kept for the life of the process
  if (monitor) return;
  monitor = g_unix_mount_monitor_get();
  g_signal_connect(monitor, "mounts-changed", G_CALLBACK(on_mounts_changed), nullptr);
}

void on_activate(GtkApplication*, gpointer) {
  auto& s = state();
  if (s.activated) return;  // a second activation (another launch) changes nothing
  s.activated = true;
  s.loop_running = true;
  core::startup_trace("activate");
  for (const auto& wc : s.config.windows)
    if (wc.create_at_start) create_main_window(wc);
  watch_mounts();
  if (s.setup) s.setup();
}

gboolean on_terminate_signal(gpointer) {
  bridge::app_host().request_exit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run_shell(BuiltInConfig config, RunOptions options, std::function<void()> setup) {
  auto& s = state();
  s.config = std::move(config);
  s.options = options;
  s.setup = std::move(setup);

  prepare_runtime_dir();
  start_sandbox_probe();
  bridge::set_app_host(&g_host);
  bridge::set_event_sink(&g_events);

  core::startup_trace("gtk_init");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "building the application failed: cannot open a display\n";
    return 101;
  }
  core::startup_trace("gtk_init done");
  for (const auto& wc : s.config.windows)
    if (wc.create_at_start) {
      create_page_view(wc);  // the one main window's page
      break;
    }
  install_icon_lookup();
  s.app = gtk_application_new(s.config.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(s.app, "activate", G_CALLBACK(on_activate), nullptr);
  g_unix_signal_add(SIGTERM, on_terminate_signal, nullptr);
  g_unix_signal_add(SIGINT, on_terminate_signal, nullptr);
  g_unix_signal_add(SIGHUP, on_terminate_signal, nullptr);

  // Our own flags were read already; GApplication sees only the program name.
  char* argv0[] = {const_cast<char*>("velloran"), nullptr};
  int status = g_application_run(G_APPLICATION(s.app), 1, argv0);
  s.loop_running = false;
  teardown_tray();  // exit
  // The window goes at once, also while the work still running is stopped.
  if (s.window) {
    gtk_widget_hide(GTK_WIDGET(s.window));
    gdk_display_flush(gdk_display_get_default());
  }
  if (s.exit_status != 0) status = s.exit_status;
  return status;
}

}  // namespace vlr::shell
