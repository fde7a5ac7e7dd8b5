# Fails when the executable EXE exports symbols of its own (names in the vlr
# namespace, or main): the window's executable is linked without
# --export-dynamic, so that the loader maps no table of its 3,500 names.
# Usage: cmake -DEXE=path/to/velloran -P check_exports.cmake
execute_process(COMMAND nm -D --defined-only -C "${EXE}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm could not read ${EXE}: ${err}")
endif()
string(REGEX MATCHALL "[^\n]*( vlr::| main\n)[^\n]*" own "${out}\n")
list(LENGTH own count)
if(count GREATER 0)
  list(SUBLIST own 0 5 first)
  string(REPLACE ";" "\n" first "${first}")
  message(FATAL_ERROR "${EXE} exports ${count} symbols of its own, such as:\n${first}")
endif()
message(STATUS "${EXE} exports no symbols of its own")
