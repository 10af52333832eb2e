#!/usr/bin/env bash
# Writes the generated and malformed MIDI files that tests/compare_builds.sh
# runs beside real songs: big generated songs, cuts of small songs at every
# byte, hand-made faults, the fuzzer's seeds and a short fuzzing run's
# corpus (settings prefix removed).
#   tests/compare_inputs.sh OUTDIR BUILD [FUZZ_BUILD]
# BUILD has tvxbigsong (a build with Google Benchmark found); FUZZ_BUILD,
# when given, has tvxseeds and tvxfuzz (configured with TONVEX_FUZZ=ON).
#   FUZZ_SECONDS  length of the fuzzing run (default 30)
#   FUZZ_CORPUS   a fuzzer corpus of one's own (inputs with the settings
#                 prefix, as tvxfuzz and tvxdiff keep them) to add
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 OUTDIR BUILD [FUZZ_BUILD]" >&2
    exit 2
fi
out=$1
build=$2
fuzz=${3:-}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"/gen "$out"/cut "$out"/bad

# ---- generated songs ----------------------------------------------------------
big=$build/tvxbigsong
for song in "notes 1 0.01" "notes 16 0.02" "notes 64 0.05" "spread 64 0.05" "notes 1 0.3" "meta 1 0.2" \
    "meta 16 1" "notes 64 2" "spread 64 1"; do
    set -- $song
    "$big" "$1" "$2" "$3" "$out/gen/$1-$2-$3.mid" >/dev/null
done

# The song clock passes 2^32 interrupts: 262,161 one-tick events of 16,383
# interrupts each at 32766 interrupts per second (1 tick per beat at 120
# bpm), then a tempo event and a note at the same instant, where the old
# build printed the clock-wrap lines before refusing the song as too long.
# (With the note a tick later the old build's wrap also hid the delay
# overflow that the new one reports: no case for the comparison.) And a
# leading silence of 2^28 ticks with a tempo change in it, which quick start
# drops.
python3 - "$out/gen" <<'EOF'
import struct, sys
d = sys.argv[1]
def smf(division, body):
    body += b"\x00\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, division) + b"MTrk" + struct.pack(">I", len(body)) + body
ev = bytearray(b"\x00\x90\x3c\x40")
for i in range(262161):
    ev += bytes([1, 0x3c, 0x40 if i % 2 else 0])
ev += b"\x01\xff\x51\x03\x07\xa1\x20\x00\x3e\x40"
open(d + "/clock-wrap-long.mid", "wb").write(smf(1, bytes(ev)))
lead = b"\xff\xff\xff\x7f\xff\x51\x03\x0f\x42\x40\x00\xc0\x05\x10\x90\x3c\x40\x60\x80\x3c\x00"
open(d + "/clock-wrap-lead.mid", "wb").write(smf(1, lead))
EOF

# ---- hand-made faults -----------------------------------------------------------
python3 - "$out/bad" <<'EOF'
import struct, sys
d = sys.argv[1]
def mthd(fmt, tracks, division):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, tracks, division)
def trk(hexbody, eot=True):
    body = bytes.fromhex(hexbody) + (b"\x00\xff\x2f\x00" if eot else b"")
    return b"MTrk" + struct.pack(">I", len(body)) + body
NOTE = "00 90 3c 40  60 80 3c 00 "  # note on, note off a beat later
faults = {
    "empty": b"",
    "short-header": b"MThd\x00\x00\x00",
    "text": b"This is not a MIDI file.\n",
    "format2": mthd(2, 1, 96) + trk(NOTE),
    "tracks65": mthd(1, 65, 96) + trk(NOTE) * 65,
    "tracks64": mthd(1, 64, 96) + trk(NOTE) * 64,
    "tracks0": mthd(0, 0, 96),
    "division0": mthd(0, 1, 0) + trk(NOTE),
    "smpte25": mthd(0, 1, 0xE728) + trk(NOTE),
    "smpte2997": mthd(0, 1, 0xE364) + trk(NOTE),
    "smpte26": mthd(0, 1, 0xE628) + trk(NOTE),
    "smpte-tpf0": mthd(0, 1, 0xE700) + trk(NOTE),
    "vlq5": mthd(0, 1, 96) + trk("81 80 80 80 00 c0 01"),
    "meta-vlq5": mthd(0, 1, 96) + trk("00 ff 01 8f ff ff ff 7f"),
    "no-status": mthd(1, 2, 96) + trk(NOTE) + trk("00 3c 40"),
    "status-inside": mthd(0, 1, 96) + trk("00 90 3c 90 3c 40"),
    "status-inside-bend": mthd(0, 1, 96) + trk("00 e0 00 c0 00"),
    "sysex-too-long": mthd(0, 1, 96) + trk("00 f0 ff ff ff 7f f7"),
    "huge-delay": mthd(0, 1, 96) + trk(NOTE + "ff ff ff 7f 90 3e 40"),
    "huge-lead": mthd(0, 1, 96) + trk("ff ff ff 7f 90 3e 40"),
    "length-past-end": mthd(0, 1, 96) + b"MTrk\xff\xff\xff\xf0\x00\xc0\x01",
    "empty-track-chunk": mthd(1, 2, 96) + trk("", eot=False) + trk(NOTE),
    "alien-chunks": mthd(1, 2, 96) + b"XFIH\x00\x00\x00\x02\xab\xcd" + trk(NOTE) + b"XFIH\x00\x00\x00\x00"
                    + trk("00 c1 07"),
    "tempo-slow": mthd(0, 1, 5) + trk("00 ff 51 03 98 96 80"),
    "tempo-zero": mthd(0, 1, 96) + trk("00 ff 51 03 00 00 00 " + NOTE),
    "tempo-short": mthd(0, 1, 96) + trk("00 ff 51 02 00 01 " + NOTE),
    "tempo-at-end": mthd(0, 1, 96) + trk(NOTE + "00 ff 51", eot=False),
    "snes-drums": mthd(0, 1, 96) + trk("00 99 24 64 00 26 64 00 2a 64 00 2c 64 60 89 24 00 00 26 00"),
    "bends": mthd(0, 1, 96) + trk("00 e0 00 40 10 e0 7f 7f 10 e0 00 00 00 90 3c 40 10 e0 12 34 10 80 3c 00"),
    "all-kinds": mthd(0, 1, 96) + trk("00 93 3c 40 10 a3 3c 20 10 b3 07 64 10 c3 10 10 d3 35 10 e3 00 40 10 83 3c 00"),
    "no-eot": mthd(0, 1, 96) + trk(NOTE, eot=False),
    "repeats": mthd(1, 2, 96) + trk(NOTE + "00 90 3c 40 00 90 3c 40") + trk(NOTE),
    "system-messages": mthd(0, 1, 96) + trk("00 90 3c 40 00 f2 10 20 00 f1 10 00 f8 00 f6 00 f7 01 55 10 3c 00"),
}
for name, data in faults.items():
    open(f"{d}/{name}.mid", "wb").write(data)
EOF

# ---- cuts at every byte -------------------------------------------------------
cut_all() {
    local src=$1 name=$2 size n
    size=$(stat -c %s "$src")
    for ((n = 0; n < size; n++)); do head -c "$n" "$src" >"$out/cut/$name-$n.mid"; done
}
cut_all "$root/examples/tune.mid" tune
cut_all "$out/bad/snes-drums.mid" drums

# ---- the fuzzer's seeds and a short run's corpus ------------------------------
strip_prefix() {  # DIR NAME: each file less its 6-byte settings prefix
    mkdir -p "$out/$2"
    for f in "$1"/*; do tail -c +7 "$f" >"$out/$2/$(basename "$f").mid"; done
}
if [ -n "$fuzz" ]; then
    seeds=$(mktemp -d)
    corpus=$(mktemp -d)
    trap 'rm -rf "$seeds" "$corpus"' EXIT
    "$fuzz/tvxseeds" "$seeds"
    strip_prefix "$seeds" seeds
    ASAN_OPTIONS=detect_leaks=0 "$fuzz/tvxfuzz" -dict="$root/fuzz/tvxconv.dict" -max_len=4096 \
        -max_total_time="${FUZZ_SECONDS:-30}" -print_final_stats=0 "$corpus" "$seeds" >/dev/null 2>&1
    strip_prefix "$corpus" fuzz
fi
if [ -n "${FUZZ_CORPUS:-}" ]; then
    strip_prefix "$FUZZ_CORPUS" corpus
fi
find "$out" -type f -name '*.mid' | wc -l | sed 's/$/ MIDI files written/'
