# Read by CTest in a tree configured with AGENT_TSAN, before any test runs: every test, and
# every host or tool a test starts, takes the tree's suppressions of ThreadSanitizer's false
# positives (tests/tsan.supp, each line saying why it is one) and reports both stacks of a
# lock-order cycle. Options the caller set come after these, so they win. Read once per
# directory that asks for it; the second reading changes nothing.
get_filename_component(agent_tsan_suppressions "${CMAKE_CURRENT_LIST_DIR}/../tests/tsan.supp" ABSOLUTE)
string(FIND "$ENV{TSAN_OPTIONS}" "suppressions=${agent_tsan_suppressions}" agent_tsan_found)
if(agent_tsan_found EQUAL -1)
  set(ENV{TSAN_OPTIONS} "suppressions=${agent_tsan_suppressions} second_deadlock_stack=1 $ENV{TSAN_OPTIONS}")
endif()
