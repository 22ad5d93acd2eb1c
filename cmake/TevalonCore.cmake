# The core library: the engine, documents, editor and app classes. The
# program, the tests, the benchmarks and the tools all link this one library.
add_library(tevalon_warnings INTERFACE)
target_compile_options(tevalon_warnings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
  -Wno-missing-field-initializers)

if(TEVALON_ENGINE_ONLY)
  file(GLOB_RECURSE TEVALON_CORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/graph/*.cpp)
else()
  file(GLOB_RECURSE TEVALON_CORE_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/graph/*.cpp
    ${CMAKE_SOURCE_DIR}/documents/*.cpp
    ${CMAKE_SOURCE_DIR}/editor/*.cpp
    ${CMAKE_SOURCE_DIR}/app/*.cpp)
endif()
list(FILTER TEVALON_CORE_SOURCES EXCLUDE REGEX ".*/app/Main\\.cpp$")

add_library(tevalon_core STATIC ${TEVALON_CORE_SOURCES})
# The project's version reaches the code through a generated header ("TevalonVersion.h"), so a new
# version rebuilds only what shows it, never the framework.
configure_file(${CMAKE_SOURCE_DIR}/cmake/Version.h.in ${CMAKE_BINARY_DIR}/generated/TevalonVersion.h @ONLY)
target_include_directories(tevalon_core PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
# X11 directly only for the question whether the desktop has a tray (app/DesktopTray.cpp).
target_link_libraries(tevalon_core PUBLIC tevalon_juce PRIVATE tevalon_warnings X11)

# Where an install puts the scanner, relative to the prefix (cmake/Install.cmake); the program
# finds it there from its own bin/ folder.
set(TEVALON_SCANNER_INSTALL_FOLDER lib/tevalon)
if(NOT TEVALON_ENGINE_ONLY)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/app/PluginScanning.cpp TARGET_DIRECTORY tevalon_core APPEND PROPERTY
    COMPILE_DEFINITIONS TEVALON_SCANNER_INSTALL_FOLDER="${TEVALON_SCANNER_INSTALL_FOLDER}")
  # The graph reader checks untrusted text with expat before the framework's reader sees it.
  pkg_check_modules(TEVALON_EXPAT REQUIRED IMPORTED_TARGET expat)
  target_link_libraries(tevalon_core PRIVATE PkgConfig::TEVALON_EXPAT)
endif()
