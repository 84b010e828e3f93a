#!/usr/bin/env bash
# Quorvane for Windows: cross-built with MinGW-w64 on Debian 12, tested under Wine against the
# same throwaway MariaDB as the Linux suite.
#   scripts/windows.sh deps       the libraries, from Debian's source packages, into the cache
#   scripts/windows.sh qt         Qt (qtbase) for Windows, from Debian's source package
#   scripts/windows.sh build      deps, then the engine, quorvane-cli and their tests into
#                                 build-windows/ (the default)
#   scripts/windows.sh installer  deps and qt, then quorvane.exe, quorvane-cli.exe and the setup
#                                 program build-windows-app/Quorvane-<version>-setup.exe
#   scripts/windows.sh test       build, then the engine and CLI tests under wine64; then, where
#                                 Qt is in the cache (or QUORVANE_WIN_QT=build), installer and
#                                 the program's tests under Wine (scripts/windows-app-test.sh)
# The libraries are kept in ${QUORVANE_WIN_CACHE:-~/.cache/quorvane-mingw}/<key>, the key made of
# the source packages' versions, the compiler's and this recipe's; a later run reuses them. Qt
# has a key and folder of its own there (qt-<key>): building it takes long.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmd=${1:-build}
triple=x86_64-w64-mingw32
jobs=${QUORVANE_WIN_JOBS:-2}
sources=(mariadb libzstd zlib libdeflate xxhash)
# build-windows/ and build-windows-app/ compile the engine alike: ccache hands the second the
# first one's objects.
export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=1

install_packages() {
    local packages=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev cmake make pkg-config xz-utils
                    googletest libcli11-dev ccache ninja-build qt6-base-dev qt6-base-dev-tools
                    nsis xvfb xauth openbox xdotool x11-utils wmctrl imagemagick)
    if [ ! -f /etc/apt/sources.list.d/quorvane-deb-src.sources ] &&
        ! grep -rqs '^Types: deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d; then
        # Source packages of the suites the machine already uses.
        local list=/etc/apt/sources.list.d/quorvane-deb-src.sources
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$list"
        apt-get update -qq
    fi
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "${missing[@]}" >/dev/null
    fi
}

source_versions() {
    apt-cache showsrc "$1" | awk '/^Version:/{print $2}' | sort -Vru
}

cache_key() {
    local text=""
    for s in "${sources[@]}"; do text+="$s=$(source_versions "$s" | tr '\n' ' ')"; done
    text+="googletest=$(dpkg-query -W -f='${Version}' googletest) "
    text+="gcc=$($triple-g++-posix -dumpfullversion) "
    text+=$(declare -f build_deps fetch licence)
    echo "$text" | sha256sum | cut -c1-16
}

# Downloads a source package into the work folder: the newest version the mirror serves (a
# security update's files may be missing from it).
fetch() {
    local pkg=$1 v
    for v in $(source_versions "$pkg"); do
        if (cd "$work" && apt-get source --download-only -qq "$pkg=$v" >"$work/fetch.log" 2>&1); then
            echo "$pkg $v" >>"$prefix/versions.txt"
            return
        fi
    done
    cat "$work/fetch.log" >&2
    return 1
}

# The upstream tarball of a fetched source package.
orig() {
    ls "$work/$1"_*.orig.tar.* | grep -v '\.asc$' | head -n 1
}

# Keeps a library's licence text for whatever ships it (the installer): from the current folder.
licence() {
    mkdir -p "$prefix/licenses/$1"
    cp "$2" "$prefix/licenses/$1/"
}

build_deps() {
    local prefix=$1 work=$2
    mkdir -p "$prefix"/{include,lib/pkgconfig} "$work"
    local cross=(-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=$triple-gcc-posix
                 -DCMAKE_CXX_COMPILER=$triple-g++-posix -DCMAKE_RC_COMPILER=$triple-windres
                 -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
                 -DCMAKE_FIND_ROOT_PATH="/usr/$triple;$prefix" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
                 -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
                 -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY)

    # zlib: its static library.
    fetch zlib
    tar -xf "$(orig zlib)" -C "$work"
    (cd "$work"/zlib-*/ && CHOST=$triple CC=$triple-gcc-posix AR=$triple-ar RANLIB=$triple-ranlib \
        ./configure --static >/dev/null && make -s libz.a -j"$jobs" &&
        cp libz.a "$prefix/lib/" && cp zlib.h zconf.h "$prefix/include/" && licence zlib LICENSE)
    printf 'prefix=%s\nName: zlib\nDescription: zlib\nVersion: %s\nLibs: -L${prefix}/lib -lz\nCflags: -I${prefix}/include\n' \
        "$prefix" "$(awk '$1=="zlib"{print $2}' "$prefix/versions.txt")" >"$prefix/lib/pkgconfig/zlib.pc"

    # zstd: its CMake build, static only, with worker threads.
    fetch libzstd
    tar -xf "$(orig libzstd)" -C "$work"
    cmake -S "$work"/zstd-*/build/cmake -B "$work/zstd-build" "${cross[@]}" \
        -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF \
        -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=ON >/dev/null
    cmake --build "$work/zstd-build" -j"$jobs" >/dev/null
    cmake --install "$work/zstd-build" >/dev/null
    (cd "$work"/zstd-[0-9]*/ && licence zstd LICENSE)

    # libdeflate: the static library of its makefile.
    fetch libdeflate
    tar -xf "$(orig libdeflate)" -C "$work"
    (cd "$work"/libdeflate-*/ && make -s CC=$triple-gcc-posix AR=$triple-ar libdeflatestatic.lib -j"$jobs" &&
        cp libdeflatestatic.lib "$prefix/lib/libdeflate.a" && cp libdeflate.h "$prefix/include/" &&
        licence libdeflate COPYING)
    printf 'prefix=%s\nName: libdeflate\nDescription: libdeflate\nVersion: %s\nLibs: -L${prefix}/lib -ldeflate\nCflags: -I${prefix}/include\n' \
        "$prefix" "$(awk '$1=="libdeflate"{print $2}' "$prefix/versions.txt")" >"$prefix/lib/pkgconfig/libdeflate.pc"

    # xxHash: its one source file as a static library.
    fetch xxhash
    tar -xf "$(orig xxhash)" -C "$work"
    (cd "$work"/xxHash-*/ && $triple-gcc-posix -O2 -c xxhash.c -o xxhash.o &&
        $triple-ar rcs "$prefix/lib/libxxhash.a" xxhash.o && cp xxhash.h "$prefix/include/" &&
        licence xxhash LICENSE)
    printf 'prefix=%s\nName: libxxhash\nDescription: xxHash\nVersion: %s\nLibs: -L${prefix}/lib -lxxhash\nCflags: -I${prefix}/include\n' \
        "$prefix" "$(awk '$1=="xxhash"{print $2}' "$prefix/versions.txt")" >"$prefix/lib/pkgconfig/libxxhash.pc"

    # MariaDB Connector/C: the libmariadb/ folder of the server's source, TLS through Windows'
    # own SChannel, the authentication plugins built in.
    fetch mariadb
    tar -xf "$(orig mariadb)" -C "$work" --wildcards '*/libmariadb/*'
    cmake -S "$work"/mariadb-*/libmariadb -B "$work/mariadb-build" "${cross[@]}" \
        -DWITH_SSL=SCHANNEL -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF -DWITH_EXTERNAL_ZLIB=ON \
        -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
        -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=STATIC -DCLIENT_PLUGIN_SHA256_PASSWORD=STATIC \
        -DCLIENT_PLUGIN_CLIENT_ED25519=STATIC -DCLIENT_PLUGIN_DIALOG=STATIC \
        -DCLIENT_PLUGIN_MYSQL_CLEAR_PASSWORD=STATIC -DCLIENT_PLUGIN_REMOTE_IO=OFF \
        -DCLIENT_PLUGIN_AUTH_GSSAPI_CLIENT=OFF -DCLIENT_PLUGIN_ZSTD=OFF >"$work/mariadb-cmake.log"
    cmake --build "$work/mariadb-build" -j"$jobs" --target mariadbclient >"$work/mariadb-build.log"
    mkdir -p "$prefix/include/mariadb"
    cp "$work"/mariadb-*/libmariadb/include/*.h "$work"/mariadb-build/include/*.h \
        "$prefix/include/mariadb/"
    cp -r "$work"/mariadb-*/libmariadb/include/mariadb "$prefix/include/mariadb/" 2>/dev/null || true
    find "$work/mariadb-build" -name libmariadbclient.a -exec cp {} "$prefix/lib/" \;
    (cd "$work"/mariadb-[0-9]*/libmariadb && licence mariadb-connector-c COPYING.LIB)
    printf 'prefix=%s\nName: libmariadb\nDescription: MariaDB Connector/C\nVersion: %s\nLibs: -L${prefix}/lib -lmariadbclient -lz -lsecur32 -lcrypt32 -lbcrypt -lncrypt -lshlwapi -lws2_32 -ladvapi32 -lkernel32\nCflags: -I${prefix}/include/mariadb\n' \
        "$prefix" "$(awk '$1=="mariadb"{print $2}' "$prefix/versions.txt")" >"$prefix/lib/pkgconfig/libmariadb.pc"

    # GoogleTest from Debian's googletest package; CLI11's headers from libcli11-dev.
    cmake -S /usr/src/googletest -B "$work/gtest-build" "${cross[@]}" -DBUILD_GMOCK=OFF \
        -Dgtest_force_shared_crt=ON >/dev/null
    cmake --build "$work/gtest-build" -j"$jobs" >/dev/null
    cmake --install "$work/gtest-build" >/dev/null
    cp -r /usr/include/CLI "$prefix/include/"
}

deps() {
    install_packages
    local root=${QUORVANE_WIN_CACHE:-$HOME/.cache/quorvane-mingw}
    prefix="$root/$(cache_key)"
    if [ -f "$prefix/.complete" ]; then
        echo "Windows libraries: $prefix (cached)"
        return
    fi
    echo "Windows libraries: building into $prefix"
    local start=$SECONDS
    rm -rf "$prefix" "$prefix.work"
    build_deps "$prefix" "$prefix.work"
    rm -rf "$prefix.work"
    touch "$prefix/.complete"
    echo "Windows libraries built in $((SECONDS - start)) s"
}

qt_key() {
    local text="qt6-base=$(source_versions qt6-base | tr '\n' ' ')"
    text+="host-qt=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools) "
    text+="gcc=$($triple-g++-posix -dumpfullversion) "
    text+=$(declare -f build_qt fetch)
    echo "$text" | sha256sum | cut -c1-16
}

# qtbase as DLLs with the shared MinGW runtime, only what the program uses: the host's own Qt
# 6.4.2 (qt6-base-dev-tools) runs moc, rcc and uic. Debian's source leaves out the Wintab header,
# so tablet events are off; the Windows platform plugin needs OpenGL, so it is the desktop one.
# Optimised for size, which also compiles in much less time than Qt's default -O3; Windows draws
# text with its own font engines, so FreeType stays out.
build_qt() {
    local prefix=$1 work=$2
    mkdir -p "$prefix" "$work"
    local cross=(-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64
                 -DCMAKE_C_COMPILER=$triple-gcc-posix -DCMAKE_CXX_COMPILER=$triple-g++-posix
                 -DCMAKE_RC_COMPILER=$triple-windres -DCMAKE_BUILD_TYPE=Release
                 -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_FIND_ROOT_PATH="/usr/$triple;$prefix"
                 -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
                 -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
                 -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)

    fetch qt6-base
    (cd "$work" && dpkg-source -x --skip-debianization qt6-base_*.dsc qtbase >/dev/null)
    PKG_CONFIG_LIBDIR=/nonexistent cmake -S "$work/qtbase" -B "$work/qtbase-build" -G Ninja \
        "${cross[@]}" -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DQT_BUILD_BENCHMARKS=OFF -DFEATURE_pkg_config=OFF -DFEATURE_tabletevent=OFF \
        -DINPUT_opengl=desktop -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DFEATURE_vulkan=OFF -DFEATURE_icu=OFF \
        -DFEATURE_zstd=OFF -DINPUT_openssl=no -DFEATURE_gssapi=OFF -DFEATURE_system_zlib=OFF \
        -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
        -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_doubleconversion=OFF \
        -DFEATURE_system_textmarkdownreader=OFF -DFEATURE_mimetype_database=ON \
        -DFEATURE_freetype=OFF -DFEATURE_optimize_size=ON \
        >"$work/qtbase-cmake.log"
    nice -n 10 cmake --build "$work/qtbase-build" -j"$jobs" >"$work/qtbase-build.log"
    cmake --install "$work/qtbase-build" >/dev/null
    mkdir -p "$prefix/licenses/qtbase"
    cp "$work"/qtbase/LICENSES/* "$prefix/licenses/qtbase/"
}

qt_cached() {
    local root=${QUORVANE_WIN_CACHE:-$HOME/.cache/quorvane-mingw}
    qt_prefix="$root/qt-$(qt_key)"
    [ -f "$qt_prefix/.complete" ]
}

qt() {
    install_packages
    if qt_cached; then
        echo "Windows Qt: $qt_prefix (cached)"
        return
    fi
    echo "Windows Qt: building into $qt_prefix (long: about 35 min or more on 2 cores)"
    local start=$SECONDS
    rm -rf "$qt_prefix" "$qt_prefix.work"
    # In the background so that errexit holds inside the recipe and a failure can name its logs.
    build_qt "$qt_prefix" "$qt_prefix.work" &
    if ! wait $!; then
        echo "Windows Qt: the build failed; its logs are in $qt_prefix.work:" >&2
        tail -n 20 "$(ls -t "$qt_prefix.work"/*.log | head -n 1)" >&2
        return 1
    fi
    rm -rf "$qt_prefix.work"
    echo "$((SECONDS - start))" >"$qt_prefix/build-seconds"
    touch "$qt_prefix/.complete"
    echo "Windows Qt built in $((SECONDS - start)) s"
}

build() {
    deps
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S "$top" -B "$top/build-windows" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
        -DQUORVANE_WIN_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_BUILD_GUI=OFF \
        -DQUORVANE_WITH_SETTINGS=OFF -DQUORVANE_WERROR=ON "${launcher[@]}" >/dev/null
    cmake --build "$top/build-windows" -j"$jobs"
}

# The windows and the setup program (Qt's DLLs, so the MinGW runtime's DLLs too; no tests here:
# build-windows/ has them).
installer() {
    deps
    qt
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    cmake -S "$top" -B "$top/build-windows-app" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
        -DQUORVANE_WIN_PREFIX="$prefix" -DQUORVANE_QT_PREFIX="$qt_prefix" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_WERROR=ON \
        "${launcher[@]}" >/dev/null
    nice -n 10 cmake --build "$top/build-windows-app" -j"$jobs" --target installer
    setup=$(ls "$top"/build-windows-app/Quorvane-*-setup.exe)
    echo "Windows setup program: $setup"
}

case "$cmd" in
deps) deps ;;
qt) qt ;;
build) build ;;
installer) installer ;;
test)
    build
    # The cross-check compares with the Linux tool (the Linux suite builds it first in CI).
    if [ ! -x "$top/build/cli/quorvane-cli" ]; then
        "$top/scripts/install-deps.sh"
        cmake -S "$top" -B "$top/build" -DQUORVANE_WERROR=ON >/dev/null
        cmake --build "$top/build" -j"$jobs" --target quorvane-cli
    fi
    "$top/scripts/windows-test.sh" "$top/build-windows"
    # Building Qt takes longer than the rest of CI together: only a machine that has it cached
    # (scripts/windows.sh qt) builds and tests the program and its setup, unless asked to.
    if qt_cached || [ "${QUORVANE_WIN_QT:-}" = build ]; then
        start=$SECONDS
        installer
        QUORVANE_WIN_SHOTS=${QUORVANE_WIN_SHOTS:-$top/build-windows-app/shots} \
            "$top/scripts/windows-app-test.sh" "$setup" "$top/build/cli/quorvane-cli"
        echo "The Windows program: built and tested under Wine in $((SECONDS - start)) s"
    else
        echo "SKIPPED: the Windows program, its setup and their tests under Wine: Qt for Windows"
        echo "is not in the cache ($qt_prefix); 'bash scripts/windows.sh qt' builds it once"
        echo "(about an hour on 2 shared cores), or QUORVANE_WIN_QT=build makes this run build it."
    fi
    ;;
*)
    echo "usage: $0 deps|qt|build|installer|test" >&2
    exit 2
    ;;
esac
