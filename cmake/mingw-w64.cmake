# Cross-compiles kadrix.exe for 64-bit Windows with Debian's MinGW-w64, linked
# statically so that it needs nothing beyond the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)  # the POSIX thread model: std::thread
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The static libraries that scripts/mingw-libs builds from Debian's sources
# (liblzma, libFLAC, libdeflate, utf8proc, libbz2, libzstd, libarchive,
# libpng), beside Debian's own MinGW-w64 files (zlib).
if(DEFINED ENV{KADRIX_MINGW_PREFIX})
  set(kadrix_mingw_prefix $ENV{KADRIX_MINGW_PREFIX})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(kadrix_mingw_prefix $ENV{XDG_CACHE_HOME}/kadrix/mingw-w64)
else()
  set(kadrix_mingw_prefix $ENV{HOME}/.cache/kadrix/mingw-w64)
endif()
set(CMAKE_FIND_ROOT_PATH ${kadrix_mingw_prefix} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ZLIB_USE_STATIC_LIBS ON)  # libz.a, never the import library libz.dll.a
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
