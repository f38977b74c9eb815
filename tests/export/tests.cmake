# The calendar export, read back with libical.
morvell_test(test_ical_export MAIN export/test_ical_export.cpp LIBS morvell_state PkgConfig::LIBICAL)
set_property(TEST test_ical_export APPEND PROPERTY ENVIRONMENT "MORVELL_CLI=$<TARGET_FILE:morvell_cli>")
