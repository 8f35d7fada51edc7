# The job road: job composer and job XML, job-stream chunks with payload encryption, the
# calibration-table job file and the job-stream reader.
qvj_topic(qvj_jobstream
  SOURCES
    src/jobslots.cpp
    src/jobchunks.cpp
    src/jobxml.cpp
    src/jobstream.cpp
    src/jobparser.cpp
  DEPS qvj_pattern platform_base platform_com platform_xml platform_rpc common_crypto)

corvix_test(qvj_jobstream_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/jobchunks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/jobxml_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/jobparser_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests/jobroundtrip_test.cpp
  LIBS qvj_jobstream)

corvix_bench(bench_jobstream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/jobstream_bench.cpp
  LIBS qvj_jobstream)

corvix_fuzz(fuzz_jobstream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/jobstream_fuzz.cpp
  LIBS qvj_jobstream
  CORPUS fuzz/jobstream_corpus)
