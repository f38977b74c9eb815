morvell_test(test_normalize MAIN email/test_normalize.cpp LIBS app_core)
include(email/imap.cmake OPTIONAL)
include(email/rest.cmake OPTIONAL)
