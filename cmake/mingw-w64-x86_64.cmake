# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (the posix thread model, for
# std::thread and std::mutex) and a static runtime, so the programs need no MinGW DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TB_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TB_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TB_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TB_MINGW_TRIPLET}-windres)
set(PKG_CONFIG_EXECUTABLE ${TB_MINGW_TRIPLET}-pkg-config CACHE FILEPATH "MinGW pkg-config")

set(CMAKE_FIND_ROOT_PATH /usr/${TB_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Tests run under Wine.
find_program(TB_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(TB_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TB_WINE})
endif()

# The static zlib, so that no zlib1.dll has to travel with the programs.
set(ZLIB_USE_STATIC_LIBS ON)
