// A stand-in for a desktop panel that shows status-notifier items: it owns
// org.kde.StatusNotifierWatcher on the session bus, takes every item that
// registers and answers that a host is registered. Runs until SIGTERM or
// SIGINT; prints "ready" once it owns the name.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Answers the watcher's methods and properties from one object on the session bus. main registers
// the object, then asks for the name, then runs the loop. GDBus delivers on_call and on_get
// through the main context of the registering thread, so they run inside that loop and share
// g_items without a lock.
const char* kInterface = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Kept in order of registration; nothing is removed, and an item that registers twice is listed
// twice.
std::vector<std::string> g_items;

void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* call, gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* arg = nullptr;
    g_variant_get(params, "(&s)", &arg);
    // An argument starting with '/' is an object path and gets the caller's bus name in front:
    // sender ":1.42" with "/Item" is kept as ":1.42/Item". Other text is kept as given.
    std::string item = arg && arg[0] == '/' ? std::string(sender) + arg : std::string(arg ? arg : "");
    g_items.push_back(item);
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
  }
  // Both methods end here with an empty reply, as neither declares an output; registering a host
  // changes nothing.
  g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // GDBus checks names against the interface before calling, so what is left is the item list.
  // Naming the type up front lets an empty list still build a valid "as".
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& i : g_items) g_variant_builder_add(&b, "s", i.c_str());
  return g_variant_builder_end(&b);
}

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", err->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  // Done before the name is requested, so a client that sees the name finds the object already
  // there.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  GVariant* got = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
  // Stays 0 when the call fails; only 1, primary owner, passes, so a failed call and a name
  // already taken end the same way.
  guint32 answer = 0;
  if (got) g_variant_get(got, "(u)", &answer);
  if (answer != 1) {
    std::fprintf(stderr, "could not own org.kde.StatusNotifierWatcher\n");
    return 1;
  }
  std::printf("ready\n");
  // Output to a pipe is buffered, so without the flush a waiting parent would not see the line.
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_unix_signal_add(SIGINT, quit, loop);
  g_main_loop_run(loop);
  return 0;
}
