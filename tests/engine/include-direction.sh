#!/usr/bin/env bash
# The engine's folders use each other in one direction only, and each .cpp has a header of its
# own name beside it (the platform files share Platform.h).
set -uo pipefail
engine=${1:-$(cd "$(dirname "$0")/../../engine" && pwd)}
status=0
fail() { echo "include direction: $*"; status=1; }

includes() { # folder -> "file: included folder" lines
    grep -Ho '#include "engine/[a-z]*/' "$engine/$1"/*.h "$engine/$1"/*.cpp 2>/dev/null |
        sed 's|#include "engine/||; s|/$||'
}
forbid() { # folder, folders it may not include
    local from=$1; shift
    while IFS=: read -r file to; do
        for bad in "$@"; do [ "$to" = "$bad" ] && fail "${file#$engine/} includes engine/$to/"; done
    done < <(includes "$from")
}
for low in core sql platform; do forbid $low backup restore retention verify undo offsite; done
for job in backup restore verify retention; do forbid $job offsite; done
forbid platform core sql files compress
forbid backup restore
forbid restore backup

[ -z "$(find "$engine" -maxdepth 1 -name '*.cpp')" ] || fail "a .cpp directly in engine/"
for cpp in "$engine"/*/*.cpp; do
    stem=$(basename "$cpp" .cpp)
    case $stem in Platform*) stem=Platform ;; esac
    [ -f "$(dirname "$cpp")/$stem.h" ] || fail "${cpp#$engine/} has no $stem.h beside it"
done
for dir in "$engine"/*/; do [ -f "$dir/README.md" ] || fail "${dir#$engine/} says nothing of itself"; done
[ $status -eq 0 ] && echo "include direction: ok"
exit $status
