#!/usr/bin/env bash
# Runs two builds of parlok on the same MIDI files with a table of option
# sets and reports every difference in stdout, stderr, exit status or the
# files left beside the input (the song itself, leftovers).
#   tests/compare_builds.sh OLD_PARLOK NEW_PARLOK [MIDI dirs or files...]
# A directory contributes the files under it named *.mid in any case; a
# file named on the command line is taken whatever its name. Each run
# happens in a scratch directory of its own, on a copy named SONG.MID, so
# that both builds print the same names.
#   COMPARE_JOBS  parallel files (default 4)
#   COMPARE_KEEP  a directory where the first differing runs are kept
# Exit status: 0 when every run matches, 1 on any difference, 2 on misuse.
#
# One difference is known and intended, and counted apart: a run whose
# song clock passed 2^32 interrupts before a tempo change printed "TONVEX
# ERROR desired clock less than destination clock" and a "dest_clock=" line
# in the old build; the new one does not. It is accepted only when dropping
# those lines from the old stdout leaves the new stdout, and all else matches.
set -uo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 OLD_PARLOK NEW_PARLOK [MIDI dirs or files...]" >&2
    exit 2
fi
old=$(readlink -f "$1")
new=$(readlink -f "$2")
shift 2
for p in "$old" "$new"; do
    if [ ! -x "$p" ]; then
        echo "$0: $p is not an executable" >&2
        exit 2
    fi
done
# shellcheck source-path=SCRIPTDIR
. "$(dirname "$0")/compare_lib.sh"

# Option sets, one a line: every target, odd and extreme rates and tempos,
# refused values, each switch alone and in combinations.
OPTION_SETS=$(cat <<'EOF'

/p0
/p1
/p2
/p3
/p4
/p5
/p9
/i1
/i7
/i60
/i146
/i999
/i30000
/i32766
/i32767
/i65535
/i0
/i-3
/ix
/t10
/t9
/t77
/t256
/t257
/m0
/m1
/m5
/m16
/m17
/m-1
/2
/d
/p0 /2 /d /m3
/p1 /b
/p1 /b /i300 /t200
/p0 /b
/p2 /o
/p2 /o /v /s
/p2 /b /o
/p3 /o
/g
/g /q
/p2 /g /s /v
/p4 /g /i50 /t60
/s
/v
/q
/p1 /s /q
/p3 /v /s /q /t120
/p4 /q /i17
/p1 /b /s /v /q /g /i73 /t99
/p2 /o /i32766 /t10 /q
/P2 /O /Q /V
/x
/p2 /q /i32766 /t10
EOF
)
nsets=$(printf '%s\n' "$OPTION_SETS" | wc -l)

work=$(mktemp -d "${TMPDIR:-/tmp}/tvxcompare.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
list=$work/files
: >"$list"
compare_list_inputs "$list" "$@" || exit 2
nfiles=$(tr -cd '\0' <"$list" | wc -c)

# Old stdout without the clock-wrap lines, for the one intended difference.
drop_wrap_lines() {
    grep -v -e '^TONVEX ERROR desired clock less than destination clock$' -e '^dest_clock= -\?[0-9]* desired_clock= -\?[0-9]*$' "$1"
}

# Compares both builds on one file with every option set. Prints one line
# per run: "same", "wrap" (the intended difference) or "DIFF file|options|what".
compare_file() {
    local src=$1 slot
    slot=$(mktemp -d "$work/f.XXXXXX")
    local a=$slot/a b=$slot/b opts what
    while IFS= read -r opts; do
        rm -rf "$a" "$b"
        mkdir "$a" "$b"
        cp "$src" "$a/SONG.MID"
        cp "$src" "$b/SONG.MID"
        # shellcheck disable=SC2086  # the options split on purpose
        compare_run "$a" "$old" SONG.MID $opts
        # shellcheck disable=SC2086
        compare_run "$b" "$new" SONG.MID $opts
        what=$(compare_what "$a" "$b")
        if [ "$what" = " stdout" ] && drop_wrap_lines "$a.out" | cmp -s - "$b.out"; then
            echo "wrap"
            continue
        fi
        if [ -z "$what" ]; then
            echo "same"
            continue
        fi
        echo "DIFF $src|$opts|$what"
        compare_keep "$a" "$b" "$src" "$opts"
    done <<<"$OPTION_SETS"
    rm -rf "$slot"
}
export -f drop_wrap_lines compare_file
export old new work OPTION_SETS

# Runs that take no input file: the usage text and a missing input.
extra_same=0
extra_diff=0
for args in "" "NOSUCH" "NOSUCH.MID /p2"; do
    d=$work/x
    rm -rf "$d" "$d.b"
    mkdir "$d" "$d.b"
    # shellcheck disable=SC2086
    compare_run "$d" "$old" $args
    # shellcheck disable=SC2086
    compare_run "$d.b" "$new" $args
    if [ -z "$(compare_what "$d" "$d.b")" ]; then
        extra_same=$((extra_same + 1))
    else
        extra_diff=$((extra_diff + 1))
        echo "DIFF (no input)|$args|"
    fi
done

results=$work/results
compare_each "$list" compare_file >"$results"

same=$(grep -c '^same$' "$results")
wrap=$(grep -c '^wrap$' "$results")
compare_print_differences "$results"
diffs=$(grep -c '^DIFF ' "$results")
echo "compared $nfiles files x $nsets option sets ($((nfiles * nsets)) runs of each build, plus $((extra_same + extra_diff)) without an input)"
echo "identical: $((same + extra_same)), clock-wrap lines only: $wrap, different: $((diffs + extra_diff))"
[ $((diffs + extra_diff)) -eq 0 ]
