#!/usr/bin/env bash
# The comparison scripts find what they must: a build against itself is
# identical; a build whose stdout differs on one option set is a
# difference named with that set; clock-wrap lines in the old build's
# stdout alone are the intended difference, but not when the exit status
# differs too. The same for the tonvex tools: a build directory against
# itself, and one whose tonvex prints and writes more on one command line
# and whose tvxdump exits otherwise on others.
#   tests/compare_builds_test.sh PARLOK SONG.MID BUILD_DIR
set -uo pipefail
parlok=$(readlink -f "$1")
song=$2
build=$(readlink -f "$3")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tvxcmptest.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# A stand-in program: PROGRAM, then with OPTION among its arguments, what
# WHAT says.
fake() {  # PATH PROGRAM OPTION WHAT
    cat >"$1" <<EOS
#!/bin/sh
"$2" "\$@"
s=\$?
case " \$* " in
*" $3 "*) $4 ;;
esac
exit \$s
EOS
    chmod +x "$1"
}
fake "$work/extra" "$parlok" /p3 'echo extra line'
fake "$work/wrap" "$parlok" /i60 'echo "TONVEX ERROR desired clock less than destination clock"; echo "dest_clock= 4295000046 desired_clock= 49133"'
fake "$work/wrapstatus" "$parlok" /i60 'echo "TONVEX ERROR desired clock less than destination clock"; echo "dest_clock= 1 desired_clock= 0"; exit 3'

expect() {  # WHAT STATUS PATTERN... -- command...
    local what=$1 status=$2 patterns=() p
    shift 2
    while [ "$1" != -- ]; do
        patterns+=("$1")
        shift
    done
    shift
    local out
    out=$("$@" 2>&1)
    local got=$?
    for p in "${patterns[@]}"; do
        if [ "$got" -ne "$status" ] || ! grep -q -F -e "$p" <<<"$out"; then
            echo "FAILED: $what (status $got, wanted $status and \"$p\"):"
            echo "$out"
            failed=$((failed + 1))
            return
        fi
    done
}
cmp=$here/compare_builds.sh
expect "a build against itself" 0 "identical: 59, clock-wrap lines only: 0, different: 0" -- "$cmp" "$parlok" "$parlok" "$song"
expect "one option set prints more" 1 "|/p3| stdout" -- "$cmp" "$parlok" "$work/extra" "$song"
expect "the old build's clock-wrap lines" 0 "clock-wrap lines only: 1, different: 0" -- "$cmp" "$work/wrap" "$parlok" "$song"
expect "clock-wrap lines and another status" 1 "|/i60| status(3/0) stdout" -- "$cmp" "$work/wrapstatus" "$parlok" "$song"
expect "no such input" 2 "no such file" -- "$cmp" "$parlok" "$parlok" "$work/none.mid"

# A stand-in build directory: tonvex prints a line more and adds a byte to
# SONG.MUS given --tempo 200, tvxdump exits 3 given --json.
mkdir "$work/fakebuild"
fake "$work/fakebuild/tonvex" "$build/tonvex" "--tempo 200" 'echo extra line; printf x >>SONG.MUS'
fake "$work/fakebuild/tvxdump" "$build/tvxdump" --json 'exit 3'
cmp=$here/compare_tonvex.sh
expect "the tonvex tools against themselves" 0 "identical: 104, different: 0" -- "$cmp" "$build" "$build" "$song"
expect "the tonvex tools differing" 1 "|tonvex convert --tempo 200 SONG.MID| files stdout" \
    "|old tonvex convert SONG.MID; tvxdump --json SONG.MUS| status(0/3)" "different: 6" -- "$cmp" "$build" "$work/fakebuild" "$song"
expect "a directory without the tools" 2 "tonvex is not an executable" -- "$cmp" "$build" "$work" "$song"
[ "$failed" -eq 0 ] && echo "compare_builds.sh, compare_tonvex.sh: all cases as expected"
[ "$failed" -eq 0 ]
