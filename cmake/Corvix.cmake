# Shared helpers for every module's CMakeLists.txt.

# corvix_deliverable(<target> <file name>): give a library or program the file name the
# system knows it by ("CorvixQVJ.dll" is an ELF shared object, "KWXNotify.exe" an ELF program).
function(corvix_deliverable target file_name)
  get_filename_component(stem "${file_name}" NAME_WLE)
  get_filename_component(ext "${file_name}" LAST_EXT)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${stem}" PREFIX "" SUFFIX "${ext}")
endfunction()

# corvix_closed_library(<target>): every symbol of a shared library resolved when it links, except
# under the sanitizers, whose runtime clang leaves to the executable.
function(corvix_closed_library target)
  if(NOT CORVIX_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# corvix_test(<name> SOURCES ... [LIBS ...] [ENV ...]): a GoogleTest program whose cases CTest
# lists one by one. ENV entries are VAR=value pairs set for every case.
function(corvix_test name)
  if(NOT CORVIX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The environment goes through env(1) as the program's launcher: a list in the ENVIRONMENT
  # property does not survive test discovery.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/env;CORVIX_SOURCE_DIR=${CMAKE_SOURCE_DIR};CORVIX_BIN_DIR=${CMAKE_BINARY_DIR}/bin;${T_ENV}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
endfunction()

# corvix_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program (not run by the tests).
function(corvix_bench name)
  if(NOT CORVIX_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# corvix_fuzz(<name> SOURCES ... [LIBS ...] [CORPUS dir] [MAX_LEN bytes]): a libFuzzer target,
# built only in the fuzz preset. The fuzz run of the tests gives each target a short run over its
# seed corpus, with inputs up to MAX_LEN bytes (1 MiB when not given: nesting and length matter
# to most parsers).
function(corvix_fuzz name)
  if(NOT CORVIX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(NOT F_MAX_LEN)
    set(F_MAX_LEN 1048576)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${name})
  # One line per target: name=corpus=max_len.
  if(F_CORPUS)
    set_property(GLOBAL APPEND PROPERTY CORVIX_FUZZ_TARGETS
      "${name}=${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS}=${F_MAX_LEN}")
  else()
    set_property(GLOBAL APPEND PROPERTY CORVIX_FUZZ_TARGETS "${name}==${F_MAX_LEN}")
  endif()
endfunction()

if(CORVIX_FUZZ)
  add_custom_target(fuzzers)
  # Coverage feedback from every library a target reaches, not only from its own sources: the
  # modules are added after this file, so each of their targets is instrumented.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Written at the end of configuration: the list of fuzz targets and their seed corpora.
function(corvix_write_fuzz_list)
  get_property(targets GLOBAL PROPERTY CORVIX_FUZZ_TARGETS)
  string(REPLACE ";" "\n" text "${targets}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL corvix_write_fuzz_list)
