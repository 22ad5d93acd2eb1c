# Loads the framework's CMake package installed for the build machine (see the toolchain file).
include("${CMAKE_CURRENT_LIST_DIR}/FindHostJuce.cmake")
include("${TEVALON_HOST_JUCE_DIR}/JUCEConfig.cmake")
