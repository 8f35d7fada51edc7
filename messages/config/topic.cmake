# The printer configuration: the stored record, its reader (UTF-16 and the plain 8-bit export)
# and its writer, with the dotted IPv4 conversions they use, and the application printer list
# that its parser reads.
qvj_topic(qvj_config
  SOURCES src/configinet.cpp src/configreader.cpp src/configwriter.cpp src/printerlist.cpp
  DEPS qvj_pattern platform_xml platform_com platform_base)

corvix_test(qvj_config_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/config_record_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/config_reader_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/config_writer_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/printerlist_test.cpp
  LIBS qvj_config)

corvix_fuzz(fuzz_config
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/config_fuzz.cpp
  LIBS qvj_config
  CORPUS fuzz/config_corpus)

# The plain export, looked up by name in the built library.
corvix_test(qvj_config_export_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/config_export_test.cpp
  LIBS qvj_config)
qvj_uses_library(qvj_config_export_tests)
