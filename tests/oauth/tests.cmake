morvell_test(test_oauth MAIN oauth/test_oauth.cpp SOURCES support/fake_http_server.cpp LIBS app_core)
morvell_test(test_oauth_browser MAIN oauth/test_oauth_browser.cpp SOURCES support/fake_http_server.cpp LIBS app_core)
# Everything a sign-in and an IMAP sync leave under the home folder, scanned for secrets.
morvell_test(test_secret_scan MAIN oauth/test_secret_scan.cpp
  SOURCES support/fake_http_server.cpp state/fake_gmail.cpp email/dovecot/dovecot_server.cpp LIBS app_core)
