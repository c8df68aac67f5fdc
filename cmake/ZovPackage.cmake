# zov_add_packages(): add_subdirectory for every direct child directory that
# holds a CMakeLists.txt, in name order, so a new package needs no edit here.
function(zov_add_packages)
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# zov_package(<area> <pkg> SOURCES ... [DEPS ...] [TESTS ...] [TEST_DEPS ...])
#
# Declares the static library zov_<area>_<pkg> from SOURCES, linking DEPS
# publicly, and (when tests are on) one GoogleTest binary from TESTS whose
# cases are registered with the prefix "<area>/<pkg>/".
function(zov_package area pkg)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;TESTS;TEST_DEPS" ${ARGN})
  set(lib zov_${area}_${pkg})
  string(REPLACE "/" "_" lib "${lib}")
  add_library(${lib} STATIC ${ARG_SOURCES})
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${lib} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  target_link_libraries(${lib} PUBLIC ${ARG_DEPS})
  if(ZOV_BUILD_TESTS AND ARG_TESTS)
    set(test ${lib}_test)
    add_executable(${test} ${ARG_TESTS})
    target_compile_options(${test} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
    target_link_libraries(${test} PRIVATE ${lib} ${ARG_TEST_DEPS} zov_core_testutil GTest::gmock GTest::gtest_main)
    target_compile_definitions(${test} PRIVATE
      ZOV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZOV_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${test}
      TEST_PREFIX "${area}/${pkg}/"
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# zov_glob_package(<area> <pkg> [DEPS ...] [TEST_DEPS ...])
#
# zov_package over every .cpp of the calling directory: *_test.cpp files are
# the tests, the rest the library, so a new file needs no edit.
function(zov_glob_package area pkg)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  zov_package(${area} ${pkg} SOURCES ${sources} DEPS ${ARG_DEPS} TESTS ${tests} TEST_DEPS ${ARG_TEST_DEPS})
endfunction()
