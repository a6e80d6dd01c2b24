# CMake generated Testfile for 
# Source directory: /work/wt/h9-lead/sim/api_server
# Build directory: /work/wt/h9-lead/build-release/sim/api_server
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
