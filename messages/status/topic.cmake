# Status and device messages of the printer.
qvj_topic(qvj_status
  SOURCES src/statusread.cpp src/statuswords.cpp src/statusxml.cpp src/mediastatus.cpp
          src/joblist.cpp src/wireless.cpp src/identity.cpp src/devices.cpp src/statuscompose.cpp src/devicecontrol.cpp
          src/logs.cpp
          src/exports.cpp
  DEPS qvj_pattern platform_xml platform_com platform_rpc platform_base)

corvix_test(qvj_status_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/statuswords_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/generalstatus_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/mediastatus_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/joblist_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/identity_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/wireless_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/devices_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/statuscompose_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/devicecontrol_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/logs_test.cpp
  LIBS qvj_status qvj_pattern)

# The plain exports, looked up by name in the built library as their callers do.
corvix_test(qvj_exports_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/exports_test.cpp
  LIBS qvj_status qvj_pattern)
qvj_uses_library(qvj_exports_tests)

if(CORVIX_BUILD_BENCH)
  find_package(pugixml REQUIRED)
endif()
corvix_bench(bench_messages
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/messages_bench.cpp
  LIBS qvj_status qvj_pattern pugixml::pugixml)
if(TARGET bench_messages)
  target_compile_definitions(bench_messages PRIVATE
    QVJ_BENCH_DIR="${CMAKE_CURRENT_LIST_DIR}/../bench")
endif()

corvix_fuzz(fuzz_status
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/status_fuzz.cpp
  LIBS qvj_status qvj_pattern
  CORPUS fuzz/status_corpus)
