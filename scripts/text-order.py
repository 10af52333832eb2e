#!/usr/bin/env python3
"""Writes the linker script that places the code tonvex convert runs before
the rest of its text (frontend/tonvex-text.ld).

    scripts/text-order.py BUILD SONG... > frontend/tonvex-text.ld

BUILD holds a static tonvex and the link map written beside it
(tonvex.map). Each SONG is converted under callgrind (valgrind) into a
file: take one that converts and one too long for its header, whose
refusal runs the report's code. Every input section an instruction of
those runs lies in goes into the list, in the order of the map; functions
compiled each into a section of their own are named by section, the C
library's by archive member. Two things a run does outside valgrind are
added: the C library's string functions in every form of the processor
(valgrind's lacks AVX-512, so another is chosen there), and the setup of
the kernel's vDSO, which valgrind does not give.

A run touches a page of text where any of its code lies, and the kernel
maps the pages around a touched one too: code spread over the whole text
costs a conversion the whole text. Once the list is stale (renamed
functions), the linker passes over what it no longer finds: the program
stays right, only larger in memory.
"""
import bisect
import collections
import os
import re
import subprocess
import sys
import tempfile

# An input section of the map: " .text.name  0xADDR 0xSIZE file", the name
# on a line of its own when it is long.
SECTION_ONE_LINE = re.compile(r"^ (\.text\S*)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
SECTION_NAME = re.compile(r"^ (\.text\S*)\s*$")
SECTION_PLACE = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
# A section named like the C library's own (.text, .text.evex), not one
# function's: it is told apart by the archive member it comes from.
SHARED_NAME = re.compile(r"^\.text(\.[a-z0-9_]+)?$")
MEMBER = re.compile(r"^(?:.*/)?([^/]+\.a)\((.*)\)$")
# The string functions' forms: strlen-evex.o, memmove-avx-unaligned-erms.o.
FORMS = re.compile(r"^([a-z0-9_]+)-(sse2|ssse3|sse4|avx|evex)[a-z0-9_-]*\.o$")
# The vDSO's setup, where valgrind gives none.
OUTSIDE_VALGRIND = ["*libc.a:dl-object.o(.text)", "*libc.a:dl-lookup.o(.text)", "*libc.a:dl-setup_hash.o(.text)"]


def sections(map_path):
    found = []
    lines = open(map_path, encoding="utf-8", errors="replace").read().split("\n")
    # What comes before is the sections dropped, at no address.
    i = next((n for n, line in enumerate(lines) if line.startswith("Linker script and memory map")), len(lines))
    while i < len(lines):
        m = SECTION_ONE_LINE.match(lines[i])
        if m:
            found.append((int(m.group(2), 16), int(m.group(3), 16), m.group(1), m.group(4)))
            i += 1
            continue
        m = SECTION_NAME.match(lines[i])
        if m and i + 1 < len(lines):
            p = SECTION_PLACE.match(lines[i + 1])
            if p:
                found.append((int(p.group(1), 16), int(p.group(2), 16), m.group(1), p.group(3)))
                i += 2
                continue
        i += 1
    return sorted(s for s in found if s[1] > 0)


def symbols(map_path):
    """The map's symbols, by name as callgrind writes them (demangled)."""
    table = {}
    for line in open(map_path, encoding="utf-8", errors="replace"):
        m = re.match(r"^\s+0x([0-9a-f]+)\s{2,}([^\s0].*)$", line.rstrip("\n"))
        if m:
            table[m.group(2)] = int(m.group(1), 16)
    return table


def addresses(callgrind_out, symbol_at):
    """The instruction addresses of a callgrind profile written with
    --dump-instr=yes --compress-pos=no (each cost line starts with one), as
    the map has them. Valgrind loads the program elsewhere, and writes some
    parts of a run at the address it ran at, others at the file's: each
    object of the profile is moved by what its functions' lowest addresses
    and the map's tell, the most of them alike."""
    names = {}  # a name is given once, where its number first stands (a call's too)
    ob = fn = None
    lowest = collections.defaultdict(dict)  # object: function: lowest address
    seen = collections.defaultdict(set)
    for line in open(callgrind_out, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        m = re.match(r"^(ob|fn|cfn|cob|fl|fi|fe|cfi|cfl)=\((\d+)\)(?: (.*))?$", line)
        if m:
            kind, number, name = m.groups()
            key = ("ob" if kind in ("ob", "cob") else "fn" if kind in ("fn", "cfn") else "fl") + number
            if name:
                names[key] = name
            if kind == "ob":
                ob = key
            elif kind == "fn":
                fn = names.get(key)
            continue
        m = re.match(r"^0x([0-9a-f]+)\s", line)
        if m:
            a = int(m.group(1), 16)
            seen[ob].add(a)
            low = lowest[ob]
            if fn is not None and (fn not in low or a < low[fn]):
                low[fn] = a
    moved = set()
    for ob, found in seen.items():
        shifts = collections.Counter(a - symbol_at[f] for f, a in lowest[ob].items() if f in symbol_at)
        if shifts:
            shift = shifts.most_common(1)[0][0]
            moved |= {a - shift for a in found}
    return moved


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip().split("\n\n")[1])
    build, songs = sys.argv[1], sys.argv[2:]
    tonvex = os.path.join(build, "tonvex")
    table = sections(tonvex + ".map")
    symbol_at = symbols(tonvex + ".map")
    starts = [s[0] for s in table]
    hit = set()
    with tempfile.TemporaryDirectory() as scratch:
        for n, song in enumerate(songs):
            out = os.path.join(scratch, "cg.%d" % n)
            profile = ["valgrind", "--tool=callgrind", "--dump-instr=yes", "--compress-pos=no",
                       "--callgrind-out-file=" + out]
            subprocess.run(profile + [tonvex, "convert", "-o", os.path.join(scratch, "song.mus"), song],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            for a in addresses(out, symbol_at):
                k = bisect.bisect_right(starts, a) - 1
                if k >= 0 and table[k][0] <= a < table[k][0] + table[k][1]:
                    hit.add(k)
    lines = []
    total = 0
    for k in sorted(hit):
        _, size, name, origin = table[k]
        if re.search(r"/crt[^/]*\.o$", origin):
            continue  # the start files keep their place
        member = MEMBER.match(origin)
        if SHARED_NAME.match(name):
            if not member:
                continue
            forms = FORMS.match(member.group(2))
            line = ("    *%s:%s-*.o(.text*)" % (member.group(1), forms.group(1)) if forms else
                    "    *%s:%s(%s)" % (member.group(1), member.group(2), name))
        else:
            line = "    *(%s)" % name
        if line not in lines:
            lines.append(line)
            total += size
    lines += ["    " + extra for extra in OUTSIDE_VALGRIND]
    print("/* The code tonvex convert runs, before the rest of the text: %d sections," % len(lines))
    print("   %d bytes. Written by scripts/text-order.py; see there. */" % total)
    print("SECTIONS\n{\n  .text.tonvex_run :\n  {")
    print("\n".join(lines))
    print("  }\n}\nINSERT BEFORE .text;")


if __name__ == "__main__":
    main()
