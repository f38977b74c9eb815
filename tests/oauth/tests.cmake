morvell_test(test_oauth MAIN oauth/test_oauth.cpp SOURCES support/fake_http_server.cpp LIBS app_core)
morvell_test(test_oauth_browser MAIN oauth/test_oauth_browser.cpp SOURCES support/fake_http_server.cpp LIBS app_core)
