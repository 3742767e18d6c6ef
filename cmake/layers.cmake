# The core in layers: one static library per folder of src/, each linking
# (and including) only the layers below it. An include that reaches upwards
# is refused when the tree is configured and again by every build
# (cmake/check_layer.cmake), so the graph stays as drawn here:
#
#   util
#   platform            the interfaces every backend fills
#   platform/linux      the Linux backend         (platform, util), in rooms:
#     base              /proc parsing, descriptors, bus handles
#     band              the per-thread band, budgets, cgroups, systemd, journal
#     desktop           the workspace: X11, i3/sway, KWin, GNOME, desktop entries
#     power             power-supply parsing, the sysfs power source
#     energy            energy meters and their attribution to processes
#     display           backlight, brightness through logind
#     media             audio streams, inhibitors, the camera
#     procs             the process source (the table and the band's calls)
#   platform/dictionary the keyed shapes of the first system, translated (platform)
#   platform/sim        the simulated laptop      (platform/dictionary, …)
#   backends            the choice between them   (platform/linux, platform/sim)
#   startup             run-wide values           (platform, util)
#   power               power readings            (platform, util)
#   procs               the process table         (startup, platform, util)
#   energy              energy and its attribution (procs, …)
#   governor            Eco Mode, Match Charger   (power, energy, procs, …)
#   display             brightness                (startup, procs, power, …)
#   history             the power history's file  (platform, util)
#   app                 the controller and the commands (all of the above but the backends)
#   host                the hosts of the application (app, history, platform/linux, …)
#   host/qt             the tray (headers of host and below; compiled into the
#                       tray module, not linked into the core)
#
# Sources are found by folder: a new file joins its layer's library without
# editing this list. A layer folder's sub-folders belong to it unless they
# are layers of their own.

include(${CMAKE_CURRENT_LIST_DIR}/check_layer.cmake)

set(WW_LAYERS "")        # the names, lowest first
set(WW_LAYER_FOLDERS "") # every layer's folder below src/

macro(ww_declare_layer name folder)
  list(APPEND WW_LAYERS ${name})
  list(APPEND WW_LAYER_FOLDERS ${folder})
  set(WW_LAYER_${name}_FOLDER ${folder})
  set(WW_LAYER_${name}_DEPS ${ARGN})
endmacro()

ww_declare_layer(util util)
ww_declare_layer(platform platform util)
# The Linux backend's rooms: every room may use base, the process source
# the band; the backend's root (the platform, the settings store, autostart)
# puts them together.
ww_declare_layer(linux_base platform/linux/base platform)
ww_declare_layer(linux_band platform/linux/band linux_base)
ww_declare_layer(linux_desktop platform/linux/desktop linux_base)
ww_declare_layer(linux_power platform/linux/power linux_base)
ww_declare_layer(linux_energy platform/linux/energy linux_base)
ww_declare_layer(linux_display platform/linux/display linux_base)
ww_declare_layer(linux_media platform/linux/media linux_base)
ww_declare_layer(linux_procs platform/linux/procs linux_band)
ww_declare_layer(platform_linux platform/linux linux_band linux_desktop linux_power linux_energy
                 linux_display linux_media linux_procs)
# The keyed battery dictionaries, energy reports, background-state call and
# texts of the system the program was first written for, translated into the
# platform's types; the simulated laptop speaks them, as that system's
# backend will.
ww_declare_layer(dictionary platform/dictionary platform)
ww_declare_layer(platform_sim platform/sim dictionary)
ww_declare_layer(backends backends platform_linux platform_sim)
ww_declare_layer(startup startup platform)
ww_declare_layer(power power platform)
ww_declare_layer(procs procs startup)
ww_declare_layer(energy energy procs)
ww_declare_layer(governor governor power energy)
ww_declare_layer(display display procs power)
ww_declare_layer(history history platform)
ww_declare_layer(app app governor display history)
ww_declare_layer(host host app platform_linux)
# The tray: compiled on its own (CMakeLists.txt), checked here.
ww_declare_layer(qt host/qt host)
set(WW_LAYER_UNLINKED qt)
# The executable's entry point sits above every layer.
set(WW_LAYER_EXCLUDE ${PROJECT_SOURCE_DIR}/src/app/main.cpp)

# The layers one lies on, itself excluded, directly or through others.
function(ww_layer_closure name out)
  set(seen "")
  set(todo ${WW_LAYER_${name}_DEPS})
  while(todo)
    list(POP_FRONT todo dep)
    if(NOT dep IN_LIST seen)
      list(APPEND seen ${dep})
      list(APPEND todo ${WW_LAYER_${dep}_DEPS})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The sources and headers of a layer's folder and of its sub-folders that
# are no layers of their own.
function(ww_layer_files name sources_out headers_out)
  set(folder ${WW_LAYER_${name}_FOLDER})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
  set(sources "")
  set(headers "")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${file})
    ww_layer_of_include("${rel}" "${WW_LAYER_FOLDERS}" owner)
    if(owner STREQUAL folder AND NOT file IN_LIST WW_LAYER_EXCLUDE)
      if(file MATCHES "\\.cpp$")
        list(APPEND sources ${file})
      else()
        list(APPEND headers ${file})
      endif()
    endif()
  endforeach()
  set(${sources_out} ${sources} PARENT_SCOPE)
  set(${headers_out} ${headers} PARENT_SCOPE)
endfunction()

# The folders a layer may include: its own and those of the layers below.
function(ww_layer_allowed name out)
  ww_layer_closure(${name} below)
  set(allowed ${WW_LAYER_${name}_FOLDER})
  foreach(dep IN LISTS below)
    list(APPEND allowed ${WW_LAYER_${dep}_FOLDER})
  endforeach()
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()

# Checks a set of files against a layer's allowed folders now and at every
# build; `target` depends on the build-time check.
function(ww_guard_layer name target files allowed)
  ww_check_layer_includes(${name} "${files}" "${allowed}" "${WW_LAYER_FOLDERS}")
  list(JOIN files "|" files_line)
  list(JOIN allowed "|" allowed_line)
  list(JOIN WW_LAYER_FOLDERS "|" all_line)
  set(list_file ${PROJECT_BINARY_DIR}/layers/${name}.list)
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${files_line}\n${allowed_line}\n${all_line}\n")
  set(stamp ${PROJECT_BINARY_DIR}/layers/${name}.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DWW_LAYER=${name} -DWW_LAYER_LIST=${list_file}
            -DWW_LAYER_STAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
    DEPENDS ${files} ${list_file} ${PROJECT_SOURCE_DIR}/cmake/check_layer.cmake
    COMMENT "Checking the includes of the ${name} layer" VERBATIM)
  add_custom_target(ww_${name}_layer_check DEPENDS ${stamp})
  add_dependencies(${target} ww_${name}_layer_check)
endfunction()

set(WW_LAYER_TARGETS "")
foreach(name IN LISTS WW_LAYERS)
  if(name IN_LIST WW_LAYER_UNLINKED)
    continue()
  endif()
  ww_layer_files(${name} sources headers)
  set(target ww_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${target} ${scope} WW_VERSION="${PROJECT_VERSION}")
  foreach(dep IN LISTS WW_LAYER_${name}_DEPS)
    target_link_libraries(${target} ${scope} ww_${dep})
  endforeach()
  ww_layer_allowed(${name} allowed)
  ww_guard_layer(${name} ${target} "${sources};${headers}" "${allowed}")
  if(sources)
    list(APPEND WW_LAYER_TARGETS ${target})
  endif()
  list(APPEND WW_SOURCES ${sources})
endforeach()

# Links a layer to outside libraries (PUBLIC, or INTERFACE for a layer
# without sources yet).
function(ww_layer_link name)
  get_target_property(type ww_${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(ww_${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(ww_${name} PUBLIC ${ARGN})
  endif()
endfunction()

# Gives a layer an outside library's headers (and compile options) without
# linking it.
function(ww_layer_headers name)
  get_target_property(type ww_${name} TYPE)
  set(scope PUBLIC)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  foreach(pkg IN LISTS ARGN)
    target_include_directories(ww_${name} SYSTEM ${scope}
      $<TARGET_PROPERTY:${pkg},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(ww_${name} ${scope} $<TARGET_PROPERTY:${pkg},INTERFACE_COMPILE_OPTIONS>)
  endforeach()
endfunction()
