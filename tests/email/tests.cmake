morvell_test(test_normalize MAIN email/test_normalize.cpp LIBS morvell_email)
# The REST sources against fake Gmail and Graph servers speaking their wire format.
morvell_test(test_gmail MAIN email/test_gmail.cpp LIBS morvell_test_support)
morvell_test(test_outlook MAIN email/test_outlook.cpp LIBS morvell_test_support)
include(email/imap/tests.cmake)
