morvell_test(test_http MAIN email/test_http.cpp SOURCES support/fake_http_server.cpp LIBS app_core)
morvell_test(test_gmail MAIN email/test_gmail.cpp SOURCES support/fake_http_server.cpp LIBS app_core)
morvell_test(test_outlook MAIN email/test_outlook.cpp SOURCES support/fake_http_server.cpp LIBS app_core)
