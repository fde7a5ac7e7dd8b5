# The native module graph, declared once, bottom-up: each folder of src/ is a
# module, and a module may include the headers of (and link to) only the
# modules listed after its USES. Floors, owners and the way a command flows:
# docs/architecture.md. Checked by `ctest -R module_graph`.

# Foundations.
vlr_module(core)
vlr_module(platform USES core)
vlr_module(bridge USES core)
vlr_module(palette USES core)

# Stores and the file system.
vlr_module(settings USES core bridge palette platform)
vlr_module(file_ops USES core bridge platform)
vlr_module(navigator USES core bridge platform)
vlr_module(folder_view USES core bridge platform)
vlr_module(shell_icons USES core bridge navigator platform)
vlr_module(favorites USES core bridge)
vlr_module(work_groups USES core bridge platform)
vlr_module(open_with USES core bridge navigator platform settings)
vlr_module(providers USES core bridge platform settings)
vlr_module(projects USES core bridge file_ops platform settings work_groups)
vlr_module(discovery USES core bridge platform settings)
vlr_module(voice USES core bridge settings)

# Packs and their companion services: the pack host (manifests, registry),
# the services packs run, then the managing of packs above both.
vlr_module(extension_host USES core bridge platform settings)
vlr_module(managed_dependency USES core bridge extension_host platform providers settings)
vlr_module(pack_manager USES core bridge extension_host managed_dependency platform)
vlr_module(tool_runtime USES core bridge extension_host managed_dependency)
vlr_module(knowledge_service USES core bridge managed_dependency platform settings)
vlr_module(app_update USES core bridge managed_dependency)
vlr_module(deps_probe USES core bridge managed_dependency open_with platform providers)
vlr_module(ai USES core bridge open_with platform projects settings)

# The desktop shell (src/shell/CMakeLists.txt) and the application on top.
vlr_module(shell NO_LIBRARY USES core bridge knowledge_service platform)
vlr_module(app EXCLUDE main.cpp
  USES core bridge platform settings app_update open_with providers extension_host managed_dependency
       pack_manager file_ops deps_probe navigator favorites folder_view shell_icons work_groups projects
       discovery voice ai knowledge_service tool_runtime shell)
