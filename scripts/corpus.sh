#!/bin/sh
# Fetches real songs to test with, from Debian's packages of game music,
# into DIR (not into the tree: they are not ours to ship):
#   scripts/corpus.sh DIR
# DIR/usr/share/planetblupi/music/*.mid, DIR/usr/share/games/openttd/
# baseset/openmsx/*.mid and mma's examples. Safe to run again.
set -eu
dir=${1:?usage: scripts/corpus.sh DIR}
packages="planetblupi-music-midi openttd-openmsx mma"
mkdir -p "$dir/debs"
cd "$dir/debs"
# apt's own warnings (a download as root outside its sandbox) are noise
# here; a failure is tried again once with a fresh package index, aloud.
fetch() { apt-get download -q "$1" >/dev/null 2>&1; }
for p in $packages; do
    ls "$p"_*.deb >/dev/null 2>&1 && continue
    fetch "$p" && continue
    [ "$(id -u)" = 0 ] && apt-get update -q >/dev/null 2>&1 || true
    apt-get download "$p"
done
for deb in *.deb; do
    dpkg-deb -x "$deb" ..
done
echo "corpus.sh: $(find .. -iname '*.mid' | wc -l) MIDI files in $dir"
