# CMake generated Testfile for 
# Source directory: /work/wt/h9-lead/launcher/tests
# Build directory: /work/wt/h9-lead/build-release/launcher/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/h9-lead/build-release/launcher/tests/quillan_tests[1]_include.cmake")
add_test([=[page_e2e_test]=] "bash" "/work/wt/h9-lead/launcher/tests/page_e2e_test.sh" "/work/wt/h9-lead/build-release/bin" "/work/wt/h9-lead")
set_tests_properties([=[page_e2e_test]=] PROPERTIES  TIMEOUT "300" _BACKTRACE_TRIPLES "/work/wt/h9-lead/launcher/tests/CMakeLists.txt;16;add_test;/work/wt/h9-lead/launcher/tests/CMakeLists.txt;0;")
add_test([=[window_smoke_test]=] "bash" "/work/wt/h9-lead/launcher/tests/window_smoke_test.sh" "/work/wt/h9-lead/build-release/bin" "/work/wt/h9-lead")
set_tests_properties([=[window_smoke_test]=] PROPERTIES  TIMEOUT "300" _BACKTRACE_TRIPLES "/work/wt/h9-lead/launcher/tests/CMakeLists.txt;16;add_test;/work/wt/h9-lead/launcher/tests/CMakeLists.txt;0;")
