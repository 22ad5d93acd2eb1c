# The program: its main() is the only file outside the core library.
add_executable(Tevalon ${CMAKE_SOURCE_DIR}/app/Main.cpp)
target_link_libraries(Tevalon PRIVATE tevalon_core tevalon_warnings)
# The program looks for the child-process plug-in scanner and plug-in host beside itself.
add_dependencies(Tevalon tevalon-plugin-scanner tevalon-plugin-host)
add_custom_command(TARGET Tevalon POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:tevalon-plugin-scanner> $<TARGET_FILE_DIR:Tevalon>
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:tevalon-plugin-host> $<TARGET_FILE_DIR:Tevalon>)
include(Install)
