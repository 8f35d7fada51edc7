# The printer's capabilities: the record with its caller-owned lists, the reader and the
# set-capabilities writer.
qvj_topic(qvj_caps
  SOURCES src/capsreader.cpp src/capswriter.cpp
  DEPS qvj_config qvj_status qvj_pattern platform_xml platform_com platform_base)

corvix_test(qvj_caps_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/caps_test.cpp
  LIBS qvj_caps)

# Every reader of this area's capabilities, media and list messages, and the settings reader.
corvix_fuzz(fuzz_caps
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/caps_fuzz.cpp
  LIBS qvj_caps qvj_media qvj_lists qvj_ddm
  CORPUS fuzz/caps_corpus)
