morvell_test(test_app_state MAIN state/test_app_state.cpp LIBS morvell_state)
morvell_test(test_extraction_queue MAIN state/test_extraction_queue.cpp LIBS morvell_state)
# The sample inbox through the real runtime on the tiny model.
morvell_test(test_sample_inbox MAIN state/test_sample_inbox.cpp LIBS morvell_state LOCKS model)
# The sync pipeline and the saved session: against a fake Gmail REST server with a scripted
# extractor, and end to end against the test Dovecot with the tiny model.
morvell_test(test_sync MAIN state/test_sync.cpp LIBS morvell_test_support)
morvell_test(test_sync_imap MAIN state/test_sync_imap.cpp LIBS morvell_test_support LOCKS model)
set_property(TEST test_sync_imap APPEND PROPERTY ENVIRONMENT "MORVELL_CLI=$<TARGET_FILE:morvell_cli>")
morvell_test(test_crash_resume MAIN state/test_crash_resume.cpp LIBS morvell_state LOCKS model)
set_property(TEST test_crash_resume APPEND PROPERTY ENVIRONMENT "MORVELL_CLI=$<TARGET_FILE:morvell_cli>")
# The lists on their own, over a real database.
morvell_test(test_mail_lists MAIN state/test_mail_lists.cpp LIBS morvell_state)
# The companion's sync killed at random moments against the test Dovecot, then completed.
morvell_test(test_sync_killed MAIN state/test_sync_killed.cpp LIBS morvell_test_support)
set_property(TEST test_sync_killed APPEND PROPERTY ENVIRONMENT "MORVELL_CLI=$<TARGET_FILE:morvell_cli>")
# New mail while the window is open: IMAP IDLE against the test Dovecot behind the fault proxy,
# the timer resync against the fake Gmail server, notifications on the test session bus.
morvell_test(test_live MAIN state/test_live.cpp LIBS morvell_test_support LOCKS model notification_bus)
set_property(TEST test_live APPEND PROPERTY ENVIRONMENT "MORVELL_CLI=$<TARGET_FILE:morvell_cli>")
# The task app account in the window against real Radicale and Xandikos, the password in the test
# session's Secret Service; due-day reminders through the test notification service.
morvell_test(test_task_app MAIN state/test_task_app.cpp LIBS morvell_test_support LOCKS keyring)
morvell_test(test_reminders MAIN state/test_reminders.cpp LIBS morvell_test_support LOCKS notification_bus)
