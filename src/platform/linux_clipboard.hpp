// The Linux file clipboard: cut and copied files in the form other Linux
// file managers read and write ("x-special/gnome-copied-files": the mode on
// the first line, then one file:// URI a line; "text/uri-list" is read too),
// through wl-copy/wl-paste on Wayland and xclip on X. On X a copy of files
// is served by our own clipboard owner (vlr-clipboard-owner, on PATH or
// beside the running program), which offers the URI list and the paths as
// text too; without it xclip serves the gnome form alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace vlr {

// "copy\nfile:///a\nfile:///b%20c"
std::string gnome_copied_files_text(const std::vector<std::string>& paths, std::string_view mode);
// One form of the clipboard's contents: the X target and its bytes.
struct ClipboardForm {
  std::string target;
  std::string bytes;
};
// What a copy of files offers on X: the gnome form; a URI list (each
// address followed by CRLF); the paths as text one a line (UTF8_STRING,
// text/plain;charset=utf-8, TEXT; in Latin-1 as STRING), a path that has no
// such text as its address; and for a cut, the mark that programs reading
// only the URI list take for one.
std::vector<ClipboardForm> copied_files_forms(const std::vector<std::string>& paths, std::string_view mode);
// The forms as the clipboard owner reads them: "<target>\n<length>\n<bytes>" each.
std::string clipboard_owner_input(const std::vector<ClipboardForm>& forms);
// Either format: the gnome form (mode line first) or a URI list (mode
// "copy"); lines that are no file:// URI are left out.
ClipboardContents parse_copied_files(std::string_view text, bool has_mode_line);
std::string file_uri(std::string_view path);
std::optional<std::string> path_from_file_uri(std::string_view uri);
// The file:// address of the file a path from the page names (the page's
// address of a name that is not UTF-8 is decoded to its bytes first; a
// relative path is taken from the working folder), as a drag hands it to
// another program.
Result<std::string> file_uri_from_page(std::string_view page_path);

class LinuxShellClipboard final : public ShellClipboard {
 public:
  // `search_path` replaces PATH for finding the programs (tests).
  explicit LinuxShellClipboard(std::optional<std::string> search_path = std::nullopt)
      : search_path_(std::move(search_path)) {}
  // A display and its clipboard program are present.
  bool available() const;
  Status<> set(const std::vector<std::string>& paths, std::string_view mode) override;
  Result<ClipboardContents> get() override;
  Status<> clear() override;

 private:
  struct Tool {
    std::vector<std::string> write;                       // argv reading the data on stdin, before the type
    std::vector<std::string> read;                        // argv printing the data, before the type
    std::vector<std::string> write_type, read_type;       // how a type is named
    std::vector<std::string> types;                       // argv printing the offered types, one a line
    std::optional<std::string> owner;                     // our owner of the X clipboard, when found
  };
  std::optional<Tool> tool() const;
  Status<> write(const std::string& type, const std::string& data);
  // Runs `argv` with `input` and answers once the clipboard offers `data` as `type`.
  Status<> hand_over(std::vector<std::string> argv, const std::string& input, const std::string& type,
                     const std::string& data);
  std::optional<std::string> read(const std::string& type);
  std::vector<std::string> offered_types();
  std::optional<std::string> search_path_;
};

}  // namespace vlr
