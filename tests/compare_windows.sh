#!/usr/bin/env bash
# Runs the Windows programs under Wine against the Linux ones on the same
# MIDI files and reports every difference in stdout, stderr, exit status or
# the files left: parlok with every option set of compare_builds.sh,
# tonvex and tvxdump with the command lines of compare_tonvex.sh, then the
# names and outputs that differ most between the systems: a non-ASCII file
# name, a read-only output and an output onto itself.
#   tests/compare_windows.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR [MIDI dirs or files...]
# The .exe files are called through wrappers of the programs' own names, so
# both sides print the same names.
#   WINEPREFIX       default WINDOWS_BUILD_DIR/wineprefix, made on first use
#   COMPARE_PARLOK   0 skips the parlok runs; COMPARE_TONVEX 0 the tonvex ones
#   COMPARE_JOBS, COMPARE_KEEP  as for compare_builds.sh
# Exit status: 0 when every run matches, 1 on any difference, 2 on misuse.
set -uo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 LINUX_BUILD_DIR WINDOWS_BUILD_DIR [MIDI dirs or files...]" >&2
    exit 2
fi
linux=$(readlink -f "$1")
windows=$(readlink -f "$2")
shift 2
here=$(cd "$(dirname "$0")" && pwd)
for p in parlok tonvex tvxdump; do
    if [ ! -x "$linux/$p" ] || [ ! -f "$windows/$p.exe" ]; then
        echo "$0: $linux/$p or $windows/$p.exe is missing" >&2
        exit 2
    fi
done
if ! command -v wine >/dev/null 2>&1; then
    echo "$0: wine not found (scripts/deps.sh windows)" >&2
    exit 2
fi

export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$windows/wineprefix}
if [ ! -d "$WINEPREFIX" ]; then
    wineboot -i >/dev/null 2>&1 || {
        echo "$0: wineboot -i failed for $WINEPREFIX" >&2
        exit 2
    }
fi
# One server for every run: each program then starts in a tenth of a second.
wineserver -p
trap 'wineserver -k 2>/dev/null' EXIT

work=$(mktemp -d "${TMPDIR:-/tmp}/tvxwindows.XXXXXX") || exit 2
trap 'rm -rf "$work"; wineserver -k 2>/dev/null' EXIT
mkdir "$work/bin"
# Wine now and then ends a program before it runs: status 1, not a byte on
# either stream. A run that ends so is started once more; it is counted and
# named when the second run ends otherwise (a report of a song that does
# not fit, written to a page, ends so by itself).
for p in parlok tonvex tvxdump; do
    cat >"$work/bin/$p" <<EOF2
#!/bin/sh
out=\$(mktemp "$work/run.XXXXXX") err=\$(mktemp "$work/run.XXXXXX")
wine "$windows/$p.exe" "\$@" >"\$out" 2>"\$err"
status=\$?
if [ "\$status" = 1 ] && [ ! -s "\$out" ] && [ ! -s "\$err" ]; then
    wine "$windows/$p.exe" "\$@" >"\$out" 2>"\$err"
    status=\$?
    if [ "\$status" != 1 ] || [ -s "\$out" ] || [ -s "\$err" ]; then
        echo "$p \$*" >>"$work/restarted"
    fi
fi
cat "\$out"
cat "\$err" >&2
rm -f "\$out" "\$err"
exit "\$status"
EOF2
    chmod +x "$work/bin/$p"
done
: >"$work/restarted"

status=0
if [ "${COMPARE_PARLOK:-1}" != 0 ]; then
    echo "parlok, every option set:"
    "$here/compare_builds.sh" "$linux/parlok" "$work/bin/parlok" "$@" || status=1
fi
if [ "${COMPARE_TONVEX:-1}" != 0 ]; then
    echo "tonvex and tvxdump:"
    COMPARE_NO_SOUND=1 "$here/compare_tonvex.sh" "$linux" "$work/bin" "$@" || status=1
fi

# shellcheck source-path=SCRIPTDIR
. "$here/compare_lib.sh"
# Each line runs in a fresh directory holding SONG.MID (examples/tune.mid).
EDGE_RUNS=$(cat <<'EOF2'
cp SONG.MID Spår.mid && parlok Spår.mid /p2
cp SONG.MID Spår.mid && tonvex convert Spår.mid
cp SONG.MID Spår.mid && tonvex convert -o Ünïcødé.mus -p snes Spår.mid && tvxdump Ünïcødé.mus
cp SONG.MID Spår.mid && tonvex report Spår.mid
cp SONG.MID Spår.mid && tonvex convert Spår.mid NOSUCH_Å.mid
cp SONG.MID SONG.MUS && chmod 444 SONG.MUS && parlok SONG.MID /q
cp SONG.MID RO.MUS && chmod 444 RO.MUS && tonvex convert -o RO.MUS SONG.MID
cp SONG.MID SONG.MUS && chmod 444 SONG.MUS && tonvex convert SONG.MID
tonvex convert -o SONG.MID SONG.MID
tonvex convert -o ./SONG.MID SONG.MID
cp SONG.MID SONG.MUS && parlok SONG.MUS
tonvex convert SONG.MID && tvxdump --midi SONG.MUS SONG.MUS
tonvex convert -o - SONG.MID
EOF2
)
run_in() {  # BIN LINE
    PATH=$1:$PATH
    eval "$2"
}
edge_same=0
edge_diff=0
while IFS= read -r line; do
    a=$work/edge.a b=$work/edge.b
    rm -rf "$a" "$b"
    mkdir "$a" "$b"
    cp "$here/../examples/tune.mid" "$a/SONG.MID"
    cp "$here/../examples/tune.mid" "$b/SONG.MID"
    compare_run "$a" run_in "$linux" "$line"
    compare_run "$b" run_in "$work/bin" "$line"
    what=$(compare_what "$a" "$b")
    if [ -z "$what" ]; then
        edge_same=$((edge_same + 1))
    else
        edge_diff=$((edge_diff + 1))
        echo "difference: $line|$what"
        compare_keep "$a" "$b" "$line"
    fi
done <<<"$EDGE_RUNS"
echo "names and outputs: $((edge_same + edge_diff)) runs, identical: $edge_same, different: $edge_diff"
echo "runs Wine ended before they started, started again: $(wc -l <"$work/restarted")"
sed 's/^/started again: /' "$work/restarted" | head -20
[ "$edge_diff" -eq 0 ] || status=1
exit $status
