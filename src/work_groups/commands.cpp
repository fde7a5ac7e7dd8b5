// The twelve work-group commands: each reads its arguments, calls the action
// (work_groups/actions.cpp) and answers.
#include "work_groups/commands.hpp"

#include "bridge/answer.hpp"
#include "work_groups/actions.hpp"
#include "work_groups/store.hpp"

namespace vlr::work_groups {

// Throws on a malformed layout instead of returning a failure, so a handler stops at this argument
// and its action never runs.
std::optional<OpenState> open_state_from_args(const bridge::Call& c, std::string_view key) {
  auto node = c.opt_node(key);
  if (!node) return std::nullopt;
  auto state = open_state_read(*node);
  if (!state.ok()) throw c.invalid(key, state.error());
  return std::move(*state);
}

namespace {

using bridge::answer;
using bridge::Call;
using bridge::Outcome;

}  // namespace

// Handlers read their arguments in the order written, so when several are bad the first one read
// decides the error. Reading comes wholly before the action call, so a bad argument leaves the
// document untouched. Whether an id names a group is not checked here; the action gets the text as
// it was sent.
void register_work_groups_commands(bridge::Registry& r) {
  r.sync("work_groups_get", [](Call&) -> Outcome { return answer(work_groups_current()); });

  r.sync("work_groups_set_pinned_tab", [](Call& c) -> Outcome {
    // Stays empty when no `pinned` argument comes, and the action is then called with no tab; a
    // tab that is present but malformed is an argument error, not an empty one.
    std::optional<PinnedTab> pinned;
    if (auto node = c.opt_node("pinned")) {
      auto p = pinned_tab_read(*node);
      if (!p.ok()) throw c.invalid("pinned", p.error());
      pinned = std::move(*p);
    }
    return answer(work_groups_set_pinned_tab(pinned));
  });

  r.sync("work_groups_create", [](Call& c) -> Outcome {
    auto name = c.opt<std::string>("name");
    // The layout and the group id below belong together: the id says whose layout this is. Without
    // the id the active group of the document is taken.
    auto live = open_state_from_args(c, "liveOpenState");
    auto live_group = c.opt<std::string>("liveWorkGroupId");
    return answer(work_groups_create(name, live, live_group));
  });

  r.sync("work_groups_add_member", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("workGroupId");
    auto member = c.req<std::string>("memberPath");
    auto live = open_state_from_args(c, "liveOpenState");
    return answer(work_groups_add_member(id, member, live));
  });

  r.sync("work_groups_remove_member", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("workGroupId");
    auto member = c.req<std::string>("memberPath");
    return answer(work_groups_remove_member(id, member));
  });

  r.sync("work_groups_rename", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("workGroupId");
    auto name = c.req<std::string>("name");
    return answer(work_groups_rename(id, name));
  });

  r.sync("work_groups_copy", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("workGroupId");
    return answer(work_groups_copy(id));
  });

  r.sync("work_groups_delete", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("workGroupId");
    return answer(work_groups_delete(id));
  });

  r.sync("work_groups_silent_switch", [](Call& c) -> Outcome {
    auto target = c.req<std::string>("targetWorkGroupId");
    // Read as for creating a group: the layout being left, paired with the id of the group it was
    // open in.
    auto live = open_state_from_args(c, "liveOpenState");
    auto live_group = c.opt<std::string>("liveWorkGroupId");
    return answer(work_groups_silent_switch(target, live, live_group));
  });

  r.sync("work_groups_save_open_state", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("workGroupId");
    // An absent layout is passed on as none rather than refused at this level.
    auto live = open_state_from_args(c, "liveOpenState");
    return answer(work_groups_save_open_state(id, live));
  });

  r.sync("work_groups_save_members_from_open_state", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("workGroupId");
    auto live = open_state_from_args(c, "liveOpenState");
    return answer(work_groups_save_members_from_open_state(id, live));
  });

  r.sync("work_groups_reorder", [](Call& c) -> Outcome {
    auto from_id = c.req<std::string>("fromId");
    auto to_id = c.req<std::string>("toId");
    return answer(work_groups_reorder(from_id, to_id));
  });
}

}  // namespace vlr::work_groups
