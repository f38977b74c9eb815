# The companion's own rules; runs the built morvell_cli.
morvell_test(test_cli MAIN tools/test_cli.cpp ENV MORVELL_CLI=$<TARGET_FILE:morvell_cli>)
