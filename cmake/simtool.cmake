# wattwarden-sim: the controller over a scenario of the simulated laptop in
# virtual time, with a trace and the figures of its control (tools/sim/,
# scenarios/). A developer's instrument: built with the project, never
# installed. It reads scenario files with toml++.
option(WW_SIM_TOOL "Build the scenario runner wattwarden-sim (needs toml++)" ON)
if(WW_SIM_TOOL)
  find_package(tomlplusplus 3 REQUIRED)
  file(GLOB WW_SIM_TOOL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/sim/*.cpp)
  list(FILTER WW_SIM_TOOL_SOURCES EXCLUDE REGEX ".*/tools/sim/main\\.cpp$")
  add_library(wattwarden_simtool STATIC ${WW_SIM_TOOL_SOURCES})
  target_include_directories(wattwarden_simtool PUBLIC ${PROJECT_SOURCE_DIR}/tools)
  target_link_libraries(wattwarden_simtool PUBLIC wattwarden_core tomlplusplus::tomlplusplus)
  add_executable(wattwarden-sim tools/sim/main.cpp)
  target_link_libraries(wattwarden-sim PRIVATE wattwarden_simtool)

  # Its tests join the test binary.
  if(TARGET wattwarden_tests)
    file(GLOB WW_SIM_TOOL_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/simtool/*_test.cpp)
    target_sources(wattwarden_tests PRIVATE ${WW_SIM_TOOL_TESTS})
    target_link_libraries(wattwarden_tests PRIVATE wattwarden_simtool)
    target_compile_definitions(wattwarden_tests PRIVATE
      WW_SCENARIOS="${PROJECT_SOURCE_DIR}/scenarios"
      WW_SIM_BINARY="$<TARGET_FILE:wattwarden-sim>")
    add_dependencies(wattwarden_tests wattwarden-sim)
  endif()

  # The power history's JSON and CSV, parsed by Python over six hours the
  # tool records, agree and are documented in the README.
  if(BUILD_TESTING)
    add_test(NAME history_output
             COMMAND sh ${PROJECT_SOURCE_DIR}/tests/docs/history_output_check.sh
                     $<TARGET_FILE:wattwarden> $<TARGET_FILE:wattwarden-sim>
                     ${PROJECT_SOURCE_DIR}/scenarios/history/evening_at_the_desk.toml
                     ${PROJECT_SOURCE_DIR}/README.md)
    set_tests_properties(history_output PROPERTIES LABELS docs SKIP_RETURN_CODE 77 TIMEOUT 60)
  endif()
endif()
