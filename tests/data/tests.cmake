morvell_test(test_app_db MAIN data/test_app_db.cpp LIBS morvell_state ENV MORVELL_CLI=$<TARGET_FILE:morvell_cli>)
morvell_test(test_db_durability MAIN data/test_db_durability.cpp LIBS morvell_state)
morvell_test(test_search MAIN data/test_search.cpp LIBS morvell_state)
morvell_test(test_task_edits MAIN data/test_task_edits.cpp LIBS morvell_state ENV MORVELL_CLI=$<TARGET_FILE:morvell_cli>)
