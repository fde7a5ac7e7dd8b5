// The file-operation commands: thin adapters from the page's arguments to
// the engine, the delete and naming functions, the clipboard and zip.
#include "bridge/bridge.hpp"
#include "core/path_guard.hpp"
#include "core/text.hpp"
#include "file_ops/engine.hpp"
#include "file_ops/naming.hpp"
#include "file_ops/op_result.hpp"
#include "file_ops/remove.hpp"
#include "file_ops/tasks.hpp"
#include "file_ops/zip.hpp"
#include "platform/platform.hpp"

namespace vlr::file_ops {

namespace {

using bridge::Call;
using bridge::Outcome;
using Paths = std::vector<std::string>;

constexpr const char* kContextMenuUnsupported = "System context menu is only supported on Windows";

// One copy or move request, with events and cancellation when it has a task id.
FileOpResult run_transfer(Call& c, bool moving) {
  auto sources = c.req<Paths>("sources");
  auto dest = c.req<std::string>("destDir");
  EngineOptions options;
  options.policy = parse_conflict_policy(c.opt<std::string>("conflict"));
  std::string task_id(trim(c.opt<std::string>("taskId").value_or("")));
  auto engine = moving ? file_ops_move_engine : file_ops_copy_engine;

  std::optional<FileOpProgress> progress;
  std::optional<FileOpTaskHandle> handle;
  if (!task_id.empty()) {
    uint64_t total = file_ops_prescan_bytes(sources);
    handle = FileOpTaskRegistry::global().register_task(task_id);
    progress.emplace(task_id, total);
    progress->start();
    options.progress = [&progress](uint64_t n) { progress->add(n); };
    options.cancel = handle->flag.get();
  }
  auto outcome = engine(sources, dest, options);
  if (progress) {
    if (!outcome)
      progress->done(false, outcome.error());
    else
      progress->done(true, outcome->cancelled ? std::optional<std::string>("Cancelled") : std::nullopt);
    progress.reset();
    FileOpTaskRegistry::global().unregister(*handle);
  }
  if (!outcome) return file_op_failure_for(outcome.error());
  if (outcome->cancelled) return file_op_cancelled();
  return file_op_success(std::move(outcome->paths));
}

Outcome answer(const FileOpResult& r) { return to_json(r); }

// An asynchronous file command whose work does not run to its end answers
// the failure record "<name> worker failed: <cause>" (no error code).
bridge::Body worker(std::string_view name, std::function<FileOpResult(Call&)> work) {
  return [label = std::string(name), work = std::move(work)](Call& c) -> Outcome {
    try {
      return answer(work(c));
    } catch (const std::exception& e) {
      return answer(file_op_failure_uncoded(label + " worker failed: " + e.what()));
    }
  };
}

json::Value context_menu_answer(std::initializer_list<std::pair<const char*, json::Value>> middle) {
  json::Value v = json::Value::object();
  v["success"] = false;
  for (const auto& [k, val] : middle) v[k] = val;
  v["error"] = kContextMenuUnsupported;
  return v;
}

}  // namespace

void register_file_ops_commands(bridge::Registry& r) {
  r.async("file_ops_copy", worker("file_ops_copy", [](Call& c) { return run_transfer(c, false); }));
  r.async("file_ops_move", worker("file_ops_move", [](Call& c) { return run_transfer(c, true); }));
  r.sync("file_ops_cancel", [](Call& c) -> Outcome {
    std::string id(trim(c.req<std::string>("taskId")));
    return json::Value(FileOpTaskRegistry::global().cancel(id));
  });

  r.async("file_ops_delete",
          worker("file_ops_delete", [](Call& c) { return delete_to_trash(c.req<Paths>("paths")); }));
  r.async("file_ops_delete_permanent", worker("file_ops_delete_permanent", [](Call& c) {
            return delete_permanent_paths(c.req<Paths>("paths"));
          }));
  r.async("file_ops_restore",
          worker("file_ops_restore", [](Call& c) { return restore_from_trash(c.req<Paths>("paths")); }));
  r.sync("file_ops_can_recycle",
         [](Call& c) -> Outcome { return json::Value(can_recycle_refusals(c.req<Paths>("paths"))); });
  r.sync("file_ops_recycle_list", [](Call&) -> Outcome {
    RecycleBin* bin = platform().recycle_bin();
    if (!bin) return fail(bridge::Failure("File trash is unavailable on this host"));
    auto items = bin->list_items();
    if (!items) return fail(bridge::Failure(items.error()));
    json::Value out = json::Value::array();
    for (const auto& item : *items) {
      json::Value row = json::Value::object();
      row["name"] = item.name;
      row["originalPath"] = item.original_path;
      row["recyclePath"] = item.recycle_path;
      // Exact and reversible: what restore and delete take back.
      row["originalAddress"] = path_address(item.original_bytes);
      row["recycleAddress"] = path_address(item.recycle_bytes);
      out.push_back(std::move(row));
    }
    return out;
  });

  r.sync("file_ops_clipboard_set", [](Call& c) -> Outcome {
    auto paths = c.req<Paths>("paths");
    auto mode = c.req<std::string>("mode");
    ShellClipboard* clip = platform().shell_clipboard();
    if (!clip) return fail(bridge::Failure("Shell clipboard is only available on Windows"));
    // The clipboard carries a name's bytes: the page's address of a name that
    // is not UTF-8 is decoded first.
    for (auto& p : paths) {
      auto bytes = path_from_page(p);
      if (!bytes) return fail(bridge::Failure(bytes.error()));
      p = std::move(*bytes);
    }
    if (auto set = clip->set(paths, mode); !set) return fail(bridge::Failure(set.error()));
    return json::Value(nullptr);
  });
  r.sync("file_ops_clipboard_get", [](Call&) -> Outcome {
    ClipboardContents state;
    std::optional<std::string> mode;
    if (ShellClipboard* clip = platform().shell_clipboard()) {
      auto got = clip->get();
      if (!got) return fail(bridge::Failure(got.error()));
      state = std::move(*got);
      if (!state.mode.empty()) mode = state.mode;
      // As the page holds paths: a name that is not UTF-8 as its address.
      for (auto& p : state.paths) p = path_address(p);
    }
    json::Value v = json::Value::object();
    v["paths"] = state.paths;
    v["mode"] = mode ? json::Value(*mode) : json::Value(nullptr);
    return v;
  });
  r.sync("file_ops_clipboard_clear", [](Call&) -> Outcome {
    if (ShellClipboard* clip = platform().shell_clipboard())
      if (auto cleared = clip->clear(); !cleared) return fail(bridge::Failure(cleared.error()));
    return json::Value(nullptr);
  });

  // The clipboard programs ask the clipboard's owner for its contents, and
  // that owner may be this window (a path or text copied in the page): run
  // on the window's thread they would wait for an answer that thread cannot
  // give. One at a time, in the order they came, off that thread.
  for (const char* name : {"file_ops_clipboard_set", "file_ops_clipboard_get", "file_ops_clipboard_clear"})
    r.run_off_main(name, "clipboard");

  r.sync("shell_show_context_menu", [](Call& c) -> Outcome {
    (void)c.req<std::string>("path");
    (void)c.req<int32_t>("x");
    (void)c.req<int32_t>("y");
    return context_menu_answer({{"cancelled", false}});
  });
  r.sync("shell_get_context_menu", [](Call& c) -> Outcome {
    (void)c.req<std::string>("path");
    return context_menu_answer({{"items", json::Value::array()}});
  });
  r.sync("shell_invoke_context_menu_item", [](Call& c) -> Outcome {
    (void)c.req<std::string>("path");
    (void)c.req<uint32_t>("commandId");
    (void)c.opt<std::string>("commandVerb");
    return context_menu_answer({});
  });

  // Naming, renaming and creating items look at the folder the user is in:
  // on the pool, so a folder on a share that stopped answering holds a
  // worker, never the window.
  r.async("file_ops_name_exists", [](Call& c) -> Outcome {
    auto found = name_exists(c.req<std::string>("destDir"), c.req<std::string>("name"));
    if (!found) return fail(bridge::Failure(found.error()));
    return json::Value(*found);
  });
  r.async("file_ops_name_conflict_info", [](Call& c) -> Outcome {
    auto dest = c.req<std::string>("destDir");
    auto name = c.opt<std::string>("name");
    auto source = c.req<std::string>("source");
    auto info = name_conflict_info(dest, name, source);
    if (!info) return fail(bridge::Failure(info.error()));
    return std::move(*info);
  });
  // A folder's record walks all it holds: on the pool, off the window's thread.
  r.async("file_ops_fingerprints", [](Call& c) -> Outcome { return fingerprints(c.req<Paths>("paths")); });
  r.async("file_ops_rename", [](Call& c) -> Outcome {
    auto path = c.req<std::string>("path");
    auto name = c.req<std::string>("newName");
    return answer(rename_item(path, name, c.opt<bool>("replace").value_or(false)));
  });
  r.async("file_ops_create_dir", [](Call& c) -> Outcome {
    auto parent = c.req<std::string>("parent");
    return answer(create_dir(parent, c.req<std::string>("name")));
  });
  r.async("file_ops_create_file", [](Call& c) -> Outcome {
    auto parent = c.req<std::string>("parent");
    return answer(create_file(parent, c.req<std::string>("name")));
  });
  r.async("file_ops_create_shortcuts", [](Call& c) -> Outcome {
    auto sources = c.req<Paths>("sources");
    auto dest = c.req<std::string>("destDir");
    return answer(create_shortcuts(sources, dest, c.opt<std::string>("conflict")));
  });
  r.sync("file_ops_new_templates", [](Call&) -> Outcome { return new_templates(); });


  // The answer is the same as if they ran on the window's thread, but a
  // large archive must not freeze the window, so both run on the pool.
  r.async("archive_compress_zip", [](Call& c) -> Outcome {
    auto paths = c.req<std::vector<std::string>>("paths");
    HeldWork held;  // a quit stops it and waits for it
    return to_json(compress_zip(paths, c.opt<std::string>("destZip")));
  });
  r.async("archive_extract_zip", [](Call& c) -> Outcome {
    auto zip_path = c.req<std::string>("zipPath");
    HeldWork held;  // a quit stops it and waits for it
    return to_json(extract_zip(zip_path, c.opt<std::string>("destDir")));
  });
}

}  // namespace vlr::file_ops
