# Shared build helpers. Every folder globs its own sources, so adding a file needs no edit here.

set(VOLTRIX_WARNINGS -Wall -Wextra)

if(VOLTRIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VOLTRIX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Each test's own environment (a list), so a plain ctest in any build behaves as scripts/test.sh does:
# the sanitizers' suppressions, and no Mesa shader-cache thread, which still runs while the leak
# checker stops the process at exit and then crashes its tracer now and then.
set(VOLTRIX_TEST_ENV "MESA_SHADER_CACHE_DISABLE=true")
if(VOLTRIX_SANITIZE)
  list(APPEND VOLTRIX_TEST_ENV
       "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/lsan.supp:print_suppressions=0")
elseif(VOLTRIX_TSAN)
  list(APPEND VOLTRIX_TEST_ENV
       "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/tsan.supp")
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest)
include(GoogleTest)

# voltrix_library(NAME name [DIR dir] [LIBS ...] [SOURCES ...]): a static library of every .cpp in DIR
# (default: this folder) except a program entry main.cpp.
function(voltrix_library)
  cmake_parse_arguments(V "" "NAME;DIR" "LIBS;SOURCES" ${ARGN})
  if(NOT V_DIR)
    set(V_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB _src CONFIGURE_DEPENDS ${V_DIR}/*.cpp ${V_DIR}/*.c)
  list(FILTER _src EXCLUDE REGEX "/main\\.cpp$")
  list(APPEND _src ${V_SOURCES})
  if(_src)
    add_library(${V_NAME} STATIC ${_src})
    target_include_directories(${V_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_options(${V_NAME} PRIVATE ${VOLTRIX_WARNINGS})
    # The fuzz targets steer by the coverage of the code they call, not only of their own harness.
    if(VOLTRIX_FUZZ)
      target_compile_options(${V_NAME} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    target_link_libraries(${V_NAME} PUBLIC ${V_LIBS})
  else()
    add_library(${V_NAME} INTERFACE)
    target_include_directories(${V_NAME} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${V_NAME} INTERFACE ${V_LIBS})
  endif()
endfunction()

# voltrix_test(NAME name LABEL folder SOURCES ... [LIBS ...] [EXTRA_LABELS ...] [TIMEOUT s] [NOSAN] [SERIAL]
#              [DRAWS])
# One GoogleTest binary; each TEST becomes a ctest test labelled with the folder it tests.
# NOSAN keeps it out of the sanitizer run (e.g. tests that drive the real programs). SERIAL runs its
# tests alone, for tests whose windows need the keyboard focus of the shared display. DRAWS marks a
# binary that draws through Mesa: Mesa's JIT takes a lock inside our draw calls that the thread
# sanitizer never sees released, so its lock-order checks are off there (and on everywhere else).
function(voltrix_test)
  cmake_parse_arguments(V "NOSAN;SERIAL;DRAWS" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;EXTRA_LABELS" ${ARGN})
  if(NOT V_LABEL)
    message(FATAL_ERROR "voltrix_test(${V_NAME}) needs a LABEL naming the folder it tests")
  endif()
  if(NOT V_TIMEOUT)
    set(V_TIMEOUT 120)
  endif()
  if(VOLTRIX_SANITIZE AND V_NOSAN)
    return()
  endif()
  add_executable(${V_NAME} ${V_SOURCES})
  target_compile_options(${V_NAME} PRIVATE ${VOLTRIX_WARNINGS})
  target_link_libraries(${V_NAME} PRIVATE ${V_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${V_NAME} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${V_NAME} PRIVATE VOLTRIX_BINARY_DIR="${CMAKE_BINARY_DIR}"
                             VOLTRIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VOLTRIX_GAME_DIR="${VOLTRIX_GAME_DIR}")
  gtest_discover_tests(${V_NAME} DISCOVERY_MODE PRE_TEST TEST_LIST ${V_NAME}_TESTS
                       PROPERTIES TIMEOUT ${V_TIMEOUT})
  # The discovery's properties cannot carry a list (two labels would become a label and a bogus
  # property), so the labels and the environment are set by a script that ctest runs once the
  # tests are known.
  set(_labels ${V_LABEL} ${V_EXTRA_LABELS})
  set(_env ${VOLTRIX_TEST_ENV})
  if(V_DRAWS)
    list(TRANSFORM _env REPLACE "^(TSAN_OPTIONS=.*)$" "\\1 detect_deadlocks=0")
  endif()
  set(_script "${CMAKE_CURRENT_BINARY_DIR}/${V_NAME}_labels.cmake")
  set(_serial "")
  if(V_SERIAL)
    set(_serial " RUN_SERIAL TRUE")
  endif()
  file(WRITE "${_script}"
       "if(${V_NAME}_TESTS)\n  set_tests_properties(\${${V_NAME}_TESTS} PROPERTIES LABELS \"${_labels}\"${_serial}\n    ENVIRONMENT \"${_env}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_script}")
endfunction()

# voltrix_fuzz(NAME name LABEL folder SOURCES ... [LIBS ...]): a libFuzzer target, built only with
# VOLTRIX_FUZZ (clang). Each also runs briefly under ctest, bounded in runs and time, from the seeds in
# tests/fuzz/corpus/<name>; what it finds goes to a fresh folder in the build, never to the seeds.
function(voltrix_fuzz)
  cmake_parse_arguments(V "" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT VOLTRIX_FUZZ)
    return()
  endif()
  add_executable(${V_NAME} ${V_SOURCES})
  target_compile_options(${V_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${V_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${V_NAME} PRIVATE ${V_LIBS})
  target_include_directories(${V_NAME} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${V_NAME} PRIVATE VOLTRIX_GAME_DIR="${VOLTRIX_GAME_DIR}")
  set(_seeds "${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${V_NAME}")
  if(NOT IS_DIRECTORY "${_seeds}")
    message(FATAL_ERROR "voltrix_fuzz(${V_NAME}) needs seeds in ${_seeds}")
  endif()
  add_test(NAME fuzz.${V_NAME}
           COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${V_NAME}> -DFOUND=${CMAKE_CURRENT_BINARY_DIR}/${V_NAME}.found
                   -DSEEDS=${_seeds} -P ${CMAKE_SOURCE_DIR}/cmake/RunFuzz.cmake)
  set_tests_properties(fuzz.${V_NAME} PROPERTIES LABELS "${V_LABEL};fuzz" TIMEOUT 120)
  if(VOLTRIX_TEST_ENV)
    set_tests_properties(fuzz.${V_NAME} PROPERTIES ENVIRONMENT "${VOLTRIX_TEST_ENV}")
  endif()
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
macro(voltrix_add_subfolders)
  file(GLOB _subs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _subs)
  foreach(_s ${_subs})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_s} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_s}/CMakeLists.txt)
      add_subdirectory(${_s})
    endif()
  endforeach()
endmacro()

# voltrix_program(NAME name DIR output-dir SOURCES ... LIBS ...): one of the shipped programs.
function(voltrix_program)
  cmake_parse_arguments(V "" "NAME;DIR" "SOURCES;LIBS" ${ARGN})
  add_executable(${V_NAME} ${V_SOURCES})
  target_compile_options(${V_NAME} PRIVATE ${VOLTRIX_WARNINGS})
  target_include_directories(${V_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${V_NAME} PRIVATE ${V_LIBS})
  set_target_properties(${V_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${V_DIR})
endfunction()
