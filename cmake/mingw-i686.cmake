# Cross build for 32-bit Windows with Debian's mingw-w64; test programs run
# under Wine. The posix thread model gives the test programs std::mutex and
# std::thread; the DLL links its runtime statically either way and imports
# only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
# The module is built for plain i686 (the compiler's default here), since
# viewers on processors without SSE2 load it too: only the codec's wide
# scanner and decoder are compiled for SSE2 (codec/CMakeLists.txt) and they
# run only where cpuid reports it. That code realigns its stack where SSE2
# needs it, so hosts that call with a 4-byte aligned stack are safe.
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Wine, with a second try when Wine itself fails to start the program.
set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/run_under_wine.sh)
