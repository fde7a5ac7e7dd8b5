// The drag plug-in: a native drag of files (text/uri-list) or of typed data
// out of the window "main", begun from the page while a button is held.
//
// Arguments: item (list of paths, or {data, types}), image (PNG data URL, a
// file path or a list of bytes), options {mode: "copy" | "move"} (optional),
// onEvent (name of the page event that receives the end-of-drag message
// {result: "Dropped" | "Cancel", cursorPos: {x, y}}).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <variant>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/thread_pool.hpp"
#include "platform/linux_clipboard.hpp"
#include "shell/shell_internal.hpp"

namespace vlr::shell {

namespace {

using RespPtr = std::shared_ptr<bridge::Responder>;

struct DragData {
  std::vector<std::string> uris;  // files
  // typed data: one text for every type, or one text per type
  std::optional<std::string> single;
  std::vector<std::pair<std::string, std::string>> per_type;
  std::vector<std::string> types;
};

struct ActiveDrag {
  DragData data;
  std::string on_event;
  bool failed = false;
};

ActiveDrag* g_drag = nullptr;  // main thread only
bool g_handlers_connected = false;

std::string invalid(std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `start_drag`: " + std::string(reason);
}

Result<DragData> read_item(const json::Value& v) {
  DragData d;
  if (v.is_array() && std::all_of(v.begin(), v.end(), [](const json::Value& e) { return e.is_string(); })) {
    // The other program decodes each address to the name's own bytes.
    for (const auto& p : v) {
      auto uri = file_uri_from_page(p.get<std::string>());
      if (!uri) return fail(uri.error());
      d.uris.push_back(std::move(*uri));
    }
    return d;
  }
  if (v.is_object() && v.contains("data") && v.contains("types") && v["types"].is_array()) {
    for (const auto& t : v["types"]) {
      if (!t.is_string()) return fail("data did not match any variant of untagged enum DragItem");
      d.types.push_back(t.get<std::string>());
    }
    const auto& data = v["data"];
    if (data.is_string()) {
      d.single = data.get<std::string>();
    } else if (data.is_object()) {
      for (auto it = data.begin(); it != data.end(); ++it) {
        if (!it.value().is_string()) return fail("data did not match any variant of untagged enum SharedData");
        d.per_type.emplace_back(it.key(), it.value().get<std::string>());
      }
    } else {
      return fail("data did not match any variant of untagged enum SharedData");
    }
    return d;
  }
  return fail("data did not match any variant of untagged enum DragItem");
}

// The largest drag image file read; a drag image is an icon, not a photo.
constexpr off_t kMaxImageFileBytes = 16 << 20;

// A drag image named by path: only a regular file of bounded size is read.
// Nothing else is opened (a named pipe would wait for a writer for ever, a
// device may never answer), and the file is checked again once open.
// Runs off the main thread: a stalled mount must not freeze the window.
Result<std::string> read_image_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail("drag image not found");
    return fail("cannot read drag image: " + os_error_text(errno));
  }
  auto check = [](const struct stat& s) -> Status<> {
    if (!S_ISREG(s.st_mode)) return fail("drag image is not a regular file");
    if (s.st_size > kMaxImageFileBytes)
      return fail("drag image is larger than " + std::to_string(kMaxImageFileBytes) + " bytes");
    return ok_status();
  };
  VLR_TRY_VOID(check(st));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail("cannot read drag image: " + os_error_text(errno));
  std::string bytes;
  Status<> ok = ::fstat(fd, &st) == 0 ? check(st) : Status<>(fail(os_error_text(errno)));
  while (ok) {
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = fail("cannot read drag image: " + os_error_text(errno));
    if (n <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > static_cast<std::size_t>(kMaxImageFileBytes))
      ok = fail("drag image is larger than " + std::to_string(kMaxImageFileBytes) + " bytes");
  }
  ::close(fd);
  if (!ok) return fail(ok.error());
  return bytes;
}

// The image argument: PNG bytes now (a data URL or a list of bytes), or the
// path of a file to read off the main thread.
struct ImageSource {
  std::optional<std::string> bytes;
  std::optional<std::string> path;
};

Result<ImageSource> read_image(const json::Value& v) {
  ImageSource src;
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    static constexpr std::string_view kPrefix = "data:image/png;base64,";
    if (s.rfind(kPrefix, 0) == 0) {
      VLR_TRY(auto decoded, base64_decode(std::string_view(s).substr(kPrefix.size())));
      src.bytes = std::move(decoded);
    } else {
      src.path = std::move(s);
    }
  } else if (v.is_array()) {
    std::string bytes;
    for (const auto& b : v) {
      if (!b.is_number_unsigned() || b.get<uint64_t>() > 255)
        return fail("data did not match any variant of untagged enum Image");
      bytes.push_back(static_cast<char>(b.get<uint64_t>()));
    }
    src.bytes = std::move(bytes);
  } else {
    return fail("data did not match any variant of untagged enum Image");
  }
  return src;
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* sel, guint, guint, gpointer) {
  if (!g_drag) return;
  const DragData& d = g_drag->data;
  gchar* target = gdk_atom_name(gtk_selection_data_get_target(sel));
  std::string type = target ? target : "";
  g_free(target);
  if (!d.uris.empty()) {
    std::vector<gchar*> list;
    for (const auto& u : d.uris) list.push_back(const_cast<gchar*>(u.c_str()));
    list.push_back(nullptr);
    gtk_selection_data_set_uris(sel, list.data());
    return;
  }
  const std::string* text = nullptr;
  if (d.single) {
    text = &*d.single;
  } else {
    for (const auto& [t, v] : d.per_type)
      if (t == type) text = &v;
  }
  if (!text) return;  // no data for this type
  gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8,
                         reinterpret_cast<const guchar*>(text->data()), static_cast<gint>(text->size()));
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
  if (g_drag) g_drag->failed = true;
  return FALSE;  // let the icon slide back
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
  if (!g_drag) return;
  std::unique_ptr<ActiveDrag> drag(g_drag);
  g_drag = nullptr;
  int x = 0, y = 0;
  GdkDisplay* display = gdk_display_get_default();
  if (GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr)
    if (GdkDevice* p = gdk_seat_get_pointer(seat)) gdk_device_get_position(p, nullptr, &x, &y);
  if (drag->on_event.empty()) return;
  json::Value msg = {{"result", drag->failed ? "Cancel" : "Dropped"}, {"cursorPos", {{"x", x}, {"y", y}}}};
  bridge::emit(drag->on_event, msg);
}

struct DragStart {
  DragData data;
  GdkDragAction action = GDK_ACTION_COPY;
  std::string on_event;
};

// Decodes the image (when given) and begins the drag; main thread.
void begin_drag(DragStart start, std::optional<std::string> image, const RespPtr& r) {
  auto& s = state();
  GdkPixbuf* icon = nullptr;
  if (image) {
    std::string error;
    icon = pixbuf_from_png({reinterpret_cast<const unsigned char*>(image->data()), image->size()}, &error);
    if (!icon) {
      r->reject(error);
      return;
    }
  }
  if (!s.window || !gtk_widget_get_realized(GTK_WIDGET(s.window))) {
    if (icon) g_object_unref(icon);
    r->reject("unsupported window handle");
    return;
  }
  GtkWidget* source = GTK_WIDGET(s.window);
  if (!g_handlers_connected) {
    g_signal_connect(source, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    g_signal_connect(source, "drag-failed", G_CALLBACK(on_drag_failed), nullptr);
    g_signal_connect(source, "drag-end", G_CALLBACK(on_drag_end), nullptr);
    g_handlers_connected = true;
  }
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  if (!start.data.uris.empty()) {
    gtk_target_list_add_uri_targets(targets, 0);
  } else {
    for (const auto& t : start.data.types) gtk_target_list_add(targets, gdk_atom_intern(t.c_str(), FALSE), 0, 0);
  }
  delete g_drag;  // an earlier drag that never ended
  g_drag = new ActiveDrag{std::move(start.data), std::move(start.on_event), false};

  GdkDragContext* ctx = gtk_drag_begin_with_coordinates(source, targets, start.action, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (!ctx) {
    delete g_drag;
    g_drag = nullptr;
    if (icon) g_object_unref(icon);
    r->reject("the drag could not be started");
    return;
  }
  if (icon) {
    gtk_drag_set_icon_pixbuf(ctx, icon, gdk_pixbuf_get_width(icon) / 2, gdk_pixbuf_get_height(icon) / 2);
    g_object_unref(icon);
  }
  answer(*r, nullptr);
}

}  // namespace

void run_drag_call(std::string_view op, const json::Value& args, std::shared_ptr<bridge::Responder> r) {
  if (op != "start_drag") {
    r->reject("plugin:drag|" + std::string(op) + " is not supported by this shell");
    return;
  }
  const char* item_key = args.contains("item") ? "item" : "items";
  if (!args.contains(item_key)) {
    r->reject("command start_drag missing required key item");
    return;
  }
  auto data = read_item(args[item_key]);
  if (!data) {
    r->reject(invalid("item", data.error()));
    return;
  }
  if (data->uris.empty() && data->types.empty()) {
    r->reject("nothing to drag");
    return;
  }
  GdkDragAction action = GDK_ACTION_COPY;
  if (auto o = args.find("options"); o != args.end() && !o->is_null()) {
    if (!o->is_object()) {
      r->reject(invalid("options", "invalid type: " + json::describe_found(*o) + ", expected struct DragOptions"));
      return;
    }
    if (auto m = o->find("mode"); m != o->end()) {
      std::string mode = m->is_string() ? m->get<std::string>() : "";
      if (mode == "move") {
        action = GDK_ACTION_MOVE;
      } else if (mode != "copy") {
        r->reject(invalid("options", "unknown variant `" + mode + "`, expected `copy` or `move`"));
        return;
      }
    }
  }
  DragStart start{std::move(*data), action, {}};
  if (auto e = args.find("onEvent"); e != args.end() && e->is_string()) start.on_event = e->get<std::string>();
  const char* image_key = args.contains("image") ? "image" : (args.contains("icon") ? "icon" : nullptr);
  if (!image_key || args[image_key].is_null()) return begin_drag(std::move(start), std::nullopt, r);
  auto img = read_image(args[image_key]);
  if (!img) {
    r->reject(img.error().rfind("data did not match", 0) == 0 ? invalid(image_key, img.error()) : img.error());
    return;
  }
  if (img->bytes) return begin_drag(std::move(start), std::move(img->bytes), r);
  // A file is read on a worker; the drag begins on the main thread when it
  // is in.
  auto shared = std::make_shared<DragStart>(std::move(start));
  ThreadPool::shared().submit([shared, path = *img->path, r] {
    auto bytes = read_image_file(path);
    post_to_main([shared, bytes = std::move(bytes), r]() mutable {
      if (!bytes) {
        r->reject(bytes.error());
        return;
      }
      begin_drag(std::move(*shared), std::move(*bytes), r);
    });
  });
}

}  // namespace vlr::shell
