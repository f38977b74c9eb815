morvell_test(test_desktop_services MAIN platform/test_desktop_services.cpp LIBS morvell_state LOCKS keyring)
morvell_test(test_private_files MAIN platform/test_private_files.cpp LIBS morvell_platform)
morvell_test(test_local_time MAIN platform/test_local_time.cpp LIBS morvell_platform)
# Needs the private session bus of scripts/lib/with-test-session.sh.
morvell_test(test_notifications MAIN platform/test_notifications.cpp LIBS morvell_test_support LOCKS notification_bus)
