#!/bin/sh
# Checks the Windows zip (cpack -G ZIP in a Windows build) holds what it
# should: the three programs, the README, the licence and the notices
# when the tree has them, the page when asked, and no manual pages.
#   tests/windows_zip_test.sh ZIP SOURCE_DIR [--page]
set -eu
zip=$1
source=$2
page=${3:-}
list=$(cmake -E tar tf "$zip") || {
    echo "$0: $zip cannot be read" >&2
    exit 1
}
top=$(basename "$zip" .zip)
want="bin/parlok.exe bin/tonvex.exe bin/tvxdump.exe README.md"
[ ! -f "$source/LICENSE" ] || want="$want LICENSE THIRD-PARTY-NOTICES"
[ "$page" != --page ] || want="$want tonvex.html"
status=0
for f in $want; do
    if ! printf '%s\n' "$list" | grep -qx "$top/$f"; then
        echo "$0: $zip lacks $top/$f" >&2
        status=1
    fi
done
if printf '%s\n' "$list" | grep -q '/share/man/'; then
    echo "$0: $zip holds manual pages" >&2
    status=1
fi
[ "$status" -ne 0 ] || echo "$zip: $(printf '%s\n' "$want" | wc -w) expected files present"
exit $status
