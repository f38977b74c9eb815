# The two-way pass against real CalDAV servers and a real task app, and the companion's commands
# for it.
morvell_test(test_caldav_sync MAIN calendar/test_caldav_sync.cpp LIBS morvell_test_support PkgConfig::LIBICAL
             PkgConfig::SQLITE3 ENV MORVELL_CLI=$<TARGET_FILE:morvell_cli>)
