morvell_test(test_backoff MAIN core/test_backoff.cpp LIBS morvell_core)
