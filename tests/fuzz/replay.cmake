# Every fuzz target also builds with a replay main into an ordinary test that runs it once over its
# seed corpus and the fixtures, so a target cannot stop compiling unnoticed and a fixed crash stays
# fixed. Paths are relative to tests/.
#   morvell_fuzz_replay(TARGET INPUTS folder-or-file…)
add_library(morvell_fuzz_replay_main OBJECT fuzz/replay_main.cpp)
target_link_libraries(morvell_fuzz_replay_main PRIVATE Qt6::Core morvell_warnings)

function(morvell_fuzz_replay target)
  set(name ${target}_replay)
  add_executable(${name} fuzz/${target}.cpp)
  target_link_libraries(${name} PRIVATE morvell_state morvell_fuzz_replay_main morvell_warnings)
  set(inputs)
  foreach(input ${ARGN})
    list(APPEND inputs ${CMAKE_CURRENT_SOURCE_DIR}/${input})
  endforeach()
  add_test(NAME ${name} COMMAND ${name} ${inputs})
  # A replay takes seconds; the sanitized build's limit leaves room for its slower runs.
  math(EXPR timeout "${MORVELL_TEST_TIMEOUT} / 5")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout})
endfunction()

morvell_fuzz_replay(fuzz_imap_response fuzz/corpus/imap_response)
morvell_fuzz_replay(fuzz_mime_message fixtures/imap)
morvell_fuzz_replay(fuzz_extraction fuzz/corpus/extraction)
morvell_fuzz_replay(fuzz_gmail_message fixtures/gmail)
morvell_fuzz_replay(fuzz_graph_entry fixtures/graph)
morvell_fuzz_replay(fuzz_timestamp fuzz/corpus/timestamp)
morvell_fuzz_replay(fuzz_loopback_request fuzz/corpus/loopback_request)
morvell_fuzz_replay(fuzz_search_query fuzz/corpus/search_query)
morvell_fuzz_replay(fuzz_own_text ../bench/quality/emails ../bench/quality/threads)
