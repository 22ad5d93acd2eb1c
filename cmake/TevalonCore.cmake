# The core libraries: one per folder, each linking only the folders below it in
# ARCHITECTURE.md's table (graph <- documents <- editor, control <- app), so that an upward
# call does not link. tests/layers/check-includes.sh keeps the includes to the
# same table. tevalon_core is the whole core, for the program and whatever needs
# all of it.
add_library(tevalon_warnings INTERFACE)
target_compile_options(tevalon_warnings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
  -Wno-missing-field-initializers)

# tevalon_<folder> from the folder's sources, on the given libraries.
function(tevalon_add_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "PUBLIC;PRIVATE")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/app/Main\\.cpp$")
  add_library(tevalon_${folder} STATIC ${sources})
  target_include_directories(tevalon_${folder} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(tevalon_${folder} PUBLIC ${layer_PUBLIC} PRIVATE tevalon_warnings ${layer_PRIVATE})
endfunction()

tevalon_add_layer(graph PUBLIC tevalon_juce)

add_library(tevalon_core INTERFACE)
if(TEVALON_ENGINE_ONLY)
  target_link_libraries(tevalon_core INTERFACE tevalon_graph)
  return()
endif()

# The graph reader checks untrusted text with expat before the framework's reader sees it.
pkg_check_modules(TEVALON_EXPAT REQUIRED IMPORTED_TARGET expat)
# Plug-ins in a child process of their own: the node's side and the child's, over shared memory.
tevalon_add_layer(isolation PUBLIC tevalon_juce)
tevalon_add_layer(documents PUBLIC tevalon_graph tevalon_isolation PRIVATE PkgConfig::TEVALON_EXPAT)
tevalon_add_layer(editor PUBLIC tevalon_documents)
# OSC messages are read by liblo (control/OscControl.cpp); the socket is the layer's own.
pkg_check_modules(TEVALON_LIBLO REQUIRED IMPORTED_TARGET liblo)
tevalon_add_layer(control PUBLIC tevalon_documents PRIVATE PkgConfig::TEVALON_LIBLO)
# X11 and the session bus directly for the tray icon (app/XEmbedTrayIcon.cpp,
# app/StatusNotifierItem.cpp) and the question whether the desktop has a tray (app/DesktopTray.cpp).
pkg_check_modules(TEVALON_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
tevalon_add_layer(app PUBLIC tevalon_editor tevalon_control PRIVATE X11 PkgConfig::TEVALON_SYSTEMD)
target_link_libraries(tevalon_core INTERFACE tevalon_app)

# The project's version reaches the code through a generated header ("TevalonVersion.h"), so a new
# version rebuilds only what shows it, never the framework. The four-graph view and the
# application show it.
configure_file(${CMAKE_SOURCE_DIR}/cmake/Version.h.in ${CMAKE_BINARY_DIR}/generated/TevalonVersion.h @ONLY)
target_include_directories(tevalon_editor PUBLIC ${CMAKE_BINARY_DIR}/generated)

# Where an install puts the scanner, relative to the prefix (cmake/Install.cmake); the program
# finds it there from its own bin/ folder.
set(TEVALON_SCANNER_INSTALL_FOLDER lib/tevalon)
set_property(SOURCE ${CMAKE_SOURCE_DIR}/isolation/ProgramFiles.cpp TARGET_DIRECTORY tevalon_isolation APPEND PROPERTY
  COMPILE_DEFINITIONS TEVALON_SCANNER_INSTALL_FOLDER="${TEVALON_SCANNER_INSTALL_FOLDER}")
