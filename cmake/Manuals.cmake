# A manual page for each program, made by help2man from the program's own --help and --version,
# so that the page says what the program accepts; tests/manuals checks that it still does.
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
set(TESSLINE_MANUALS_DIR ${PROJECT_BINARY_DIR}/man)

# tessline_manual(TARGET "one-line description" PARSER_SOURCE...): the page, and the test that
# it names the options the parser sources compare arguments with.
function(tessline_manual target description)
  if(NOT HELP2MAN OR NOT GZIP)
    return()
  endif()
  set(page ${TESSLINE_MANUALS_DIR}/${target}.1)
  add_custom_command(
    OUTPUT ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TESSLINE_MANUALS_DIR}
    # No sanitizer report may end up in the page, nor a leak check fail the build.
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
            ${HELP2MAN} --locale=C.UTF-8 --no-info --no-discard-stderr --section=1 --name=${description}
            --include=${PROJECT_SOURCE_DIR}/data/manuals/${target}.h2m --output=${page} $<TARGET_FILE:${target}>
    COMMAND ${GZIP} -9nkf ${page}
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/data/manuals/${target}.h2m
    COMMENT "Writing the manual page of ${target}"
    VERBATIM)
  add_custom_target(${target}-manual ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  list(TRANSFORM ARGN PREPEND ${PROJECT_SOURCE_DIR}/)
  add_test(NAME ${target}-manual-options
           COMMAND ${PROJECT_SOURCE_DIR}/tests/manuals/check-options.sh $<TARGET_FILE:${target}> ${page} ${ARGN})
  set_tests_properties(${target}-manual-options PROPERTIES LABELS unit)
endfunction()

tessline_manual(tessline-host "share this computer's screen or one window with the Tessline viewer"
                src/app/main.cpp src/app/HeadlessOptions.cpp src/app/UpdateCheckCommand.cpp)
tessline_manual(tessline-viewer "reference viewer for the Tessline host"
                tools/viewer/main.cpp tools/viewer/ViewerOptions.cpp)
if(TARGET tessline-relay)
  tessline_manual(tessline-relay "relay between Tessline hosts and viewers for remote access"
                  tools/relay/main.cpp tools/relay/core/RelayOptions.cpp)
endif()
