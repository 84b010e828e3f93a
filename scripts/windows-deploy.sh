#!/usr/bin/env bash
# Gathers the Windows programs with everything they load into one folder, as windeployqt would
# (it does not exist for a cross build): the DLLs they import, found in Qt's and the MinGW
# runtime's folders and followed to their own imports; Qt's platform plugin, the windowsvista
# style and the image formats (the splash may be any picture), beside the programs where Qt looks
# for plugins; the licence texts of everything shipped.
#   scripts/windows-deploy.sh STAGE QT_PREFIX LIBS_PREFIX PROGRAM.exe...
# Writes STAGE.uninstall.nsh: the installer's uninstall steps for exactly these files and folders
# (a folder is removed only when empty: files the user put there stay).
set -euo pipefail
stage=${1:?stage folder}
qt=${2:?Qt prefix}
libs=${3:?libraries prefix}
shift 3
triple=x86_64-w64-mingw32
runtime_dirs=("$qt/bin" "$(dirname "$($triple-g++-posix -print-file-name=libstdc++-6.dll)")"
              "/usr/$triple/lib")

rm -rf "$stage"
mkdir -p "$stage"

# The file of an imported DLL, or nothing for one of the system's own.
find_dll() {
    local d f
    for d in "${runtime_dirs[@]}"; do
        f=$(find "$d" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)
        [ -n "$f" ] && { echo "$f"; return; }
    done
    return 0
}

# Copies a program or plugin to STAGE/SUBFOLDER and, beside the programs, each DLL it needs.
declare -A copied
ship() { # file subfolder
    local file=$1 sub=$2 dll found
    mkdir -p "$stage/$sub"
    cp "$file" "$stage/$sub/"
    for dll in $($triple-objdump -p "$file" | awk '/DLL Name:/{print $3}'); do
        [ -n "${copied[${dll,,}]:-}" ] && continue
        found=$(find_dll "$dll")
        if [ -z "$found" ]; then
            case "${dll,,}" in
            qt6* | lib*)
                echo "windows-deploy: $dll, needed by $(basename "$file"), was not found" >&2
                exit 1
                ;;
            esac
            continue # a DLL of Windows itself
        fi
        copied[${dll,,}]=1
        ship "$found" .
    done
}

for program in "$@"; do
    ship "$program" .
    # The build keeps the debugging information; the shipped copy goes without it.
    $triple-strip --strip-debug "$stage/$(basename "$program")"
done
ship "$qt/plugins/platforms/qwindows.dll" platforms
ship "$qt/plugins/styles/qwindowsvistastyle.dll" styles
for f in "$qt"/plugins/imageformats/*.dll; do ship "$f" imageformats; done

mkdir -p "$stage/licenses/mingw-w64-runtime"
cp -r "$qt/licenses/." "$libs/licenses/." "$stage/licenses/"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licenses/mingw-w64-runtime/gcc-runtime.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$stage/licenses/mingw-w64-runtime/winpthreads.txt"

(
    cd "$stage"
    find . -type f | sed 's|^\./||; s|/|\\|g' | sort | sed 's|.*|Delete "$INSTDIR\\&"|'
    find . -mindepth 1 -type d | sed 's|^\./||; s|/|\\|g' | sort -r | sed 's|.*|RMDir "$INSTDIR\\&"|'
) >"$stage.uninstall.nsh"
echo "windows-deploy: $(find "$stage" -type f | wc -l) files in $stage"
