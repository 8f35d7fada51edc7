# The media catalogue (owned by the library), its reader and the writer of its cards.
qvj_topic(qvj_media
  SOURCES src/mediareader.cpp src/mediawriter.cpp
  DEPS qvj_config qvj_pattern platform_xml platform_com platform_base)

corvix_test(qvj_media_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/media_test.cpp
  LIBS qvj_media)
