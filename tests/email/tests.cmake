morvell_test(test_normalize MAIN email/test_normalize.cpp LIBS app_core)
include(email/imap.cmake)
include(email/rest.cmake)
