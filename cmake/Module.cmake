# One module = one folder of sources. Every *.cpp in the folder, except *Test.cpp, goes into the
# static library tessline_<name>; every *Test.cpp goes into the test program tessline_<name>_tests,
# whose GoogleTest cases CTest discovers; the fixtures they share live in tests/unit. New files
# need no edit here (the globs are re-checked at each build).
function(tessline_module name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*Test.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(sources)
    add_library(tessline_${name} STATIC ${sources})
    target_include_directories(tessline_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tessline_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(tessline_${name} INTERFACE)
    target_include_directories(tessline_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tessline_${name} INTERFACE ${ARG_DEPS})
  endif()
  if(tests)
    add_executable(tessline_${name}_tests ${tests})
    target_link_libraries(tessline_${name}_tests PRIVATE tessline_${name} ${ARG_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    # Fixtures shared by the test programs live with the tests, out of the sources.
    target_include_directories(tessline_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/unit)
    gtest_discover_tests(tessline_${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  endif()
endfunction()
