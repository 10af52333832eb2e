#!/bin/sh
# Runs one of the page's tests on fresh songs:
#   web_test.sh TEST NODE WEB_DIR MAKE_WEB_SONGS TONVEX WORK_DIR SOURCE_DIR [TIME_SONG]
# (for the test time, TONVEX is bench's tvxwebtime; the page times
# TIME_SONG from its drop to its report, within 300 ms). Exit 77 (skipped)
# without a web build, unless TONVEX_REQUIRE_WEB is set.
set -eu
test=$1 node=$2 web=$3 make_songs=$4 tonvex=$5 work=$6 src=$7 time_song=${8:-}
need=$web/tonvex-core.js
[ "$test" != page ] || need=$web/tonvex.html
if [ ! -f "$need" ]; then
    if [ -n "${TONVEX_REQUIRE_WEB:-}" ]; then
        echo "no web build in $web (TONVEX_REQUIRE_WEB is set)" >&2
        exit 1
    fi
    echo "skipped: no web build in $web; build it with the README's emcmake command"
    exit 77
fi
# The timer's table on the examples, one run each: that it runs and
# prints, not how fast.
if [ "$test" = time ]; then
    exec "$node" "$src/bench/webtime.js" --web "$web" --native "$tonvex" --runs 1 --rounds 1
fi
songs="$work/$test-songs"
rm -rf "$songs"
"$make_songs" "$songs"
examples="$src/examples/tune.mid $src/examples/game/music/level1.mid $src/examples/game/music/title.mid"
case $test in
    parity) exec "$node" "$src/tests/web/parity.js" "$web/tonvex-core.js" "$src/web/worker.js" "$tonvex" "$songs" $examples ;;
    page)
        if [ -n "$time_song" ]; then
            exec "$node" "$src/tests/web/page.js" "$web/tonvex.html" "$tonvex" "$songs" "$work" $examples \
                --within 300 --time "$time_song"
        fi
        exec "$node" "$src/tests/web/page.js" "$web/tonvex.html" "$tonvex" "$songs" "$work" $examples ;;
esac
