# Compiles the JUCE modules exactly once, into the static library
# tevalon_juce. Every other target links it instead of the module targets,
# which would otherwise recompile every module per target.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
# Debian strips JUCE's bundled FLAC, Ogg Vorbis, PNG and JPEG code; link the system ones.
pkg_check_modules(TEVALON_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg libpng libjpeg zlib)

set(TEVALON_JUCE_MODULES
  juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
  juce_gui_extra juce_audio_basics juce_audio_devices juce_audio_formats
  juce_audio_processors juce_audio_utils)

set(TEVALON_JUCE_DEFINITIONS
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=0
  JUCE_JACK=1
  JUCE_ALSA=1
  JUCE_PLUGINHOST_VST=1
  JUCE_PLUGINHOST_VST3=1
  JUCE_PLUGINHOST_LV2=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_STANDALONE_APPLICATION=1
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_APPLICATION_NAME_STRING="Tevalon")
foreach(module IN LISTS TEVALON_JUCE_MODULES)
  list(APPEND TEVALON_JUCE_DEFINITIONS JUCE_MODULE_AVAILABLE_${module}=1)
endforeach()

add_library(tevalon_juce STATIC)
set(_juce_targets)
foreach(module IN LISTS TEVALON_JUCE_MODULES)
  list(APPEND _juce_targets juce::${module})
endforeach()
# PRIVATE: the module sources are compiled here only; consumers get the
# headers and definitions below and the link dependencies as LINK_ONLY.
target_link_libraries(tevalon_juce
  PRIVATE ${_juce_targets} juce::juce_recommended_config_flags
  PUBLIC PkgConfig::TEVALON_CODECS)
target_compile_definitions(tevalon_juce PUBLIC ${TEVALON_JUCE_DEFINITIONS})
target_include_directories(tevalon_juce SYSTEM PUBLIC ${JUCE_MODULES_DIR})
# The VST2 header names, mapped onto fst with a repair (see the headers there); BEFORE so that
# they win over fst-dev's own /usr/include/pluginterfaces/vst2.x.
target_include_directories(tevalon_juce SYSTEM BEFORE PUBLIC ${CMAKE_SOURCE_DIR}/cmake/vst2-shim)
set_target_properties(tevalon_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Each stream's JACK client opens under a name of its own ("Tevalon 1" ...): the device module
# takes its client name from a setter of ours instead of one fixed name. And it gets our
# jack_client_open and jack_client_close through its dlsym, which give a stream's client a MIDI
# input port. Only that module's source sees these headers, so no other module rebuilds for them.
target_sources(tevalon_juce PRIVATE
  ${CMAKE_SOURCE_DIR}/cmake/juce-jack/TevalonJackClientName.cpp
  ${CMAKE_SOURCE_DIR}/cmake/juce-jack/TevalonJackMidi.cpp)
target_include_directories(tevalon_juce PUBLIC ${CMAKE_SOURCE_DIR}/cmake/juce-jack)
set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_devices/juce_audio_devices.cpp
  TARGET_DIRECTORY tevalon_juce
  PROPERTIES
    COMPILE_OPTIONS "-include;${CMAKE_SOURCE_DIR}/cmake/juce-jack/TevalonJackClientName.h;-include;${CMAKE_SOURCE_DIR}/cmake/juce-jack/TevalonJackFunctions.h"
    COMPILE_DEFINITIONS "JUCE_JACK_CLIENT_NAME=tevalon_jack_client_name()")
