// The dialog plug-in: native message, open and save dialogs.
#include "shell/shell_internal.hpp"

namespace vlr::shell {

namespace {

using RespPtr = std::shared_ptr<bridge::Responder>;

// A value of the wrong type is treated like a missing one and gives the fallback, without an
// error.
std::string str_arg(const json::Value& a, const char* key, std::string fallback = {}) {
  auto it = a.find(key);
  return it != a.end() && it->is_string() ? it->get<std::string>() : fallback;
}
// Only a real JSON true counts; a missing key or the text "true" gives false.
bool bool_arg(const json::Value& a, const char* key) {
  auto it = a.find(key);
  return it != a.end() && it->is_boolean() && it->get<bool>();
}

struct MessageButtons {
  // (label, response id) in display order; the answer is the label.
  std::vector<std::pair<std::string, int>> buttons;
};

// The labels of the custom forms must be texts; anything else is the
// argument's type error.
Result<MessageButtons> message_buttons(const json::Value& b) {
  MessageButtons out;
  // Stops at the first label that isn't a text and returns its error. Callers check the array
  // length beforehand, as the loop indexes without a test.
  auto labels = [](const json::Value& list, std::size_t n) -> Result<std::vector<std::string>> {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < n; ++i) {
      VLR_TRY(auto t, json::Node(list[i]).str());
      texts.push_back(std::move(t));
    }
    return texts;
  };
  if (b.is_string()) {
    auto s = b.get<std::string>();
    // Ids are 0 for the agreeing button and 1 or 2 for the others. They stay non-negative because
    // GTK uses negative responses for its own events, such as closing the window. The cancelling
    // button comes first, which the response handler in message depends on.
    if (s == "OkCancel") {
      out.buttons = {{"Cancel", 1}, {"Ok", 0}};
    } else if (s == "YesNo") {
      out.buttons = {{"No", 1}, {"Yes", 0}};
    } else if (s == "YesNoCancel") {
      out.buttons = {{"Cancel", 2}, {"No", 1}, {"Yes", 0}};
    } else {
      out.buttons = {{"Ok", 0}};
    }
  } else if (b.is_object()) {
    if (auto it = b.find("OkCustom"); it != b.end()) {
      VLR_TRY(auto ok, json::Node(*it).str());
      out.buttons = {{ok, 0}};
    } else if (auto it2 = b.find("OkCancelCustom"); it2 != b.end() && it2->is_array() && it2->size() == 2) {
      VLR_TRY(auto t, labels(*it2, 2));
      // The argument lists the agreeing label first, the reverse of display order: ["Save",
      // "Discard"] becomes Discard with id 1, then Save with id 0.
      out.buttons = {{t[1], 1}, {t[0], 0}};
    } else if (auto it3 = b.find("YesNoCancelCustom"); it3 != b.end() && it3->is_array() && it3->size() == 3) {
      VLR_TRY(auto t, labels(*it3, 3));
      out.buttons = {{t[2], 2}, {t[1], 1}, {t[0], 0}};
    }
  }
  // A missing argument, an unknown form or an array of the wrong length ends up here. The list is
  // thus never empty, and the response handler can take its front element without a test.
  if (out.buttons.empty()) out.buttons = {{"Ok", 0}};
  return out;
}

// Allocated by message and freed by the response handler; it keeps the responder alive while the
// dialog is open.
struct MessageState {
  RespPtr responder;
  MessageButtons buttons;
};

// Returns as soon as the dialog is shown; the page gets its answer later from the response
// handler. An unknown kind is shown as an information message.
void message(const json::Value& a, const RespPtr& r) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  std::string kind = str_arg(a, "kind", "info");
  if (kind == "warning") type = GTK_MESSAGE_WARNING;
  if (kind == "error") type = GTK_MESSAGE_ERROR;
  auto buttons = message_buttons(a.contains("buttons") ? a["buttons"] : json::Value());
  // Checked before anything is allocated, so a rejected call leaves no dialog or state behind.
  if (!buttons) {
    r->reject("invalid args `buttons` for command `message`: " + buttons.error());
    return;
  }
  auto* st = new MessageState{r, std::move(*buttons)};
  // The text goes through "%s" so that percent signs in the page's message aren't read as format
  // directives. GTK adds no buttons of its own; they follow below.
  GtkWidget* dlg = gtk_message_dialog_new(state().window, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                          str_arg(a, "message").c_str());
  std::string title = str_arg(a, "title", state().config.product_name);
  gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
  for (const auto& [label, id] : st->buttons.buttons) gtk_dialog_add_button(GTK_DIALOG(dlg), label.c_str(), id);
  // Each button set contains id 0, the agreeing button, so Enter chooses it by default.
  gtk_dialog_set_default_response(GTK_DIALOG(dlg), 0);
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                     auto* st = static_cast<MessageState*>(p);
                     // Closing the dialog answers the last (cancelling) button.
                     std::string label = st->buttons.buttons.front().first;
                     // Label starts as the front button and changes only if an id matches. With
                     // YesNoCancel, response 1 answers "No", while closing the window sends a
                     // negative response that matches nothing and leaves "Cancel".
                     for (const auto& [l, id] : st->buttons.buttons)
                       if (id == response) label = l;
                     if (response < 0 && st->buttons.buttons.size() == 1) label = st->buttons.buttons.front().first;
                     // Answer first, since the responder lives in the state deleted next. GTK
                     // doesn't destroy the dialog after a response, so the handler does.
                     answer(*st->responder, label);
                     delete st;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   st);
  gtk_widget_show(dlg);
}

// An extension "png" becomes the pattern "*.png". Entries that aren't objects and extensions that
// aren't texts are skipped. The chooser takes ownership of each filter, so nothing is freed here.
void add_filters(GtkFileChooser* chooser, const json::Value& a) {
  auto it = a.find("filters");
  if (it == a.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, str_arg(f, "name").c_str());
    if (auto ex = f.find("extensions"); ex != f.end() && ex->is_array())
      for (const auto& e : *ex)
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Like message, it returns at once and answers from the response handler. When saving, `directory`
// and `multiple` are ignored.
void file_dialog(bool save, const json::Value& a, const RespPtr& r) {
  bool directory = !save && bool_arg(a, "directory");
  bool multiple = !save && bool_arg(a, "multiple");
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  std::string title = str_arg(a, "title", save ? "Save" : "Open");
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), state().window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  std::string def = str_arg(a, "defaultPath");
  if (!def.empty()) {
    // An existing folder is simply opened, for saving as well as for opening.
    if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, def.c_str());
    } else if (save) {
      // For "/home/docs/report.txt" the dialog opens in "/home/docs" if that folder exists, and
      // proposes "report.txt" either way. Both parts are newly allocated strings and need g_free.
      gchar* dir = g_path_get_dirname(def.c_str());
      gchar* base = g_path_get_basename(def.c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_filename(chooser, def.c_str());
    }
  }
  add_filters(chooser, a);
  // A GTK signal passes only a raw pointer, so a heap copy of the shared pointer keeps the
  // responder alive until the handler deletes it.
  auto* holder = new RespPtr(r);
  // The handler is a plain function without captures, so the flag travels on the dialog object
  // itself.
  g_object_set_data_full(G_OBJECT(native), "vlr-multiple", GINT_TO_POINTER(multiple ? 1 : 0), nullptr);
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                     auto* holder = static_cast<RespPtr*>(p);
                     bool many = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "vlr-multiple")) != 0;
                     // Stays null unless the user accepts, so a cancelled dialog answers null.
                     json::Value result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // The caller owns both the names and the list nodes, hence g_free for each
                       // name and g_slist_free for the list.
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       json::Value list = json::Value::array();
                       for (GSList* l = files; l; l = l->next) {
                         list.push_back(static_cast<char*>(l->data));
                         g_free(l->data);
                       }
                       g_slist_free(files);
                       // With `multiple` the answer is an array even for one file; otherwise it is
                       // the single path as a text.
                       if (many)
                         result = list;
                       else if (!list.empty())
                         result = list[0];
                     }
                     answer(**holder, result);
                     delete holder;
                     // A native chooser isn't a widget that its parent window owns. The reference
                     // from its creation is held while it is open and dropped here, after the last
                     // use.
                     g_object_unref(d);
                   }),
                   holder);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

// Takes the operation name without its "plugin:dialog|" prefix, which the refusal text puts back.
void run_dialog_call(std::string_view op, const json::Value& args, std::shared_ptr<bridge::Responder> r) {
  if (op == "message") return message(args, r);
  if (op == "open") return file_dialog(false, args, r);
  if (op == "save") return file_dialog(true, args, r);
  r->reject("plugin:dialog|" + std::string(op) + " is not supported by this shell");
}

}  // namespace vlr::shell
