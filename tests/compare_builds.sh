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
jobs=${COMPARE_JOBS:-4}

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
for arg in "$@"; do
    if [ -d "$arg" ]; then
        find "$arg" -type f -iname '*.mid' -print0 | sort -z >>"$list"
    elif [ -f "$arg" ]; then
        printf '%s\0' "$arg" >>"$list"
    else
        echo "$0: no such file or directory: $arg" >&2
        exit 2
    fi
done
nfiles=$(tr -cd '\0' <"$list" | wc -c)

# Runs one build in dir on SONG.MID with the given options; leaves
# dir.out, dir.err, dir.st beside dir.
run_one() {
    local prog=$1 dir=$2
    shift 2
    (cd "$dir" && exec "$prog" "$@") >"$dir.out" 2>"$dir.err" </dev/null
    echo $? >"$dir.st"
}

# Lists what a run left: every file name with its bytes' digest.
state() {
    (cd "$1" && find . -type f -print0 | sort -z | xargs -0r md5sum)
}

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
        run_one "$old" "$a" SONG.MID $opts
        # shellcheck disable=SC2086
        run_one "$new" "$b" SONG.MID $opts
        what=""
        cmp -s "$a.st" "$b.st" || what+=" status($(cat "$a.st")/$(cat "$b.st"))"
        cmp -s "$a.err" "$b.err" || what+=" stderr"
        [ "$(state "$a")" = "$(state "$b")" ] || what+=" files"
        if ! cmp -s "$a.out" "$b.out"; then
            if [ -z "$what" ] && drop_wrap_lines "$a.out" | cmp -s - "$b.out"; then
                echo "wrap"
                continue
            fi
            what+=" stdout"
        fi
        if [ -z "$what" ]; then
            echo "same"
            continue
        fi
        echo "DIFF $src|$opts|$what"
        if [ -n "${COMPARE_KEEP:-}" ] && [ "$(find "$COMPARE_KEEP" -maxdepth 1 -name 'run*' | wc -l)" -lt 20 ]; then
            local keep
            keep=$(mktemp -d "$COMPARE_KEEP/run.XXXXXX")
            cp -r "$a" "$a.out" "$a.err" "$a.st" "$b" "$b.out" "$b.err" "$b.st" "$keep/"
            printf '%s\n%s\n' "$src" "$opts" >"$keep/what"
        fi
    done <<<"$OPTION_SETS"
    rm -rf "$slot"
}
export -f run_one state drop_wrap_lines compare_file
export old new work OPTION_SETS
[ -z "${COMPARE_KEEP:-}" ] || mkdir -p "$COMPARE_KEEP"

# Runs that take no input file: the usage text and a missing input.
extra_same=0
extra_diff=0
for args in "" "NOSUCH" "NOSUCH.MID /p2"; do
    d=$work/x
    rm -rf "$d" "$d.b"
    mkdir "$d" "$d.b"
    # shellcheck disable=SC2086
    run_one "$old" "$d" $args
    # shellcheck disable=SC2086
    run_one "$new" "$d.b" $args
    if cmp -s "$d.out" "$d.b.out" && cmp -s "$d.err" "$d.b.err" && cmp -s "$d.st" "$d.b.st" &&
        [ "$(state "$d")" = "$(state "$d.b")" ]; then
        extra_same=$((extra_same + 1))
    else
        extra_diff=$((extra_diff + 1))
        echo "DIFF (no input)|$args|"
    fi
done

results=$work/results
xargs -0 -P "$jobs" -I{} bash -c 'compare_file "$1"' _ {} <"$list" >"$results"

same=$(grep -c '^same$' "$results")
wrap=$(grep -c '^wrap$' "$results")
grep '^DIFF ' "$results" | sed 's/^DIFF /difference: /' | head -50
diffs=$(grep -c '^DIFF ' "$results")
echo "compared $nfiles files x $nsets option sets ($((nfiles * nsets)) runs of each build, plus $((extra_same + extra_diff)) without an input)"
echo "identical: $((same + extra_same)), clock-wrap lines only: $wrap, different: $((diffs + extra_diff))"
[ $((diffs + extra_diff)) -eq 0 ]
