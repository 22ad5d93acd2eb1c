# `cmake --install`: the program and tevalon-render in bin/, the plug-in scanner and the
# plug-in host in the program's private folder (found from bin/ by isolation/ProgramFiles.cpp),
# the desktop entry, the icon in the hicolor theme, the man pages and the documents a Debian
# package carries.
include(GNUInstallDirs)

set(TEVALON_PACKAGE_NAME tevalon)
set(TEVALON_DOC_FOLDER ${CMAKE_INSTALL_DATADIR}/doc/${TEVALON_PACKAGE_NAME})
set(TEVALON_ICON_SIZES 16 22 24 32 48 64 128 256)

install(TARGETS Tevalon tevalon-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tevalon-plugin-scanner tevalon-plugin-host RUNTIME DESTINATION ${TEVALON_SCANNER_INSTALL_FOLDER})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tevalon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icon is the tray icon's picture, drawn by the program's own code at each size. (The tool
# is named by its file: the 32-bit build counts as cross-compiling, where CMake would not map
# a target name to it, but the build machine runs it.)
add_executable(tevalon-icon ${CMAKE_SOURCE_DIR}/tools/icon/IconMain.cpp)
target_link_libraries(tevalon-icon PRIVATE tevalon_app tevalon_warnings)
set(icon_folder ${CMAKE_BINARY_DIR}/icons/hicolor)
set(icon_files)
foreach(size IN LISTS TEVALON_ICON_SIZES)
  list(APPEND icon_files ${icon_folder}/${size}x${size}/apps/${TEVALON_PACKAGE_NAME}.png)
endforeach()
add_custom_command(OUTPUT ${icon_files}
  COMMAND $<TARGET_FILE:tevalon-icon> ${icon_folder} ${TEVALON_PACKAGE_NAME} ${TEVALON_ICON_SIZES}
  DEPENDS tevalon-icon
  COMMENT "Drawing the program's icon")
add_custom_target(tevalon_icons ALL DEPENDS ${icon_files})
install(DIRECTORY ${icon_folder}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

# Man pages, compressed without a time stamp (Debian's way). Each program's options come from
# its own --help text (Tevalon's from its table of options, app/CommandLine.cpp).
find_program(TEVALON_GZIP gzip REQUIRED)
set(man_files)
foreach(page IN ITEMS tevalon-render Tevalon)
  set(man_page ${CMAKE_BINARY_DIR}/man/${page}.1)
  set(program_argument)
  set(program_dependency)
  set(program_argument -DPROGRAM=$<TARGET_FILE:${page}>)
  set(program_dependency ${page})
  add_custom_command(OUTPUT ${man_page}.gz
    COMMAND ${CMAKE_COMMAND} ${program_argument} -DTEMPLATE=${CMAKE_SOURCE_DIR}/packaging/${page}.1.in
      -DOUTPUT=${man_page} -DPROJECT_VERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    COMMAND ${TEVALON_GZIP} -9nf ${man_page}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${page}.1.in ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake ${program_dependency}
    COMMENT "Man page ${page}(1)")
  list(APPEND man_files ${man_page}.gz)
endforeach()
add_custom_target(tevalon_man_pages ALL DEPENDS ${man_files})
install(FILES ${man_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

include(Packaging)
