morvell_test(test_http MAIN email/test_http.cpp SOURCES support/fake_http_server.cpp LIBS app_core)
