# CMake generated Testfile for 
# Source directory: /work/main/src/base/sync
# Build directory: /work/main/build/src/base/sync
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
