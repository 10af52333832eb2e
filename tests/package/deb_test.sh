#!/usr/bin/env bash
# The .deb as a user gets it (CI runs this on what scripts/package.sh
# made):
# - its control fields and its exact list of files;
# - the packages it depends on are installed here, at the versions asked,
#   and every library its programs load is of one of them;
# - dpkg installs it into an empty root (its own database there, nothing
#   of this system's touched), the programs run from there, and a game's
#   CMake project (this folder) builds against it alone;
# - dpkg removes it again and leaves no file behind.
#
#   tests/package/deb_test.sh PACKAGE.deb
set -euo pipefail

deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
version=$(sed -n 's/^project(tonvex VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "deb_test: $*" >&2
    exit 1
}

# The control fields; FluidSynth and the SoundFont only recommended, as
# only sound needs them (Depends is checked against the programs below).
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tonvex ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = sound ] || fail "Section is '$(field Section)'"
depends=$(field Depends)
case "$depends" in *fluidsynth*) fail "Depends names FluidSynth, which only sound needs: '$depends'" ;; esac

# Each dependency is installed here at a version it accepts: what apt would
# otherwise see to when the package is installed for real.
IFS=, read -ra wanted <<<"$depends"
for dep in "${wanted[@]}"; do
    ok=0
    IFS='|' read -ra choices <<<"$dep"
    for choice in "${choices[@]}"; do
        read -r name op want <<<"$(sed 's/[()]//g' <<<"$choice")"
        have=$(dpkg-query -W -f='${db:Status-Status} ${Version}' "$name" 2>/dev/null | sed -n 's/^installed //p' | head -1)
        if [ -n "$have" ] && { [ -z "${op:-}" ] || dpkg --compare-versions "$have" "$op" "$want"; }; then
            ok=1
        fi
    done
    [ "$ok" = 1 ] || fail "dependency '$dep' is not installed here"
done

# Every file, and nothing else: the programs, their manual pages, the
# CMake package, the page, the licence and the notices.
expected="./usr/bin/parlok
./usr/bin/tonvex
./usr/bin/tvxdump
./usr/include/tonvex/tvxformat.h
./usr/lib/cmake/Tonvex/TonvexConfig.cmake
./usr/lib/cmake/Tonvex/TonvexConfigVersion.cmake
./usr/lib/cmake/Tonvex/TonvexSongs.cmake
./usr/lib/cmake/Tonvex/TonvexSplit.cmake
./usr/lib/cmake/Tonvex/TonvexTargets-release.cmake
./usr/lib/cmake/Tonvex/TonvexTargets.cmake
./usr/share/doc/tonvex/LICENSE
./usr/share/doc/tonvex/THIRD-PARTY-NOTICES
./usr/share/man/man1/parlok.1
./usr/share/man/man1/tonvex-build.1
./usr/share/man/man1/tonvex-render.1
./usr/share/man/man1/tonvex-report.1
./usr/share/man/man1/tonvex.1
./usr/share/man/man1/tvxdump.1
./usr/share/tonvex/tonvex.html"
# A build without FluidSynth has no render, nor its page.
case "$(field Recommends 2>/dev/null || true)" in
    *libfluidsynth*) ;;
    *) expected=$(grep -v tonvex-render <<<"$expected") ;;
esac
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
if [ "$files" != "$(sort <<<"$expected")" ]; then
    diff <(sort <<<"$expected") <(echo "$files") >&2 || true
    fail "the package's files differ from the expected (< expected, > in the package)"
fi

# Installed by dpkg into an empty root with a database of its own. The
# dependencies were checked above against this system, where the root's
# programs find their libraries.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
# dpkg looks for ldconfig and start-stop-daemon, in sbin, even as a user.
in_root() { PATH=$PATH:/usr/sbin:/sbin dpkg --root="$root" --force-not-root --log=/dev/null "$@"; }
in_root --force-depends -i "$deb" >"$work/dpkg.out" 2>&1 ||
    { cat "$work/dpkg.out" >&2; fail "dpkg -i failed"; }
[ "$(dpkg-query --root="$root" -W -f='${db:Status-Status} ${Version}' tonvex)" = "installed $version" ] ||
    fail "dpkg does not list tonvex $version as installed in the root"
while read -r f; do
    [ -f "$root/${f#./}" ] || fail "${f#./} not installed"
done <<<"$expected"
bin=$root/usr/bin

# Each library the installed programs load is of a package Depends names.
names=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
for program in "$bin"/*; do
    for lib in $(ldd "$program" | awk '/=>/ {print $3}'); do
        owner=$({ dpkg -S "$lib" || dpkg -S "$(realpath "$lib")"; } 2>/dev/null | head -1) ||
            fail "$lib, which ${program##*/} loads, is of no package"
        owner=${owner%%:*}
        grep -qx -- "$owner" <<<"$names" || fail "${program##*/} loads $lib of $owner, which Depends lacks: '$depends'"
    done
done

# The programs run from there.
[ "$("$bin/tonvex" --version)" = "tonvex $version" ] || fail "tonvex --version: $("$bin/tonvex" --version)"
[ "$("$bin/tvxdump" --version)" = "tvxdump $version" ] || fail "tvxdump --version: $("$bin/tvxdump" --version)"
[ "$(head -c 15 "$root/usr/share/tonvex/tonvex.html")" = "<!DOCTYPE html>" ] || fail "the page is no HTML page"

# A one-note song, made here; the game project converts it.
project=$work/project
cp -r "$here" "$project"
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\14\0\220\74\144\140\200\74\0\0\377\57\0' >"$project/song.mid"
"$bin/tonvex" convert -p snes -o "$work/song.mus" "$project/song.mid"
# parlok's bytes (in its DOS names) are tonvex's with parlok's timing and
# end.
cp "$project/song.mid" "$work/parlok.mid"
(cd "$work" && "$bin/parlok" parlok.mid /p1 >/dev/null)
"$bin/tonvex" convert -p snes --truncated-timing --drop-end-silence -o - "$project/song.mid" | cmp - "$work/PARLOK.MUS" ||
    fail "parlok's song differs from tonvex's"
"$bin/tvxdump" --platform snes "$work/song.mus" >/dev/null || fail "tvxdump cannot read the song"

# The project, with the root as its only Tonvex.
build=$work/build
cmake -S "$project" -B "$build" -DCMAKE_PREFIX_PATH="$root/usr" -DTONVEX_VERSION="$version" >"$work/configure.out" 2>&1 ||
    { cat "$work/configure.out" >&2; fail "the project does not configure against the package"; }
grep -qx -- "-- Tonvex_DIR: $root/usr/lib/cmake/Tonvex" "$work/configure.out" ||
    { cat "$work/configure.out" >&2; fail "the project found Tonvex elsewhere than in the root"; }
cmake --build "$build" >"$work/build.out" 2>&1 || { cat "$work/build.out" >&2; fail "the project does not build"; }
cmp "$build/songs/song.mus" "$work/song.mus" || fail "tonvex_add_songs made other bytes than tonvex convert"
out=$("$build/reader" "$build/songs/song.mus" "$build/soundtrack/sega/song.mus") || fail "reader: $out"
size=$(stat -c %s "$work/song.mus")
expected_out="sega songs: 1
$build/songs/song.mus: $size bytes, 100 interrupts per second
$build/soundtrack/sega/song.mus: $(stat -c %s "$build/soundtrack/sega/song.mus") bytes, 300 interrupts per second"
[ "$out" = "$expected_out" ] || fail "reader printed '$out', not '$expected_out'"

# Removed, it leaves nothing.
in_root -r tonvex >"$work/dpkg.out" 2>&1 ||
    { cat "$work/dpkg.out" >&2; fail "dpkg -r failed"; }
left=$(find "$root" -path "$root/var" -prune -o ! -type d -print)
[ -z "$left" ] || fail "files left after removal: $left"

echo "deb_test: $(basename "$deb"): $(stat -c %s "$deb") bytes, $(wc -l <<<"$expected") files, installs, builds a game, removes"
