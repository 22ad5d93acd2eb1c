# The host package's version check without its pointer-size check: the package holds sources
# and the build machine's own tools, which serve a 32-bit build as well.
include("${CMAKE_CURRENT_LIST_DIR}/FindHostJuce.cmake")
include("${TEVALON_HOST_JUCE_DIR}/JUCEConfigVersion.cmake")
if(PACKAGE_VERSION_UNSUITABLE AND PACKAGE_VERSION MATCHES "bit\\)$")
  string(REGEX REPLACE " \\([0-9]+bit\\)$" "" PACKAGE_VERSION "${PACKAGE_VERSION}")
  set(PACKAGE_VERSION_UNSUITABLE FALSE)
endif()
