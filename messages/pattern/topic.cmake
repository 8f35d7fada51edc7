# The message object pattern and the value readers that every message class builds on.
qvj_topic(qvj_pattern
  SOURCES src/numbers.cpp src/pattern.cpp src/builder.cpp src/valuereaders.cpp
  DEPS platform_xml platform_com platform_base)

corvix_test(qvj_pattern_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/numbers_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/pattern_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/valuereaders_test.cpp
  LIBS qvj_pattern)
