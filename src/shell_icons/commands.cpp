// The shell icon commands.
#include "bridge/bridge.hpp"
#include "shell_icons/icons.hpp"

namespace vlr::shell_icons {

namespace {

// `size`: a whole number from 0 to 65535; absent or null draws at 20.
uint16_t read_size(bridge::Call& c) {
  // A value of the wrong type or out of range throws under the name "size". An explicit 0 is not
  // the default: it is passed on and later clamped to 8.
  auto node = c.opt_node("size");
  if (!node) return 20;
  auto v = node->u16();
  if (!v) throw c.invalid("size", v.error());
  return *v;
}

}  // namespace

void register_shell_icons_commands(bridge::Registry& r) {
  using bridge::Call;
  using bridge::Outcome;
  r.async("shell_icon_get", [](Call& c) -> Outcome {
    auto path = c.req<std::string>("path");
    uint16_t size = read_size(c);
    // An absent preferThumbnail means true, so a caller that wants the plain icon must send false.
    bool thumb = c.opt<bool>("preferThumbnail").value_or(true);
    return to_json(shell_icon_get(path, size, thumb));
  });
  r.async("shell_icon_get_many", [](Call& c) -> Outcome {
    auto paths = c.req<std::vector<std::string>>("paths");
    uint16_t size = read_size(c);
    bool thumb = c.opt<bool>("preferThumbnail").value_or(true);
    // This call already returns the finished JSON array, so no to_json is needed here.
    return shell_icon_get_many(paths, size, thumb);
  });
}

}  // namespace vlr::shell_icons
