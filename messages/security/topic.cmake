# The security messages (nonce, key exchange, secure actions, identity set, keys, pass keys) and
# their plain exports; the identity record comes from the status topic below.
qvj_topic(qvj_security
  SOURCES src/secreaders.cpp src/secwriters.cpp src/secexports.cpp
  DEPS qvj_status qvj_pattern platform_base platform_com platform_xml)

corvix_test(qvj_security_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/secmessages_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/secexports_test.cpp
  LIBS qvj_security)
qvj_uses_library(qvj_security_tests)

corvix_fuzz(fuzz_secmessages
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fuzz/secmessages_fuzz.cpp
  LIBS qvj_security
  CORPUS fuzz/secmessages_corpus)
