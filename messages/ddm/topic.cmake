# The driver settings file editor (magnetic-encoding choices, print side, encoder
# identification).
qvj_topic(qvj_ddm
  SOURCES src/ddmparser.cpp
  DEPS qvj_pattern platform_xml platform_com platform_base)

corvix_test(qvj_ddm_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/ddm_test.cpp
  LIBS qvj_ddm)
