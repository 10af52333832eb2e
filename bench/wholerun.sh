#!/usr/bin/env bash
# Whole runs of parlok and of tonvex convert -o against cp and a durable
# copy (tvxdurable: read, temporary file, fsync, rename, directory fsync) of
# the same song, on the same disk, interleaved; prints the medians, their
# ratios, and each figure beside its goal: on the real songs parlok and
# tonvex within 2 times the durable copy, on the 16 MB one within 2 times
# cp, peak memory within the input and 6 MiB (the shared libraries' pages
# are most of it).
#   bench/wholerun.sh BUILD [ROUNDS]
# BUILD holds parlok, tonvex, tvxdurable, tvxrun and tvxbigsong (a Release build is
# what the figures mean). Songs: real ones of about 39 and 192 KB from
# $WHOLERUN_SONGS (colon-separated; by default two from /work/corpus/x when
# present, else generated ones of those sizes) and a generated 16 MB song of
# notes on one track.
#   OLD_PARLOK  a second parlok timed in the same rounds, as "before"
#   OLD_TONVEX  a second tonvex, likewise, as "tonvex-before"
set -euo pipefail
if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD [ROUNDS]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
rounds=${2:-200}
for t in parlok tonvex tvxdurable tvxrun tvxbigsong; do
    [ -x "$build/$t" ] || { echo "$0: $build/$t is missing" >&2; exit 2; }
done
scratch=$build/wholerun
rm -rf "$scratch"
mkdir -p "$scratch"

corpus=/work/corpus/x/usr/share
default_songs="$corpus/doc/mma/examples/midi-inc/mid2seq/countme.mid:$corpus/planetblupi/music/music009.mid"
songs=()
IFS=: read -r -a listed <<<"${WHOLERUN_SONGS:-$default_songs}"
for s in "${listed[@]}"; do [ -f "$s" ] && songs+=("$s"); done
if [ ${#songs[@]} -eq 0 ]; then
    "$build/tvxbigsong" mix 16 0.0394 "$scratch/mix39k.mid" >/dev/null
    "$build/tvxbigsong" mix 16 0.194 "$scratch/mix192k.mid" >/dev/null
    songs=("$scratch/mix39k.mid" "$scratch/mix192k.mid")
fi
"$build/tvxbigsong" notes 1 17.8 "$scratch/notes16m.mid" >/dev/null  # 16 MB
songs+=("$scratch/notes16m.mid")
big=$scratch/notes16m.mid

for s in "${songs[@]}"; do
    dir=$scratch/run
    rm -rf "$dir"
    mkdir "$dir"
    cp "$s" "$dir/SONG.MID"
    # A round of the 16 MB song takes a fifth of a second: it gets a tenth
    # of the rounds.
    n=$rounds
    [ "$s" != "$big" ] || n=$(( rounds / 10 > 3 ? rounds / 10 : 3 ))
    echo "== $(basename "$s"): $(stat -c %s "$s") bytes, $n rounds"
    cmds=("parlok=$build/parlok SONG.MID" "tonvex=$build/tonvex convert -o OUT.MUS SONG.MID" "cp=cp SONG.MID COPY.MID"
        "durable=$build/tvxdurable SONG.MID DURABLE.MID")
    [ -z "${OLD_PARLOK:-}" ] || cmds+=("before=$(readlink -f "$OLD_PARLOK") SONG.MID")
    [ -z "${OLD_TONVEX:-}" ] || cmds+=("tonvex-before=$(readlink -f "$OLD_TONVEX") convert -o OLD.MUS SONG.MID")
    table=$(cd "$dir" && "$build/tvxrun" "$n" "${cmds[@]}")
    echo "$table"
    # The goals: against cp on the 16 MB song, else against the durable copy.
    if [ "$s" = "$big" ]; then
        against=cp parlok_goal=2 tonvex_goal=2
    else
        against=durable parlok_goal=2 tonvex_goal=2
    fi
    echo "$table" | awk -v against="$against" -v pg="$parlok_goal" -v tg="$tonvex_goal" '
        NR > 1 { ms[$1] = $2 }
        END {
            for (who in ms) if (who == "parlok" || who == "tonvex") {
                r = ms[who] / ms[against]
                goal = who == "parlok" ? pg : tg
                printf "goal: %-7s / %-8s %5.2f  (<= %s) %s\n", who, against, r, goal, r <= goal ? "met" : "not"
            }
        }' | sort
    input_kib=$(( $(stat -c %s "$s") / 1024 ))
    for who in parlok tonvex; do
        if [ $who = parlok ]; then run=("$build/parlok" SONG.MID); else run=("$build/tonvex" convert -o OUT.MUS SONG.MID); fi
        peak=$(cd "$dir" && /usr/bin/time -o "$dir/time.txt" -f %M "${run[@]}" >/dev/null 2>&1; tail -1 "$dir/time.txt")
        awk -v who="$who" -v peak="$peak" -v input="$input_kib" 'BEGIN {
            printf "goal: %-7s peak memory %d KiB, input %d KiB + %d KiB  (<= input + 6144 KiB) %s\n",
                   who, peak, input, peak - input, peak - input <= 6144 ? "met" : "not" }'
    done
done
rm -rf "$scratch"
