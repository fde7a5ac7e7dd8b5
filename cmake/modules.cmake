# One static library per folder of src/, named vlr_<folder>, linked to the
# modules it declares after USES (and to nothing else of ours). Modules are
# declared bottom-up in src/modules.cmake: a module may only use one declared
# before it, so the graph cannot hold a cycle. scripts/check_module_graph.py
# reads the same declarations and checks every #include against them.
#
#   vlr_module(<name> [USES <module>...] [EXCLUDE <file>...] [NO_LIBRARY])
#
# EXCLUDE: files of the folder that another target builds (app/main.cpp).
# NO_LIBRARY: the folder is built by its own CMakeLists.txt (the shell); only
# what it uses is declared here.
#
# The first module declared (core) builds the precompiled header; every other
# module reuses it, and each is compiled by folder (cmake/unity.cmake).
function(vlr_module name)
  cmake_parse_arguments(M "NO_LIBRARY" "" "USES;EXCLUDE" ${ARGN})
  get_property(declared GLOBAL PROPERTY VLR_MODULES)
  if(name IN_LIST declared)
    message(FATAL_ERROR "module ${name} is declared twice")
  endif()
  set(deps "")
  foreach(dep ${M_USES})
    if(NOT dep IN_LIST declared)
      message(FATAL_ERROR "module ${name} uses ${dep}, which is not declared before it "
        "(declare modules bottom-up; see docs/architecture.md)")
    endif()
    if(TARGET vlr_${dep})
      list(APPEND deps vlr_${dep})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VLR_MODULES ${name})
  if(M_NO_LIBRARY)
    set_property(GLOBAL PROPERTY VLR_MODULE_DEPS_${name} ${deps})
    return()
  endif()

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  foreach(excluded ${M_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "/src/${name}/${excluded}$")
  endforeach()
  add_library(vlr_${name} STATIC ${sources})
  target_link_libraries(vlr_${name} PUBLIC vlr_base ${deps})
  if(declared)
    list(GET declared 0 first)
    target_precompile_headers(vlr_${name} REUSE_FROM vlr_${first})
  else()
    # The JSON library is the heaviest header every file includes.
    target_precompile_headers(vlr_${name} PUBLIC <nlohmann/json.hpp> <string> <vector> <functional>)
  endif()
  vlr_unity_by_folder(vlr_${name})
  set_property(GLOBAL APPEND PROPERTY VLR_MODULE_LIBRARIES vlr_${name})
endfunction()
