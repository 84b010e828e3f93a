# Cross-build for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads compilers, which
# std::thread needs). The libraries come from QUORVANE_WIN_PREFIX, which scripts/windows.sh fills
# from Debian's source packages; tests run through wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(QUORVANE_WIN_PREFIX "" CACHE PATH "The Windows libraries built by scripts/windows.sh deps")
# Qt and QtKeychain for Windows (scripts/windows.sh qt): only a build of the windows needs them.
set(QUORVANE_QT_PREFIX "" CACHE PATH "Qt for Windows, built by scripts/windows.sh qt")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVANE_WIN_PREFIX QUORVANE_QT_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${QUORVANE_WIN_PREFIX} ${QUORVANE_QT_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees only the libraries built for Windows.
set(ENV{PKG_CONFIG_LIBDIR} "${QUORVANE_WIN_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

if(QUORVANE_QT_PREFIX)
  # Qt's DLLs use the MinGW runtime's DLLs; the programs share them (one C++ runtime in the
  # process), and the DLLs ship beside them. moc, rcc and uic are the host's Qt of the same version.
  set(QT_HOST_PATH /usr CACHE PATH "")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
  list(PREPEND CMAKE_PREFIX_PATH ${QUORVANE_QT_PREFIX})
else()
  # Everything static, the MinGW runtime (libgcc, libstdc++, winpthread) included: the programs
  # need only the DLLs every Windows has.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
# Unicode paths go through the wide API; no header may pull in the ANSI one by accident.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
