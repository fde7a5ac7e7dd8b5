// Commands of project workspaces: each reads its arguments, calls the action
// (projects/actions.cpp) and answers.
#include "bridge/answer.hpp"
#include "bridge/bridge.hpp"
#include "projects/projects.hpp"
#include "work_groups/commands.hpp"

namespace vlr::projects {

namespace {

using bridge::answer;
using bridge::Call;
using bridge::Outcome;

// Turns a result that carries no value into an answer: null on success, otherwise the error, moved
// into a bridge::Failure. Commands whose action yields a value go through answer or wrap their
// text instead.
Outcome done(Status<> s) {
  if (!s) return fail(bridge::Failure(std::move(s).error()));
  return json::Value(nullptr);
}

}  // namespace

// The handlers keep no state: each takes its arguments from the Call and hands them to one action.
// Arguments read with opt may be missing and reach the action as an empty optional, so the action
// decides what absence means. Only member_add and promote_from_work_group are registered with
// async.
void register_projects_commands(bridge::Registry& r) {
  r.sync("projects_index_get", [](Call&) { return answer(projects_index_current()); });
  // Runs the same call as projects_index_get, so a change to projects_index_current shows in both
  // commands.
  r.sync("projects_root_ensure", [](Call&) { return answer(projects_index_current()); });

  r.sync("projects_index_set_active", [](Call& c) -> Outcome {
    // The slug stays optional on its way to the action, because projects_index_with_active takes
    // an absent slug as "no active workspace".
    auto slug = c.opt<std::string>("slug");
    return answer(projects_set_active(slug));
  });

  r.sync("projects_workspace_list", [](Call&) -> Outcome { return answer(projects_list()); });

  r.sync("projects_workspace_reorder", [](Call& c) -> Outcome {
    // Both ends of the move are given as slugs, not positions, like the entries of workspaceOrder.
    auto from_slug = c.req<std::string>("fromSlug");
    auto to_slug = c.req<std::string>("toSlug");
    return answer(projects_reorder(from_slug, to_slug));
  });

  r.sync("projects_workspace_create", [](Call& c) -> Outcome {
    auto display_name = c.req<std::string>("displayName");
    auto description = c.opt<std::string>("description");
    auto slug = c.opt<std::string>("slug");
    auto group_id = c.opt<std::string>("workGroupId");
    return answer(projects_create(display_name, description, slug, group_id));
  });

  r.sync("projects_workspace_bind_work_group", [](Call& c) -> Outcome {
    auto slug = c.req<std::string>("slug");
    auto group_id = c.opt<std::string>("workGroupId");
    return answer(projects_bind_work_group(slug, group_id));
  });

  r.sync("projects_workspace_activate", [](Call& c) -> Outcome {
    auto slug = c.req<std::string>("slug");
    // The open state is read by the work_groups helper, so its accepted shape is decided there and
    // not in this command.
    auto live = work_groups::open_state_from_args(c, "liveOpenState");
    auto live_group = c.opt<std::string>("liveWorkGroupId");
    return answer(projects_activate(slug, live, live_group));
  });

  r.sync("projects_workspace_rename", [](Call& c) -> Outcome {
    auto slug = c.req<std::string>("slug");
    auto display_name = c.opt<std::string>("displayName");
    auto new_slug = c.opt<std::string>("newSlug");
    return answer(projects_rename(slug, display_name, new_slug));
  });

  r.sync("projects_workspace_delete", [](Call& c) -> Outcome {
    auto slug = c.req<std::string>("slug");
    return answer(projects_delete(slug));
  });

  r.sync("projects_workspace_context_get", [](Call& c) -> Outcome {
    auto slug = c.req<std::string>("slug");
    // A failure leaves the handler here. On success the plain text is wrapped directly as a JSON
    // string.
    VLR_TRY(auto text, projects_context_get(slug));
    return json::Value(text);
  });

  r.sync("projects_workspace_context_set", [](Call& c) -> Outcome {
    auto slug = c.req<std::string>("slug");
    auto content = c.req<std::string>("content");
    // the notes the page last read: a newer edit made elsewhere is not overwritten unasked
    auto expected = c.opt<std::string>("expected");
    // The optional string becomes an optional view into `expected`, which lives until the call
    // returns. An absent value stays nullopt, distinct from an empty string, which says that the
    // page last read empty notes.
    return done(projects_context_set(slug, content, expected ? std::optional<std::string_view>(*expected) : std::nullopt));
  });

  r.async("projects_workspace_member_add", [](Call& c) -> Outcome {
    auto slug = c.req<std::string>("slug");
    auto target = c.req<std::string>("targetPath");
    // Where no link name is given, workspace_member_add derives one from the target's last path
    // component.
    auto link_name = c.opt<std::string>("linkName");
    return answer(projects_member_add(slug, target, link_name));
  });

  r.sync("projects_workspace_member_list", [](Call& c) -> Outcome {
    auto slug = c.req<std::string>("slug");
    return answer(projects_member_list(slug));
  });

  r.sync("projects_workspace_member_remove", [](Call& c) -> Outcome {
    auto slug = c.req<std::string>("slug");
    auto name = c.req<std::string>("name");
    // Removal has no value to report, so success is answered as null.
    return done(projects_member_remove(slug, name));
  });

  r.sync("projects_resolve_open_path", [](Call& c) -> Outcome {
    auto path = c.req<std::string>("path");
    VLR_TRY(auto resolved, projects_resolve_open_path(path));
    return json::Value(resolved);
  });

  r.sync("projects_workspace_copy", [](Call& c) -> Outcome {
    auto slug = c.req<std::string>("slug");
    return answer(projects_copy(slug));
  });

  r.async("projects_workspace_promote_from_work_group", [](Call& c) -> Outcome {
    auto group_id = c.req<std::string>("workGroupId");
    return answer(projects_promote_from_work_group(group_id));
  });
}

}  // namespace vlr::projects
