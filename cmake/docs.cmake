# The manual page and the shell completions: the page is rendered from its
# scdoc source (packaging/wattwarden.1.scd) at build time and compressed;
# both are installed, and tested with ctest.
#
# The build also runs this file as a script (cmake -P) to render the page:
# that part is at the top.

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DSCDOC=... -DGZIP=... -DSOURCE=page.scd -DOUTPUT=page.1.gz -P docs.cmake
  #
  # The page's date is SOURCE_DATE_EPOCH when the build has one (a Debian
  # package build does), otherwise the source's own time, so a rebuild of
  # the same source gives the same bytes; gzip -n leaves name and time out.
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    file(TIMESTAMP "${SOURCE}" epoch "%s" UTC)
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  endif()
  string(REGEX REPLACE "\\.gz$" "" roff "${OUTPUT}")
  execute_process(COMMAND "${SCDOC}" INPUT_FILE "${SOURCE}" OUTPUT_FILE "${roff}.tmp"
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    file(REMOVE "${roff}.tmp")
    message(FATAL_ERROR "scdoc cannot render ${SOURCE}:\n${errors}")
  endif()
  file(RENAME "${roff}.tmp" "${roff}")
  execute_process(COMMAND "${GZIP}" -9 -n -c "${roff}" OUTPUT_FILE "${OUTPUT}.tmp"
                  RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}.tmp")
    message(FATAL_ERROR "gzip failed on ${roff}:\n${errors}")
  endif()
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

option(WW_MAN "Build and install the manual page (needs scdoc)" ON)
set(WW_MAN_SOURCE ${PROJECT_SOURCE_DIR}/packaging/wattwarden.1.scd)
set(WW_MAN_PAGE ${PROJECT_BINARY_DIR}/man/wattwarden.1.gz)
if(WW_MAN)
  find_program(WW_SCDOC scdoc)
  if(NOT WW_SCDOC)
    message(FATAL_ERROR "The manual page needs scdoc, which was not found: install the package "
                        "scdoc (apt-get install scdoc), or configure with -DWW_MAN=OFF to build "
                        "without the page.")
  endif()
  find_program(WW_GZIP gzip REQUIRED)
  add_custom_command(
    OUTPUT ${WW_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -DSCDOC=${WW_SCDOC} -DGZIP=${WW_GZIP} -DSOURCE=${WW_MAN_SOURCE}
            -DOUTPUT=${WW_MAN_PAGE} -P ${CMAKE_CURRENT_LIST_FILE}
    DEPENDS ${WW_MAN_SOURCE} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Rendering the manual page wattwarden.1"
    VERBATIM)
  add_custom_target(wattwarden_man ALL DEPENDS ${WW_MAN_PAGE})
  install(FILES ${WW_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Where each shell looks for the completions its packages ship.
set(WW_COMPLETIONS ${PROJECT_SOURCE_DIR}/packaging/completions)
install(FILES ${WW_COMPLETIONS}/wattwarden
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${WW_COMPLETIONS}/_wattwarden
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${WW_COMPLETIONS}/wattwarden.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The tests: the page formats without a warning; every option the program
# knows is in the page and in each completion; each shell's completion
# answers as it should (skipped, status 77, where that shell is missing).
if(BUILD_TESTING)
  set(checks ${PROJECT_SOURCE_DIR}/tests/docs)
  if(WW_MAN)
    add_test(NAME man_page COMMAND sh ${checks}/man_check.sh ${WW_MAN_PAGE})
  endif()
  add_test(NAME docs_options
           COMMAND sh ${checks}/options_check.sh $<TARGET_FILE:wattwarden> ${WW_MAN_SOURCE}
                   ${WW_COMPLETIONS}/wattwarden ${WW_COMPLETIONS}/_wattwarden
                   ${WW_COMPLETIONS}/wattwarden.fish)
  add_test(NAME bash_completion
           COMMAND sh ${checks}/bash_completion_check.sh ${WW_COMPLETIONS}/wattwarden
                   $<TARGET_FILE:wattwarden>)
  add_test(NAME zsh_completion
           COMMAND sh ${checks}/zsh_completion_check.sh ${WW_COMPLETIONS}/_wattwarden
                   $<TARGET_FILE:wattwarden>)
  add_test(NAME fish_completion
           COMMAND sh ${checks}/fish_completion_check.sh ${WW_COMPLETIONS}/wattwarden.fish
                   $<TARGET_FILE:wattwarden>)
  set(tests docs_options bash_completion zsh_completion fish_completion)
  if(WW_MAN)
    list(APPEND tests man_page)
  endif()
  set_tests_properties(${tests} PROPERTIES LABELS docs SKIP_RETURN_CODE 77 TIMEOUT 60)
endif()
