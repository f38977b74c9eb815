# The IMAP source against a real Dovecot started by the suite itself (needs root, dovecot-imapd
# and openssl, all installed by scripts/bootstrap).
morvell_test(test_imap MAIN email/imap/test_imap.cpp LIBS morvell_test_support)
morvell_test(test_imap_protocol MAIN email/imap/test_imap_protocol.cpp LIBS morvell_email)
# A fetched message's bytes to its record, on the fixtures; the suites above keep the transport.
morvell_test(test_imap_message MAIN email/imap/test_imap_message.cpp LIBS morvell_state)
# The suite also drives `morvell_cli imap-fetch` against the same server (built with everything).
set_property(TEST test_imap APPEND PROPERTY ENVIRONMENT "MORVELL_CLI=$<TARGET_FILE:morvell_cli>")
# The client and source against a Dovecot that misbehaves (behind a proxy that stalls or resets).
morvell_test(test_imap_faults MAIN email/imap/test_imap_faults.cpp LIBS morvell_test_support)
# scripts/bootstrap leaves a running system Dovecot alone (needs the packages installed already).
add_test(NAME bootstrap_leaves_dovecot COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/email/dovecot/bootstrap-leaves-dovecot)
cmake_path(GET LLAMA_HOME PARENT_PATH morvell_cache)
# It runs the whole of scripts/bootstrap (package checks, services): alone.
set_tests_properties(bootstrap_leaves_dovecot PROPERTIES ENVIRONMENT "MORVELL_CACHE=${morvell_cache}" RUN_SERIAL ON
                                                         TIMEOUT ${MORVELL_TEST_TIMEOUT})
# The source's wait for new mail (IDLE, NOOP polling) against Dovecot behind a TLS proxy that
# can refuse IDLE, hide it, add untagged noise and reset the connection.
morvell_test(test_imap_idle MAIN email/imap/test_imap_idle.cpp LIBS morvell_test_support)
