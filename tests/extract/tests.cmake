# The extractor suites run the real llama.cpp runtime on the tiny synthetic model that
# scripts/test provisions and names in MORVELL_TINY_MODEL.
morvell_test(test_prompt MAIN extract/test_prompt.cpp LIBS morvell_state)
morvell_test(test_ondevice_extractor MAIN extract/test_ondevice_extractor.cpp LIBS morvell_extract llama_runtime LOCKS model)
morvell_test(test_due_date MAIN extract/test_due_date.cpp LIBS morvell_email morvell_extract)
morvell_test(test_extraction_text MAIN extract/test_extraction_text.cpp LIBS morvell_extract)
morvell_test(test_answer_shape MAIN extract/test_answer_shape.cpp LIBS morvell_extract llama_runtime LOCKS model)
morvell_test(test_penalised_greedy MAIN extract/test_penalised_greedy.cpp LIBS morvell_extract llama_runtime LOCKS model)
# The companion with the tiny model on this CPU and on emulated older ones (qemu-user).
add_test(NAME extract_on_other_cpus
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/extract/run-on-other-cpus ${MORVELL_SOURCE_DIR}/bench/corpus/02.txt)
set_tests_properties(extract_on_other_cpus PROPERTIES
  ENVIRONMENT "MORVELL_CLI=$<TARGET_FILE:morvell_cli>" TIMEOUT 900)
