#include "file_ops/sweep.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <string_view>

#include "core/text.hpp"
#include "file_ops/engine.hpp"
#include "file_ops/staging.hpp"

namespace vlr::file_ops {

namespace {

constexpr std::string_view kParkedWord = "replaced-";

struct LeftItem {
  std::string name;
  std::size_t head_bytes = 0;  // "<prefix><pid>-<counter>-"
  pid_t pid = 0;
  std::string_view tail() const { return std::string_view(name).substr(head_bytes); }
  bool parked() const { return tail().starts_with(kParkedWord); }
};

// "<prefix><pid>-<counter>-<tail>", or nothing for any other name.
std::optional<LeftItem> parse_staging_name(const std::string& name) {
  std::string_view rest(name);
  if (!rest.starts_with(kStagingPrefix)) return std::nullopt;
  rest.remove_prefix(kStagingPrefix.size());
  long long pid = 0;
  auto [pid_end, pid_err] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (pid_err != std::errc() || pid <= 0 || pid > INT32_MAX || pid_end == rest.data() + rest.size() || *pid_end != '-')
    return std::nullopt;
  rest.remove_prefix(static_cast<std::size_t>(pid_end - rest.data()) + 1);
  uint64_t counter = 0;
  auto [n_end, n_err] = std::from_chars(rest.data(), rest.data() + rest.size(), counter);
  if (n_err != std::errc() || n_end == rest.data() + rest.size() || *n_end != '-') return std::nullopt;
  rest.remove_prefix(static_cast<std::size_t>(n_end - rest.data()) + 1);
  return LeftItem{name, name.size() - rest.size(), static_cast<pid_t>(pid)};
}

// A process that has ended (a zombie not yet reaped has ended too). A
// process that cannot be asked, or this one, counts as running.
bool writer_gone(pid_t pid) {
  if (pid == ::getpid()) return false;
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Whether a parked item's name had to be shortened: then it ends in "~"
// and 16 hex digits of a hash of its whole tail. The cut never splits a
// letter, so such a name can fall up to three bytes short of the limit.
bool parked_name_shortened(const LeftItem& item) {
  std::string_view tail = item.tail();
  if (item.name.size() + 3 < kStagingNameMax || tail.size() <= kParkedWord.size() + 17) return false;
  std::string_view tag = tail.substr(tail.size() - 17);
  return tag[0] == '~' && tag.substr(1).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The one entry of the hidden folder a parked item with a long name is kept
// in, when the folder's name is the parked name of that entry's name.
std::optional<std::string> held_name(const std::string& folder, const LeftItem& item) {
  std::string holder = join_path(folder, item.name);
  DIR* d = ::opendir(holder.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> inside;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") inside.emplace_back(n);
  }
  ::closedir(d);
  if (inside.size() != 1) return std::nullopt;
  if (staging_name_tail(item.head_bytes, std::string(kParkedWord) + inside[0], true) != item.tail())
    return std::nullopt;
  return inside[0];
}

}  // namespace

SweepOutcome sweep_dead_staging(const std::string& folder) {
  SweepOutcome out;
  std::vector<std::string> names;
  std::vector<LeftItem> left;
  {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (auto item = parse_staging_name(name))
        left.push_back(std::move(*item));
      else
        names.push_back(std::move(name));
    }
    ::closedir(d);
  }
  std::erase_if(left, [](const LeftItem& item) { return !writer_gone(item.pid); });
  // Parked originals first: each goes back under its name. Whatever took
  // that name meanwhile (the replacement, whose request may have been a
  // move) is kept beside it under a free "- Copy" name.
  for (const auto& item : left) {
    if (!item.parked()) continue;
    std::string path = join_path(folder, item.name);
    std::optional<std::string> taken;
    // Parked names keep the name's bytes; those of earlier versions were
    // cleaned (":" and "\\" as "_", bytes that are not UTF-8 replaced).
    for (const auto& name : names)
      if (staging_name_tail(item.head_bytes, std::string(kParkedWord) + name, true) == item.tail() ||
          staging_name_tail(item.head_bytes, std::string(kParkedWord) + lossy_utf8(name)) == item.tail()) {
        taken = name;
        break;
      }
    // A long name went into a hidden folder of the parked name, and comes
    // back from there. A shortened name kept by no such folder cannot be
    // told whole unless the item that took it says it: such an original
    // stays where it is rather than come back under a name it never had.
    auto held = parked_name_shortened(item) ? held_name(folder, item) : std::nullopt;
    if (held) {
      if (taken && *taken != *held) taken.reset();
      path = join_path(path, *held);
    } else if (parked_name_shortened(item) && !taken) {
      out.kept_parked.push_back(path);
      continue;
    }
    std::string name = taken.value_or(held.value_or(std::string(item.tail().substr(kParkedWord.size()))));
    std::string back = join_path(folder, name);
    std::optional<std::string> aside;
    if (taken) {
      aside = unique_copy_name(folder, name);
      if (!rename_noreplace(back, *aside)) continue;
    }
    if (!rename_noreplace(path, back)) {
      if (aside) (void)rename_noreplace(*aside, back);
      continue;
    }
    if (held) ::rmdir(join_path(folder, item.name).c_str());
    out.restored.push_back(back);
    if (aside) out.kept_beside.push_back(*aside);
    if (!taken) names.push_back(name);
  }
  for (const auto& item : left) {
    if (item.parked()) continue;
    std::string path = join_path(folder, item.name);
    if (remove_staged(path)) out.removed.push_back(path);
  }
  return out;
}

}  // namespace vlr::file_ops
