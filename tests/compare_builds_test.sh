#!/usr/bin/env bash
# The comparison script finds what it must: a build against itself is
# identical; a build whose stdout differs on one option set is a
# difference named with that set; clock-wrap lines in the old build's
# stdout alone are the intended difference, but not when the exit status
# differs too.
#   tests/compare_builds_test.sh PARLOK SONG.MID
set -uo pipefail
parlok=$(readlink -f "$1")
song=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tvxcmptest.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# A stand-in build: parlok, then with option set $2 present, what $1 says.
fake() {  # NAME OPTION WHAT
    cat >"$work/$1" <<EOS
#!/bin/sh
"$parlok" "\$@"
s=\$?
case " \$* " in
*" $2 "*) $3 ;;
esac
exit \$s
EOS
    chmod +x "$work/$1"
}
fake extra /p3 'echo extra line'
fake wrap /i60 'echo "TONVEX ERROR desired clock less than destination clock"; echo "dest_clock= 4295000046 desired_clock= 49133"'
fake wrapstatus /i60 'echo "TONVEX ERROR desired clock less than destination clock"; echo "dest_clock= 1 desired_clock= 0"; exit 3'

expect() {  # WHAT STATUS PATTERN -- command...
    local what=$1 status=$2 pattern=$3
    shift 4
    local out
    out=$("$@" 2>&1)
    local got=$?
    if [ "$got" -ne "$status" ] || ! grep -q -e "$pattern" <<<"$out"; then
        echo "FAILED: $what (status $got, wanted $status and \"$pattern\"):"
        echo "$out"
        failed=$((failed + 1))
    fi
}
cmp=$here/compare_builds.sh
expect "a build against itself" 0 "identical: 59, clock-wrap lines only: 0, different: 0" -- "$cmp" "$parlok" "$parlok" "$song"
expect "one option set prints more" 1 "|/p3| stdout" -- "$cmp" "$parlok" "$work/extra" "$song"
expect "the old build's clock-wrap lines" 0 "clock-wrap lines only: 1, different: 0" -- "$cmp" "$work/wrap" "$parlok" "$song"
expect "clock-wrap lines and another status" 1 "|/i60| status(3/0) stdout" -- "$cmp" "$work/wrapstatus" "$parlok" "$song"
expect "no such input" 2 "no such file" -- "$cmp" "$parlok" "$parlok" "$work/none.mid"
[ "$failed" -eq 0 ] && echo "compare_builds.sh: all cases as expected"
[ "$failed" -eq 0 ]
