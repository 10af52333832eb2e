#!/bin/sh
# Installs the Debian packages Tonvex needs; the one list of them, used by
# the README and by CI. Safe to run again: only missing packages are
# installed, and the package index is refreshed only when one is missing.
#
#   scripts/deps.sh [GROUP...]          build (default), test, fuzz, ci, web, package, windows, all
#   scripts/deps.sh --list [GROUP...]   print the packages, install nothing
#
# build  what the programs need
# test   the tests, the benchmark, the comparison scripts (python3), the
#        report page's browser test, and rendering to sound (FluidSynth and
#        a General MIDI SoundFont, found with pkg-config)
# fuzz   clang and its fuzzer runtime, git for the differential fuzzer
# ci     everything .ci/run uses: test, fuzz, package, windows, clang-tidy and
#        clang-format
# web    the page built with Emscripten, its player's SoundFont (made .sf3
#        by sf3convert) and npm, which fetches the synthesizer it bundles;
#        and its tests (Node, Chromium)
# package  what scripts/package.sh needs for the .deb: dpkg-shlibdeps
#        (dpkg-dev) and file, with which CPack computes its dependencies
# windows  the Windows programs cross-built with MinGW-w64 (posix threads)
#        and run under Wine for their tests
# Every group brings build; ci brings test, fuzz, package and windows.
# DEPS_DRY_RUN=1 prints the install commands instead of running them.
set -eu

build_packages="cmake g++ make libcli11-dev nlohmann-json3-dev libtomlplusplus-dev"
test_packages="libgtest-dev libbenchmark-dev python3 chromium pkgconf libfluidsynth-dev timgm6mb-soundfont"
fuzz_packages="clang libclang-rt-14-dev git"
ci_packages="clang-tidy-14 clang-format"
web_packages="emscripten node-acorn nodejs chromium sf3convert timgm6mb-soundfont"
package_packages="dpkg-dev file"
windows_packages="g++-mingw-w64-x86-64-posix wine wine64"

list_only=0
groups=""
for arg in "$@"; do
    case $arg in
        --list) list_only=1 ;;
        build | test | fuzz | ci | web | package | windows | all) groups="$groups $arg" ;;
        -h | --help)
            sed -n '2,23s/^# \{0,1\}//p' "$0"
            exit 0
            ;;
        *)
            echo "deps.sh: unknown group '$arg' (build, test, fuzz, ci, web, package, windows, all)" >&2
            exit 2
            ;;
    esac
done
[ -n "$groups" ] || groups=build

packages=""
add() { packages="$packages $*"; }
for group in $groups; do
    case $group in
        build) add "$build_packages" ;;
        test) add "$build_packages" "$test_packages" ;;
        fuzz) add "$build_packages" "$fuzz_packages" ;;
        ci) add "$build_packages" "$test_packages" "$fuzz_packages" "$package_packages" "$windows_packages" "$ci_packages" ;;
        web) add "$build_packages" "$web_packages" ;;
        package) add "$build_packages" "$package_packages" ;;
        windows) add "$build_packages" "$windows_packages" ;;
        all) add "$build_packages" "$test_packages" "$fuzz_packages" "$package_packages" "$windows_packages" "$ci_packages" "$web_packages" ;;
    esac
done
# npm comes with some builds of Node and is Debian's own package beside
# Debian's; only where there is none is it installed.
case " $packages " in
    *" nodejs "*) command -v npm >/dev/null 2>&1 || add npm ;;
esac
# Each package once, in the order of the lists.
packages=$(printf '%s\n' $packages | awk '!seen[$0]++' | tr '\n' ' ')
packages=${packages% }

if [ "$list_only" = 1 ]; then
    echo "$packages"
    exit 0
fi

if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
    echo "deps.sh: no apt-get here; install these packages (Debian names): $packages"
    exit 0
fi

missing=""
for p in $packages; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = installed ] || missing="$missing $p"
done
if [ -z "$missing" ]; then
    echo "deps.sh: every package is installed ($packages)"
    exit 0
fi

if [ "$(id -u)" = 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "deps.sh: missing:$missing; run this as root or install sudo" >&2
    exit 1
fi
run() {
    if [ "${DEPS_DRY_RUN:-0}" = 1 ]; then
        echo "deps.sh: would run: $*"
    else
        "$@"
    fi
}
echo "deps.sh: installing$missing"
run $as_root apt-get update
run $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
