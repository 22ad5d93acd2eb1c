# `cpack` in the build folder (after a build) makes the Debian package tevalon_VERSION_ARCH.deb.
# Its dependencies are generated: dpkg-shlibdeps reads what the installed binaries link, and the
# libraries the framework opens at run time (below) are mapped to the packages that hold them.
set(TEVALON_MAINTAINER "Tevalon developers <maintainers@tevalon.example.org>")

# The framework opens these with dlopen rather than linking them: the X11 window system
# (juce_gui_basics' X11 symbol table). JACK (libjack.so.0) is left to the jackd2 recommendation:
# without it the program offers ALSA alone.
set(TEVALON_DLOPENED_LIBRARIES libX11.so.6 libXext.so.6 libXcursor.so.1 libXinerama.so.1 libXrandr.so.2
  libXrender.so.1)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TEVALON_DEB_ARCHITECTURE i386)
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE TEVALON_DEB_ARCHITECTURE
    OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# The Debian package that installs a library for the target architecture, e.g. libx11-6.
function(tevalon_package_of_library soname out)
  execute_process(COMMAND dpkg-query -S "*/${CMAKE_LIBRARY_ARCHITECTURE}/${soname}"
    OUTPUT_VARIABLE owners RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0 OR NOT owners MATCHES "^([^:,]+)(:[a-z0-9]+)?[:,]")
    message(WARNING "No installed package holds ${soname}; the package will not depend on it")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

set(dlopened_packages)
if(NOT CMAKE_LIBRARY_ARCHITECTURE)
  message(WARNING "Unknown library architecture: the package will not depend on dlopened libraries")
else()
  foreach(soname IN LISTS TEVALON_DLOPENED_LIBRARIES)
    tevalon_package_of_library(${soname} package)
    if(package)
      list(APPEND dlopened_packages ${package})
    endif()
  endforeach()
endif()
list(REMOVE_DUPLICATES dlopened_packages)
list(JOIN dlopened_packages ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

string(TIMESTAMP TEVALON_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND ${TEVALON_GZIP} -9nkf ${CMAKE_BINARY_DIR}/doc/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog)
add_custom_target(tevalon_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DESTINATION ${TEVALON_DOC_FOLDER})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TEVALON_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multi-stream audio plug-in host")
set(CPACK_PACKAGE_DESCRIPTION "Tevalon runs four independent streams side by side, each with its own
audio device set-up (ALSA or JACK), its own processing graph of VST2, VST3
and LV2 plug-ins and built-in input and output nodes, and its own player.
One window shows the four graphs as boxes and lines; everything is restored
at the next start. tevalon-render renders a saved graph over an audio file.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TEVALON_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TEVALON_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS jackd2)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
