morvell_test(test_records MAIN models/test_records.cpp LIBS morvell_models)
