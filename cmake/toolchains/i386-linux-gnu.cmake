# 32-bit x86 build on a 64-bit Debian host: the multilib compilers with -m32 and the
# multi-arch :i386 libraries (scripts/install-deps.sh --i386 installs both).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# pkg-config must see the i386 .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Headers are shared; libraries come from the i386 folders.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_LIBRARY_PATH /usr/lib/i386-linux-gnu /lib/i386-linux-gnu)
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB64_PATHS OFF)

# The framework's modules are sources, but Debian installs its CMake package under the build
# machine's architecture only, with a version file that turns a 32-bit build away (its :i386
# twin would pull half a system of :i386 libraries). juce-any-arch/ forwards to it.
set(JUCE_DIR "${CMAKE_CURRENT_LIST_DIR}/juce-any-arch" CACHE PATH "The framework's CMake package")
