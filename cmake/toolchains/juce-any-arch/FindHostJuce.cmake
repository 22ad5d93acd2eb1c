# TEVALON_HOST_JUCE_DIR: the folder of the framework's CMake package for the build machine.
if(NOT TEVALON_HOST_JUCE_DIR)
  file(GLOB _tevalon_host_juce_dirs /usr/lib/x86_64-linux-gnu/cmake/JUCE-*)
  if(NOT _tevalon_host_juce_dirs)
    message(FATAL_ERROR "The framework's CMake package (juce-modules-source) is not installed")
  endif()
  list(GET _tevalon_host_juce_dirs 0 TEVALON_HOST_JUCE_DIR)
endif()
