// The twelve work-group commands. Each one is a transaction on
// work-groups.json: lock, load, change a copy, save, unlock, answer.
#include <functional>

#include "core/config_dir.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "work_groups/commands.hpp"
#include "work_groups/store.hpp"

namespace vlr::work_groups {

std::optional<OpenState> open_state_from_args(const bridge::Call& c, std::string_view key) {
  auto node = c.opt_node(key);
  if (!node) return std::nullopt;
  auto state = open_state_read(*node);
  if (!state.ok()) throw c.invalid(key, state.error());
  return std::move(*state);
}

namespace {

using bridge::Call;
using bridge::Outcome;

// Runs `change` on the loaded document under the lock and saves what it
// answers; its failure ends the command with nothing written.
template <class Fn>
Outcome transact(Fn&& change) {
  VLR_TRY(auto dir, app_config_dir());
  WorkGroupsLock lock(dir);
  if (auto e = lock.error()) return fail(*e);
  VLR_TRY(auto doc, work_groups_load(dir));
  auto changed = change(doc);
  if (!changed.ok()) return fail(std::move(changed).error());
  auto [saved, answer] = std::move(*changed);
  VLR_TRY_VOID(work_groups_save(dir, saved));
  return answer;
}

using Change = std::pair<UserWorkGroups, json::Value>;

Result<Change> with_document(UserWorkGroups doc) {
  json::Value answer = doc.to_json();
  return Change{std::move(doc), std::move(answer)};
}

Result<Change> switch_and_store(const UserWorkGroups& doc, std::string_view target,
                                const std::optional<OpenState>& live) {
  VLR_TRY(auto result, work_groups_switch(doc, target, live));
  if (result.open_state_to_restore)
    if (WorkGroup* g = result.document.find(result.document.active_work_group_id))
      g->open_state = result.open_state_to_restore;
  json::Value answer = result.to_json();
  return Change{std::move(result.document), std::move(answer)};
}

std::string unknown(std::string_view id) { return "Unknown Work Group: " + std::string(id); }

}  // namespace

void register_work_groups_commands(bridge::Registry& r) {
  r.sync("work_groups_get", [](Call&) -> Outcome {
    VLR_TRY(auto dir, app_config_dir());
    WorkGroupsLock lock(dir);
    if (auto e = lock.error()) return fail(*e);
    VLR_TRY(auto doc, work_groups_load(dir));
    return doc.to_json();
  });

  r.sync("work_groups_set_pinned_tab", [](Call& c) -> Outcome {
    std::optional<PinnedTab> pinned;
    if (auto node = c.opt_node("pinned")) {
      auto p = pinned_tab_read(*node);
      if (!p.ok()) throw c.invalid("pinned", p.error());
      pinned = std::move(*p);
    }
    return transact([&](UserWorkGroups doc) {
      doc.pinned_tab = pinned;
      return with_document(std::move(doc));
    });
  });

  r.sync("work_groups_create", [](Call& c) -> Outcome {
    auto name = c.opt<std::string>("name");
    auto live = open_state_from_args(c, "liveOpenState");
    return transact([&](UserWorkGroups doc) -> Result<Change> {
      WorkGroup g;
      g.id = work_groups_new_id("work-group");
      if (name && !trim(*name).empty())
        g.name = *name;
      else
        g.name = "Work Group " + std::to_string(doc.work_groups.size() + 1);
      std::string id = g.id;
      doc.work_groups.push_back(std::move(g));
      return switch_and_store(doc, id, live);
    });
  });

  r.sync("work_groups_add_member", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("workGroupId");
    auto member = c.req<std::string>("memberPath");
    auto live = open_state_from_args(c, "liveOpenState");
    return transact([&](UserWorkGroups doc) -> Result<Change> {
      WorkGroup* g = doc.find(id);
      if (!g) return fail(unknown(id));
      std::vector<std::string> all = g->member_paths;
      all.push_back(member);
      g->member_paths = member_paths_dedupe(all);
      auto [layout, opened] = open_state_merge_members(live, {member});
      g->open_state = layout;
      json::Value notice = nullptr;
      if (!opened.empty()) notice = Notice{id, opened}.to_json();
      json::Value answer = json::Value::array({doc.to_json(), layout.to_json(), notice});
      return Change{std::move(doc), std::move(answer)};
    });
  });

  r.sync("work_groups_remove_member", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("workGroupId");
    auto member = c.req<std::string>("memberPath");
    return transact([&](UserWorkGroups doc) -> Result<Change> {
      WorkGroup* g = doc.find(id);
      if (!g) return fail(unknown(id));
      std::string p(trim(member));
      if (p.empty()) return fail("Member path must not be empty");
      if (!member_matches_any(p, g->member_paths)) return fail("Member not found: " + p);
      auto& plat = platform();
      std::string key = plat.path_key(p);
      std::vector<std::string> kept;
      for (auto& m : g->member_paths)
        if (plat.path_key(m) != key) kept.push_back(std::move(m));
      g->member_paths = std::move(kept);
      return with_document(std::move(doc));
    });
  });

  r.sync("work_groups_rename", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("workGroupId");
    auto name = c.req<std::string>("name");
    return transact([&](UserWorkGroups doc) -> Result<Change> {
      std::string n(trim(name));
      if (n.empty()) return fail("Work Group name must not be empty");
      WorkGroup* g = doc.find(id);
      if (!g) return fail(unknown(id));
      g->name = n;
      return with_document(std::move(doc));
    });
  });

  r.sync("work_groups_copy", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("workGroupId");
    return transact([&](const UserWorkGroups& doc) -> Result<Change> {
      VLR_TRY(auto dup, work_group_duplicate(doc, id));
      json::Value answer = json::Value::array({dup.first.to_json(), dup.second.to_json()});
      return Change{std::move(dup.first), std::move(answer)};
    });
  });

  r.sync("work_groups_delete", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("workGroupId");
    return transact([&](UserWorkGroups doc) -> Result<Change> {
      const WorkGroup* g = doc.find(id);
      if (!g) return fail(unknown(id));
      if (g->is_default) return fail("DEFAULT_WORK_GROUP_FORBIDDEN");
      std::vector<WorkGroup> kept;
      for (auto& w : doc.work_groups)
        if (w.id != id) kept.push_back(std::move(w));
      doc.work_groups = std::move(kept);
      if (doc.active_work_group_id == id) {
        std::string next = kDefaultGroupId;
        if (!doc.work_groups.empty()) next = doc.work_groups.front().id;
        for (const auto& w : doc.work_groups)
          if (w.is_default) {
            next = w.id;
            break;
          }
        doc.active_work_group_id = next;
      }
      return with_document(std::move(doc));
    });
  });

  r.sync("work_groups_silent_switch", [](Call& c) -> Outcome {
    auto target = c.req<std::string>("targetWorkGroupId");
    auto live = open_state_from_args(c, "liveOpenState");
    return transact([&](const UserWorkGroups& doc) { return switch_and_store(doc, target, live); });
  });

  r.sync("work_groups_save_open_state", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("workGroupId");
    auto live = open_state_from_args(c, "liveOpenState");
    return transact([&](UserWorkGroups doc) -> Result<Change> {
      WorkGroup* g = doc.find(id);
      if (!g) return fail(unknown(id));
      g->open_state = live;
      return with_document(std::move(doc));
    });
  });

  r.sync("work_groups_save_members_from_open_state", [](Call& c) -> Outcome {
    auto id = c.req<std::string>("workGroupId");
    auto live = open_state_from_args(c, "liveOpenState");
    return transact([&](UserWorkGroups doc) -> Result<Change> {
      WorkGroup* g = doc.find(id);
      if (!g) return fail(unknown(id));
      std::vector<std::string> paths;
      if (live)
        for (const auto& group : live->tab_groups)
          for (const auto& t : group)
            if (t.type == "directory") paths.push_back(t.path);
      g->member_paths = member_paths_dedupe(paths);
      return with_document(std::move(doc));
    });
  });

  r.sync("work_groups_reorder", [](Call& c) -> Outcome {
    auto from_id = c.req<std::string>("fromId");
    auto to_id = c.req<std::string>("toId");
    return transact([&](UserWorkGroups doc) -> Result<Change> {
      auto position = [&](const std::string& id) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < doc.work_groups.size(); ++i)
          if (doc.work_groups[i].id == id) return i;
        return std::nullopt;
      };
      auto from = position(from_id);
      if (!from) return fail(unknown(from_id));
      auto to = position(to_id);
      if (!to) return fail(unknown(to_id));
      if (*from != *to) {
        WorkGroup moved = std::move(doc.work_groups[*from]);
        doc.work_groups.erase(doc.work_groups.begin() + static_cast<std::ptrdiff_t>(*from));
        doc.work_groups.insert(doc.work_groups.begin() + static_cast<std::ptrdiff_t>(*to),
                               std::move(moved));
      }
      return with_document(std::move(doc));
    });
  });
}

}  // namespace vlr::work_groups
