#!/usr/bin/env bash
# Whole runs of parlok against cp and a durable copy (tvxdurable: read,
# temporary file, fsync, rename, directory fsync) of the same song, on the
# same disk, interleaved; prints the medians and their ratios.
#   bench/wholerun.sh BUILD [ROUNDS]
# BUILD holds parlok, tvxdurable, tvxrun and tvxbigsong (a Release build is
# what the figures mean). Songs: real ones of about 39 and 192 KB from
# $WHOLERUN_SONGS (colon-separated; by default two from /work/corpus/x when
# present, else generated ones of those sizes) and a generated 16 MB song of
# mostly notes.
#   OLD_PARLOK  a second parlok timed in the same rounds, as "before"
set -euo pipefail
if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD [ROUNDS]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
rounds=${2:-200}
for t in parlok tvxdurable tvxrun tvxbigsong; do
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
"$build/tvxbigsong" notes 16 17.8 "$scratch/notes16m.mid" >/dev/null  # 16 MB
songs+=("$scratch/notes16m.mid")

for s in "${songs[@]}"; do
    dir=$scratch/run
    rm -rf "$dir"
    mkdir "$dir"
    cp "$s" "$dir/SONG.MID"
    echo "== $(basename "$s"): $(stat -c %s "$s") bytes, $rounds rounds"
    cmds=("parlok=$build/parlok SONG.MID" "cp=cp SONG.MID COPY.MID" "durable=$build/tvxdurable SONG.MID DURABLE.MID")
    [ -z "${OLD_PARLOK:-}" ] || cmds+=("before=$(readlink -f "$OLD_PARLOK") SONG.MID")
    (cd "$dir" && "$build/tvxrun" "$rounds" "${cmds[@]}")
done
rm -rf "$scratch"
