#!/usr/bin/env bash
# Runs two builds of tonvex and tvxdump on the same MIDI files with tables
# of command lines and reports every difference in stdout, stderr, exit
# status or the files a run left (names and bytes).
#   tests/compare_tonvex.sh OLD_BUILD_DIR NEW_BUILD_DIR [MIDI dirs or files...]
# Each build directory holds tonvex and tvxdump. Inputs are taken as by
# compare_builds.sh. Every run happens in a scratch directory of its own,
# with the build's directory first on PATH, so both builds are called by
# the same names on the same file names:
#   - per file, on a copy named SONG.MID: tonvex convert and report with
#     their options, and tvxdump on songs the old build's tonvex made (the
#     same bytes on both sides, so a difference is tvxdump's);
#   - per group of up to 8 files, as F1.MID...: the overview of several
#     songs, with and without a budget, and several conversions at once;
#   - once: usage errors and failures, and a render of examples/tune.mid.
#   COMPARE_JOBS  parallel inputs (default 4)
#   COMPARE_KEEP  a directory where the first differing runs are kept
#   COMPARE_NO_SOUND  1 leaves out the runs that make sound (render,
#                 report --audio) and the help that lists render, for a
#                 new build that has no sound
# Exit status: 0 when every run matches, 1 on any difference, 2 on misuse.
set -uo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 OLD_BUILD_DIR NEW_BUILD_DIR [MIDI dirs or files...]" >&2
    exit 2
fi
old=$(readlink -f "$1")
new=$(readlink -f "$2")
shift 2
for d in "$old" "$new"; do
    for p in tonvex tvxdump; do
        if [ ! -x "$d/$p" ]; then
            echo "$0: $d/$p is not an executable" >&2
            exit 2
        fi
    done
done
tune=$(cd "$(dirname "$0")/.." && pwd)/examples/tune.mid
# shellcheck source-path=SCRIPTDIR
. "$(dirname "$0")/compare_lib.sh"

# Command lines run on each file, one a line, evaluated in the scratch
# directory; "old CMD" runs CMD with the old build alone, output dropped.
FILE_RUNS=$(cat <<'EOF'
tonvex convert SONG.MID
tonvex convert -p pc SONG.MID
tonvex convert -p snes SONG.MID
tonvex convert -p sega SONG.MID
tonvex convert -p sega-old SONG.MID
tonvex convert -p sega-old-pal SONG.MID
tonvex convert -p SNES SONG.MID
tonvex convert --gms SONG.MID
tonvex convert -p sega-old --gms SONG.MID
tonvex convert --quick-start SONG.MID
tonvex convert --rate 60 SONG.MID
tonvex convert --tempo 200 SONG.MID
tonvex convert --truncated-timing --drop-end-silence SONG.MID
tonvex convert -p pc --mix 5 --v2 --dynamic --shift SONG.MID
tonvex convert -p snes --two-byte-bend --log-volumes SONG.MID
tonvex convert -p sega --old-bend --quick-start --rate 1 SONG.MID
tonvex convert --split SONG.MID
tonvex convert -p snes --split --gms SONG.MID
tonvex convert --loops SONG.MID
tonvex convert --from 2 --until 5 SONG.MID
tonvex convert --from 3:2 -p sega SONG.MID
tonvex convert --until 1 SONG.MID
tonvex convert --split --from 2 SONG.MID
tonvex convert -v SONG.MID
tonvex convert -p snes --mix 3 SONG.MID
tonvex convert -p pc --two-byte-bend SONG.MID
tonvex convert --split --loops SONG.MID
tonvex convert --rate 0 SONG.MID
tonvex convert --tempo 257 SONG.MID
tonvex convert -o - SONG.MID
tonvex convert -o - -p sega --split SONG.MID
tonvex convert -o - - <SONG.MID
tonvex convert -o song.bin SONG.MID
tonvex convert -o no/such/dir.mus SONG.MID
mkdir out && tonvex convert -d out -p snes SONG.MID
tonvex convert SONG.MID SONG.MID
tonvex convert --max-input 0 SONG.MID
tonvex report SONG.MID
tonvex report -p snes --quick-start SONG.MID
tonvex report --json SONG.MID
tonvex report --json --all -p sega-old-pal --tempo 200 SONG.MID
tonvex report --json --from 2 --until 5 SONG.MID
tonvex report --gms --rate 60 --truncated-timing SONG.MID
tonvex report --html page.html SONG.MID
tonvex report --html - -p sega SONG.MID
tonvex report --html page.html --json --all SONG.MID
tonvex report --budget 4000 SONG.MID
tonvex report - <SONG.MID
old tonvex convert SONG.MID; tvxdump SONG.MUS
old tonvex convert SONG.MID; tvxdump --json SONG.MUS
old tonvex convert SONG.MID; tvxdump --midi back.mid SONG.MUS
old tonvex convert SONG.MID; tvxdump --midi back.mid --json SONG.MUS
old tonvex convert SONG.MID; tvxdump --svg - SONG.MUS
old tonvex convert SONG.MID; tvxdump --platform snes SONG.MUS
old tonvex convert -p snes --two-byte-bend SONG.MID; tvxdump --platform snes --two-byte-bend --json SONG.MUS
old tonvex convert -p sega --old-bend SONG.MID; tvxdump --platform sega --old-bend --midi - SONG.MUS
old tonvex convert -p sega-old SONG.MID; tvxdump SONG.MUS
old tonvex convert -p sega-old-pal --gms SONG.MID; tvxdump --platform sega-old-pal --json SONG.GMS
old tonvex convert --gms SONG.MID; tvxdump --rate 100 --midi back.mid SONG.GMS
tvxdump SONG.MID
EOF
)

# Command lines run on each group of files, F1.MID to F8.MID.
GROUP_RUNS=$(cat <<'EOF'
tonvex report F*.MID
tonvex report --json F*.MID
tonvex report --budget 60000 F*.MID
tonvex report --budget 300000 --json F*.MID
tonvex report --html page.html F*.MID
tonvex convert -j 1 F*.MID
tonvex convert -j 3 -p snes --split F*.MID
EOF
)

# Command lines run once, beside TUNE.MID (examples/tune.mid), an empty
# EMPTY.MID and a directory DIR.MID. Renders write WAV: the Ogg streams of
# .ogg and of the report page's --audio carry a random serial number.
ONCE_RUNS=$(cat <<'EOF'
tonvex
tonvex --help
tonvex --version
tonvex --bogus
tonvex convert
tonvex convert --help
tonvex convert --bogus TUNE.MID
tonvex convert -p nes TUNE.MID
tonvex convert --rate x TUNE.MID
tonvex convert --tempo 9 TUNE.MID
tonvex convert --from 0 TUNE.MID
tonvex convert -o a.mus TUNE.MID TUNE.MID
tonvex convert NOSUCH.MID
tonvex convert DIR.MID
tonvex convert EMPTY.MID
tonvex convert TUNE.MID NOSUCH.MID EMPTY.MID
tonvex report
tonvex report --help
tonvex report --budget x TUNE.MID
tonvex report --audio TUNE.MID
tonvex report NOSUCH.MID
tonvex report DIR.MID
tonvex report EMPTY.MID
tonvex report --budget 100 TUNE.MID EMPTY.MID
tonvex render
tonvex render --help
tonvex render TUNE.MID
tonvex render -o out.wav TUNE.MID
tonvex render -o - -p snes --original TUNE.MID
tvxdump
tvxdump --help
tvxdump --version
tvxdump --bogus
tvxdump --platform nes TUNE.MID
tvxdump NOSUCH.MUS
tvxdump DIR.MID
tvxdump EMPTY.MID
EOF
)

if [ "${COMPARE_NO_SOUND:-0}" = 1 ]; then
    ONCE_RUNS=$(grep -v -x -e 'tonvex render.*' -e '.* --audio .*' -e 'tonvex --help' <<<"$ONCE_RUNS")
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tvxcompare.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
list=$work/files
: >"$list"
compare_list_inputs "$list" "$@" || exit 2
nfiles=$(tr -cd '\0' <"$list" | wc -c)

# Evaluates a command line with BUILD's programs first on PATH.
with_build() {  # BUILD LINE
    PATH=$1:$PATH
    eval "$2"
}
old() {
    (PATH=$old:$PATH && "$@") >/dev/null 2>&1 </dev/null
}

# Runs each line of RUNS with both builds in fresh directories that PUT
# fills; prints one line per run: "same" or "DIFF input|line|what".
compare_runs() {  # SLOT INPUT RUNS PUT [PUT ARGS...]
    local slot=$1 input=$2 runs=$3 line what
    shift 3
    local a=$slot/a b=$slot/b
    while IFS= read -r line; do
        rm -rf "$a" "$b"
        mkdir "$a" "$b"
        "$@" "$a"
        "$@" "$b"
        compare_run "$a" with_build "$old" "$line"
        compare_run "$b" with_build "$new" "$line"
        what=$(compare_what "$a" "$b")
        if [ -z "$what" ]; then
            echo "same"
        else
            echo "DIFF $input|$line|$what"
            compare_keep "$a" "$b" "$input" "$line"
        fi
    done <<<"$runs"
}

put_song() {  # SRC DIR
    cp "$1" "$2/SONG.MID"
}
put_group() {  # GROUP DIR: the files GROUP lists as F1.MID...
    local n=0 f
    while IFS= read -r -d '' f; do
        n=$((n + 1))
        cp "$f" "$2/F$n.MID"
    done <"$1"
}
put_fixtures() {  # DIR
    cp "$tune" "$1/TUNE.MID"
    : >"$1/EMPTY.MID"
    mkdir "$1/DIR.MID"
}

compare_file() {  # SRC
    local slot
    slot=$(mktemp -d "$work/f.XXXXXX")
    compare_runs "$slot" "$1" "$FILE_RUNS" put_song "$1"
    rm -rf "$slot"
}
compare_group() {  # GROUP
    local slot
    slot=$(mktemp -d "$work/g.XXXXXX")
    compare_runs "$slot" "$(tr '\0' ' ' <"$1")" "$GROUP_RUNS" put_group "$1"
    rm -rf "$slot"
}
export -f with_build old compare_runs put_song put_group compare_file compare_group
export old new work tune FILE_RUNS GROUP_RUNS

# The groups: each a file of up to 8 NUL-separated inputs, in input order.
groups=$work/groups
: >"$groups"
mkdir "$work/group"
n=0
while IFS= read -r -d '' f; do
    g=$work/group/$((n / 8))
    [ $((n % 8)) -ne 0 ] || printf '%s\0' "$g" >>"$groups"
    printf '%s\0' "$f" >>"$g"
    n=$((n + 1))
done <"$list"
ngroups=$(tr -cd '\0' <"$groups" | wc -c)

results=$work/results
mkdir "$work/once"
compare_runs "$work/once" "(no input)" "$ONCE_RUNS" put_fixtures >"$results"
compare_each "$list" compare_file >>"$results"
compare_each "$groups" compare_group >>"$results"

count() { printf '%s\n' "$1" | wc -l; }
same=$(grep -c '^same$' "$results")
diffs=$(grep -c '^DIFF ' "$results")
compare_print_differences "$results"
echo "compared $nfiles files: $(count "$FILE_RUNS") command lines on each, $(count "$GROUP_RUNS") on each of $ngroups groups, $(count "$ONCE_RUNS") once ($((same + diffs)) runs of each build)"
echo "identical: $same, different: $diffs"
[ "$diffs" -eq 0 ]
