#!/usr/bin/env bash
# Makes the packages a user installs, with CPack, and prints their paths
# and sizes.
#
#   scripts/package.sh [deb|zip|all] [--web DIR] [-j N]
#
# deb     (the default) a Release build in build-package and its .deb
#         (tonvex_VERSION_ARCH.deb); needs dpkg-shlibdeps and file
#         (scripts/deps.sh package)
# zip     the Windows build, cross-compiled with MinGW-w64 through
#         cmake/windows-x86_64.cmake, in build-win and its .zip
# all     both
#
# Each package carries the page, tonvex.html: the one of the web build DIR
# given with --web, else the one built here in build-web when Emscripten's
# emcmake is found (scripts/deps.sh web); without either the packages have
# no page, which is said. -j N builds with N jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    sed -n '5,17s/^# \{0,1\}//p' "$0"
}
fail() {
    echo "package.sh: $*" >&2
    exit 1
}

kinds=""
web=""
jobs=$(nproc)
while [ $# -gt 0 ]; do
    case $1 in
        deb | zip) kinds="$kinds $1" ;;
        all) kinds="$kinds deb zip" ;;
        --web)
            [ $# -ge 2 ] || fail "--web needs a web build's folder"
            web=$2
            shift
            ;;
        -j)
            [ $# -ge 2 ] || fail "-j needs a number of jobs"
            jobs=$2
            shift
            ;;
        -j*) jobs=${1#-j} ;;
        -h | --help)
            usage
            exit 0
            ;;
        *)
            echo "package.sh: unknown argument '$1'" >&2
            usage >&2
            exit 2
            ;;
    esac
    shift
done
[ -n "$kinds" ] || kinds=deb
kinds=$(printf '%s\n' $kinds | awk '!seen[$0]++' | tr '\n' ' ')

toolchain=cmake/windows-x86_64.cmake
case " $kinds " in
    *" zip "*)
        [ -f "$toolchain" ] ||
            fail "$toolchain not found: the Windows zip needs the Windows build's toolchain file"
        ;;
esac
case " $kinds " in
    *" deb "*)
        for tool in dpkg-shlibdeps file; do
            command -v "$tool" >/dev/null 2>&1 ||
                fail "$tool not found: the .deb's dependencies are computed with it (scripts/deps.sh package installs it)"
        done
        ;;
esac

# The page.
if [ -n "$web" ]; then
    [ -f "$web/tonvex.html" ] || fail "$web/tonvex.html not found: give a web build's folder, one that has made the page"
    web=$(cd "$web" && pwd)
elif command -v emcmake >/dev/null 2>&1; then
    emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release
    cmake --build build-web -j"$jobs"
    web=$PWD/build-web
else
    echo "package.sh: warning: no page: Emscripten's emcmake not found and no --web DIR given;" \
        "the packages are made without tonvex.html" >&2
fi

made=()
# package DIR GENERATOR CMAKE-ARGS...: configures and builds DIR in Release,
# then packs it.
package() {
    local dir=$1 generator=$2
    shift 2
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTONVEX_TESTS=OFF -DTONVEX_BENCH=OFF \
        -DTONVEX_WEB_DIR="$web" "$@"
    cmake --build "$dir" -j"$jobs"
    local log
    log=$(cd "$dir" && cpack -G "$generator") || {
        echo "$log" >&2
        fail "cpack -G $generator failed in $dir"
    }
    echo "$log"
    local path
    path=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' <<<"$log")
    [ -n "$path" ] || fail "cpack named no package in $dir"
    made+=("$path")
}

for kind in $kinds; do
    case $kind in
        deb) package build-package DEB ;;
        zip) package build-win ZIP -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain" ;;
    esac
done

for path in "${made[@]}"; do
    echo "$path: $(stat -c %s "$path") bytes"
done
