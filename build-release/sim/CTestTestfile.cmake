# CMake generated Testfile for 
# Source directory: /work/wt/h9-lead/sim
# Build directory: /work/wt/h9-lead/build-release/sim
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("api_server")
subdirs("cmd")
subdirs("common")
subdirs("reg")
subdirs("rustdesk")
subdirs("sc")
subdirs("schtasks")
subdirs("taskkill")
subdirs("tool_support")
