morvell_test(test_oauth MAIN oauth/test_oauth.cpp LIBS morvell_test_support)
morvell_test(test_oauth_browser MAIN oauth/test_oauth_browser.cpp LIBS morvell_test_support)
# Everything a sign-in and an IMAP sync leave under the home folder, scanned for secrets.
morvell_test(test_secret_scan MAIN oauth/test_secret_scan.cpp LIBS morvell_test_support LOCKS keyring)
