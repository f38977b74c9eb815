morvell_test(test_http MAIN email/test_http.cpp LIBS morvell_test_support)
morvell_test(test_gmail MAIN email/test_gmail.cpp LIBS morvell_test_support)
morvell_test(test_outlook MAIN email/test_outlook.cpp LIBS morvell_test_support)
