// vlr-clipboard-owner: holds the X CLIPBOARD selection for the file
// clipboard and offers every form of it at once (the file list for file
// managers, a URI list, the paths as text), which xclip cannot: it serves
// one target per owner.
//
// Standard input holds the forms, each as three parts:
//   <target>\n<length in bytes, decimal>\n<bytes>
// A form named TEXT is answered as UTF8_STRING, as ICCCM lets the owner
// choose. Once every form is read the program goes to the background,
// takes the selection, and only then exits: 0 when the selection is ours,
// 1 with the reason on standard error when not. The background process
// serves until another program takes the selection (or the display goes
// away) and then ends. It does not depend on the program that started it.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Form {
  std::string target;
  std::string bytes;
};

bool read_all(int fd, std::string& out) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

// The forms of `in`, or an empty list when it is not made of whole forms.
std::vector<Form> parse_forms(std::string_view in) {
  std::vector<Form> forms;
  while (!in.empty()) {
    std::size_t name_end = in.find('\n');
    if (name_end == 0 || name_end == std::string_view::npos) return {};
    std::size_t length_end = in.find('\n', name_end + 1);
    if (length_end == std::string_view::npos || length_end == name_end + 1) return {};
    std::size_t length = 0;
    for (char c : in.substr(name_end + 1, length_end - name_end - 1)) {
      if (c < '0' || c > '9' || length > (std::size_t{1} << 40)) return {};
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (in.size() - length_end - 1 < length) return {};
    forms.push_back({std::string(in.substr(0, name_end)), std::string(in.substr(length_end + 1, length))});
    in.remove_prefix(length_end + 1 + length);
  }
  return forms;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void serve(GtkClipboard*, GtkSelectionData* data, guint index, gpointer user) {
  const auto& forms = *static_cast<const std::vector<Form>*>(user);
  if (index >= forms.size()) return;
  const Form& form = forms[index];
  GdkAtom type = gdk_atom_intern(form.target == "TEXT" ? "UTF8_STRING" : form.target.c_str(), FALSE);
  gtk_selection_data_set(data, type, 8, reinterpret_cast<const guchar*>(form.bytes.data()),
                         static_cast<gint>(form.bytes.size()));
}

// Another program took the selection: nothing is left to serve.
void taken(GtkClipboard*, gpointer) { gtk_main_quit(); }

// The background process: takes the selection and tells `verdict` whether
// it did ("ok", else why not), then serves.
int own(std::vector<Form> forms, int verdict) {
  // Holds no folder (one on a volume would keep it from being unmounted)
  // and, once the verdict is told, none of the starter's pipes.
  if (::chdir("/") != 0) return 1;
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return 1;
  ::dup2(null_fd, 0);
  ::dup2(null_fd, 1);
  auto tell = [verdict, null_fd](std::string_view why) {
    write_all(verdict, why);
    ::close(verdict);
    ::dup2(null_fd, 2);
  };
  // A file clipboard on the X display only (Wayland has its own program).
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    tell(std::string("cannot open display ") + (display ? display : ""));
    return 1;
  }
  std::vector<GtkTargetEntry> targets;
  for (std::size_t i = 0; i < forms.size(); ++i)
    targets.push_back({const_cast<gchar*>(forms[i].target.c_str()), 0, static_cast<guint>(i)});
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(clipboard, targets.data(), static_cast<guint>(targets.size()), serve, taken,
                                   &forms)) {
    tell("another program kept the clipboard");
    return 1;
  }
  tell("ok");
  gtk_main();
  return 0;
}

}  // namespace

int main() {
  std::string in;
  if (!read_all(0, in)) {
    std::fprintf(stderr, "cannot read the clipboard's contents: %s\n", std::strerror(errno));
    return 1;
  }
  std::vector<Form> forms = parse_forms(in);
  in.clear();
  in.shrink_to_fit();
  if (forms.empty()) {
    std::fputs("the clipboard's contents are not whole\n", stderr);
    return 1;
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "cannot start: %s\n", std::strerror(errno));
    return 1;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    std::fprintf(stderr, "cannot start: %s\n", std::strerror(errno));
    return 1;
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    return own(std::move(forms), pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  std::string verdict;
  read_all(pipe_fds[0], verdict);
  ::close(pipe_fds[0]);
  if (verdict == "ok") return 0;
  // The background process failed: it is reaped here, so nothing stays behind.
  ::waitpid(pid, nullptr, 0);
  if (verdict.empty()) verdict = "the clipboard's owner ended before it took the clipboard";
  std::fprintf(stderr, "%s\n", verdict.c_str());
  return 1;
}
