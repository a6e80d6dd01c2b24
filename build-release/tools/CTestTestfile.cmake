# CMake generated Testfile for 
# Source directory: /work/wt/h9-lead/tools
# Build directory: /work/wt/h9-lead/build-release/tools
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
