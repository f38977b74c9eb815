# The companion's own command line and rules, run as a program.
morvell_test(test_cli MAIN tools/test_cli.cpp ENV MORVELL_CLI=$<TARGET_FILE:morvell_cli>)
