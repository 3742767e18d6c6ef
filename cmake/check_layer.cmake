# Refuses an include that reaches above its layer. Used at configure time
# (include()d, ww_check_layer_includes) and at build time (cmake -P with
# -DWW_LAYER=<name> -DWW_LAYER_LIST=<file>), so that an include added to a
# file that is already part of the build is refused by the next build.
#
# The list file holds three lines: the layer's sources and headers, the
# folders it may include (its own and those of the layers below it), and
# every layer's folder, each a CMake list.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# The layer folder an include path lies in: the longest folder of `all` that
# is the include's directory or one of its parents; empty when none is.
function(ww_layer_of_include include all out)
  get_filename_component(dir "${include}" DIRECTORY)
  set(best "")
  set(best_len 0)
  foreach(folder IN LISTS all)
    string(LENGTH "${folder}" len)
    if(dir STREQUAL folder OR dir MATCHES "^${folder}/")
      if(len GREATER best_len)
        set(best "${folder}")
        set(best_len ${len})
      endif()
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

function(ww_check_layer_includes layer files allowed all)
  set(refused "")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" include "${line}")
      ww_layer_of_include("${include}" "${all}" folder)
      if(folder AND NOT folder IN_LIST allowed)
        string(APPEND refused "\n  ${file}: #include \"${include}\" (layer ${folder})")
      endif()
    endforeach()
  endforeach()
  if(refused)
    list(JOIN allowed ", " allowed_text)
    message(FATAL_ERROR
      "The ${layer} layer may include only ${allowed_text}; refused:${refused}\n"
      "A layer includes only what lies below it (cmake/layers.cmake).")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND WW_LAYER)
  file(STRINGS "${WW_LAYER_LIST}" list_lines)
  list(GET list_lines 0 files)
  list(GET list_lines 1 allowed)
  list(GET list_lines 2 all)
  string(REPLACE "|" ";" files "${files}")
  string(REPLACE "|" ";" allowed "${allowed}")
  string(REPLACE "|" ";" all "${all}")
  ww_check_layer_includes("${WW_LAYER}" "${files}" "${allowed}" "${all}")
  file(TOUCH "${WW_LAYER_STAMP}")
endif()
