morvell_test(test_http MAIN net/test_http.cpp LIBS morvell_test_support)
