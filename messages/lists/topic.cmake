# The allowed-card list.
qvj_topic(qvj_lists
  SOURCES src/cardfilter.cpp
  DEPS qvj_pattern platform_xml platform_com platform_base)

corvix_test(qvj_lists_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/cardfilter_test.cpp
  LIBS qvj_lists)
