// What every tool does with outputs that are no plain file, outputs that are
// its own input, inputs past the cap, stop signals and hostile names: each
// case a shell script run as a process in a scratch directory, checked by
// its status, its one line on stderr, its files and its peak memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files.h"
#include "midi_fixture.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using tvxtest::Bytes;

constexpr bool SANITIZED =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

struct Case {
    const char* name;
    std::string setup;    // sh, before the run
    std::string command;  // sh, the run itself; $T, $P, $D name tonvex, parlok, tvxdump --platform pc
    int status;
    std::string line;   // the first line on stderr that is not empty, or "" for none
    std::string check;  // sh, afterwards: must exit 0
    long peak_mb = 0;   // the run's peak resident memory at most, in MB (0: not checked);
                        // the manual's bounds, for an input of N MB: convert 32 + 2 N,
                        // report 32 + 24 N, a refused stream the cap + 32
    bool needs_namespace = false;
    bool limits_address_space = false;  // not under the sanitizers, which need more
    bool slow_sanitized = false;        // past the time limit under the sanitizers: plain builds only
};

const Bytes NOTE = {0x00, 0x90, 0x3C, 0x64, 0x30, 0x80, 0x3C, 0x00};

Bytes repeated(const Bytes& part, size_t times) {
    Bytes b;
    b.reserve(part.size() * times);
    for (size_t i = 0; i < times; i++) b.insert(b.end(), part.begin(), part.end());
    return b;
}

Bytes plus(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A track name of 64 KB of '<' over 1,500 notes: each escaped and repeated
// where it is shown.
Bytes long_name_song() {
    const Bytes name(65536, '<');
    Bytes track = plus({0x00, 0xFF, 0x03}, tvxtest::vlq(static_cast<uint32_t>(name.size())));
    track = plus(plus(track, name), repeated(NOTE, 1500));
    return tvxtest::smf(0, 96, {tvxtest::mtrk(track)});
}

// 16 MB of one controller a tick apart after a note: its events alike, so
// no bound rules the ways out, and no way fits.
Bytes repeats_apart_16mb() {
    return tvxtest::smf(
        0, 96,
        {tvxtest::mtrk(plus({0x00, 0x90, 0x3C, 0x40, 0x00, 0xB0, 0x07, 0x64}, repeated({0x01, 0x07, 0x64}, 5600000)))});
}

// A million tempo changes at the start, then one note.
Bytes million_tempos() {
    // clang-format off
    return tvxtest::smf(0, 96, {tvxtest::mtrk(plus(repeated({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, 1000000), NOTE))});
    // clang-format on
}

// 2,000 short notes 100 seconds apart: 55 hours of long rests.
Bytes long_rests() {
    const Bytes rest = plus(tvxtest::vlq(19200), {0x90, 0x3C, 0x64, 0x01, 0x80, 0x3C, 0x00});
    return tvxtest::smf(0, 96, {tvxtest::mtrk(plus(NOTE, repeated(rest, 2000)))});
}

// A loop mark after one note: an intro of 25 bytes, a loop of 1,500 notes
// (about 13 KB as a song, more than a page of a tmpfs).
Bytes long_loop() {
    const Bytes start = {0xFF, 0x06, 9, 'l', 'o', 'o', 'p', 'S', 't', 'a', 'r', 't'};
    Bytes track = plus(plus(NOTE, {0x81, 0x5F}), start);
    track = plus(track, repeated(NOTE, 1500));
    return tvxtest::smf(0, 96, {tvxtest::mtrk(track)});
}

bool namespaces_work() {
    static const bool works = geteuid() == 0 && tvxtest::run("/bin/sh", {"-c", "unshare -m true"}).status == 0;
    return works;
}

bool have_time() { return access("/usr/bin/time", X_OK) == 0; }

TEST(Bounds, EveryCaseAsAProcess) {
    TVXTEST_POSIX_ONLY("the programs run from sh beside FIFOs, /dev/full, limits and signals");
    tvxtest::ScratchDir dir("tvxbounds");
    const fs::path work = dir.path();
    tvxtest::write_file(work / "a.mid", tvxtest::smf(0, 96, {tvxtest::mtrk(repeated(NOTE, 4))}));
    tvxtest::write_file(work / "name.mid", long_name_song());
    tvxtest::write_file(work / "tempos.mid", million_tempos());
    tvxtest::write_file(work / "rests.mid", long_rests());
    tvxtest::write_file(work / "loop.mid", long_loop());
    // 4 MB of notes, refused as too long after the ways to fit are weighed.
    tvxtest::write_file(work / "big.mid", tvxtest::smf(0, 96, {tvxtest::mtrk(repeated(NOTE, 500000))}));
    tvxtest::write_file(work / "apart.mid", repeats_apart_16mb());

    // Inside a private mount namespace a tmpfs over ns/ takes device nodes
    // and a small size, and goes with the run: the real /dev is never near.
    const std::string ns = "unshare -m sh -ec 'mount -t tmpfs -o size=64k none ns; ";
    const Case cases[] = {
        // clang-format off
        {"a symbolic link: its end replaced, the link kept", "mkdir real; echo old > real/t.mus; ln -s real/t.mus t.mus",
         "$T convert -o t.mus a.mid", 0, "", "test -L t.mus && test \"$(cat real/t.mus)\" != old && ! ls real/TVX* TVX*"},
        {"a dangling link: its end made", "mkdir real; ln -s real/new.html p.html", "$T report --html p.html a.mid", 0,
         "", "test -L p.html && grep -q '<!DOCTYPE html>' real/new.html"},
        {"a FIFO: written into, no temporary file", "mkfifo f",
         "cat f > got & $T convert -o f a.mid; s=$?; wait; exit $s", 0, "", "test -p f && test -s got && ! ls TVX*"},
        {"parlok into a FIFO", "mkfifo F.MUS; cp a.mid F.MID", "cat F.MUS > got & $P F.MID > /dev/null; s=$?; wait; exit $s", 0,
         "", "test -p F.MUS && test -s got && ! ls TVX*"},
        {"/dev/stdout, a pipe: written into, as cp does", "",
         "$T convert -o /dev/stdout a.mid | cmp - x.mus && $D --svg /dev/stdout x.mus | grep -q '</svg>' && "
         "$T report --html /dev/stdout a.mid | grep -q '</html>'", 0, "", "! ls TVX*"},
        {"/proc/self/fd/3, a pipe", "", "{ $T convert -o /proc/self/fd/3 a.mid 3>&1 >&4 | cmp - x.mus; } 4>&1", 0,
         "", "! ls TVX*"},
        {"a directory", "mkdir out.mus", "$T convert -o out.mus a.mid", 1, "tonvex: out.mus: is a directory; to write into it, use -d out.mus",
         "test -d out.mus && ! ls TVX*"},
        {"a device node: written into, kept", "mkdir ns",
         ns + "mknod ns/null c 1 3; $T convert -o ns/null a.mid; $T report --html ns/null a.mid; "
              "$D --svg ns/null x.mus; mknod ns/N.MUS c 1 3; cp a.mid ns/N.MID; $P ns/N.MID > /dev/null; "
              "test -c ns/null; test -c ns/N.MUS; ! ls ns/TVX* 2>/dev/null'",
         0, "", "", 0, true},
        {"a full device: the system's reason", "mkdir ns",
         ns + "mknod ns/full c 1 7; $D --svg ns/full x.mus'", 1, "tvxdump: ns/full: No space left on device", "", 0,
         true},
        {"a full disk: the intro without its loop is never left", "mkdir ns",
         ns.substr(0, ns.find("size=64k")) + "size=12k none ns; head -c 8192 /dev/zero > ns/fill; "
         "$T convert --loops -d ns loop.mid || { s=$?; ! ls ns/loop-* ns/TVX* 2>/dev/null; exit $s; }'",
         1, "tonvex: ns/loop-loop.mus: No space left on device", "", 0, true},
        {"tvxdump's listing into a full standard output: a failure, not a success", "", "$D x.mus > /dev/full", 1,
         "tvxdump: standard output: No space left on device", ""},
        {"a full disk keeps the old export", "mkdir ns",
         ns + "head -c 60000 /dev/zero > ns/fill; echo old > ns/old.svg; $D --svg ns/old.svg x.mus || "
              "{ s=$?; test \"$(cat ns/old.svg)\" = old; ! ls ns/TVX* 2>/dev/null; exit $s; }'",
         1, "tvxdump: ns/old.svg: No space left on device", "", 0, true},
        {"report onto its input through a hard link", "ln a.mid h.mid; cp a.mid orig",
         "$T report --html h.mid a.mid", 1, "tonvex: a.mid: the output h.mid is the input itself", "cmp a.mid orig"},
        {"report onto its input by the same name", "cp a.mid orig", "$T report --html a.mid a.mid", 1,
         "tonvex: a.mid: the output a.mid is the input itself", "cmp a.mid orig"},
        {"convert onto its input through a symbolic link", "ln -s a.mid s.mus; cp a.mid orig",
         "$T convert -o s.mus a.mid", 1, "tonvex: a.mid: the output s.mus is the input itself", "cmp a.mid orig"},
        {"tvxdump onto its song through a symbolic link", "cp x.mus orig; ln -s x.mus y.mid", "$D x.mus --midi y.mid",
         1, "tvxdump: x.mus: the output y.mid is the input itself", "cmp x.mus orig"},
        {"parlok onto its input", "cp a.mid X.MUS", "$P X.MUS > /dev/null", 1,
         "X.MUS would be written over its own input.", "cmp a.mid X.MUS"},
        {"a stream past the cap", "", "$T convert -o z.mus /dev/zero", 1,
         "tonvex: /dev/zero: larger than the input limit of 256 MB (raise it with --max-input)", "! ls z.mus", 256 + 32},
        {"a lower cap", "", "$T report --max-input 1 /dev/zero", 1,
         "tonvex: /dev/zero: larger than the input limit of 1 MB (raise it with --max-input)", "", 30},
        {"out of memory in a batch: one line, the others converted", "mkdir od",
         "ulimit -v 150000; $T convert -j 1 -d od /dev/zero a.mid", 1, "tonvex: /dev/zero: out of memory",
         "test -s od/a.mus && ! ls od/zero.mus", 0, false, true},
        {"a sparse 2,000 MB file, refused by its size", "truncate -s 2000M sparse.mid", "$T report sparse.mid", 1,
         "tonvex: sparse.mid: larger than the input limit of 256 MB (raise it with --max-input)", "", 30},
        {"a 64 KB track name, converted", "", "$T convert -o n.mus name.mid", 0, "", "test -s n.mus", 32 + 2},
        {"a 64 KB track name, a page within its bound", "", "$T report --html n.html name.mid", 0, "",
         "test $(stat -c %s n.html) -le $((1048576 + 128 * $(stat -L -c %s name.mid)))", 32 + 24},
        {"a million tempos (7 MB), converted", "", "$T convert -o t.mus tempos.mid", 0, "", "test -s t.mus",
         32 + 2 * 7},
        {"a million tempos, JSON within its bound", "", "$T report --json tempos.mid > t.json", 0, "",
         "test $(stat -c %s t.json) -le $((262144 + 8 * $(stat -L -c %s tempos.mid)))", 32 + 24 * 7},
        {"a million tempos, --all: every one, the JSON streamed", "",
         "$T report --json --all tempos.mid | grep -c '\"microseconds\"' > all.count", 0, "",
         "test $(cat all.count) -eq 1000000", 32 + 24 * 7, false, false, true},
        {"a million tempos, a page", "", "$T report --html t.html tempos.mid", 0, "",
         "test $(stat -c %s t.html) -le $((1048576 + 128 * $(stat -L -c %s tempos.mid)))", 32 + 24 * 7},
        // Each song's report is dropped once its row is made and its JSON and page written.
        {"20,000 songs, the table: the memory of one", "", "$T report $(yes a.mid | head -n 20000) > t.txt", 0, "",
         "test $(grep -c '^a\\.mid  *yes' t.txt) -eq 20000", 32},
        {"20,000 songs, the JSON: the memory of one", "", "$T report --json $(yes a.mid | head -n 20000) > t.json", 0,
         "", "test $(grep -c '^    \"file\": \"a' t.json) -eq 20000", 32},
        {"20,000 songs, the page: the memory of one, each song folded", "",
         "$T report --html t.html $(yes a.mid | head -n 20000)", 0, "",
         "test $(grep -c '<details class=\"song\">' t.html) -eq 20000 && ! grep -q 'id=\"roll\"' t.html && "
         "test $(stat -c %s t.html) -le $((1048576 + 128 * 20000 * $(stat -L -c %s a.mid)))", 32},
        {"4 MB of notes, too long: the ways to fit weighed within the bound of a conversion", "",
         "$T convert -o b.mus big.mid", 1,
         "tonvex: big.mid: too long: the instrument list would start at byte 3,000,017, 2,967,250 past the 32,767 a "
         ".MUS header can hold; no option makes it fit: --split writes it as parts that do (tonvex report big.mid "
         "tells more)",
         "! ls b.mus TVX*", 32 + 2 * 4},
        {"16 MB of repeats apart, too long: the search stops at its bound, within the input and 64 MiB", "",
         "$T convert -o r.mus apart.mid", 1,
         "tonvex: apart.mid: too long: the instrument list would start at byte 8,516,687, 8,483,920 past the 32,767 a "
         ".MUS header can hold; no option tried makes it fit: --split writes it as parts that do (tonvex report "
         "apart.mid tells more)",
         "! ls r.mus TVX*", 17 + 64},
        {"55 hours of rests: a time grid of at most 21 lines", "$T convert -o r.mus rests.mid",
         "$D --svg r.svg r.mus", 0, "", "test $(grep -c '<line' r.svg) -le 30 && test $(stat -c %s r.svg) -le 1048576"},
        {"SIGTERM to a batch: the shell sees it", "cp a.mid b.mid",
         "LD_PRELOAD=$SHIM TVXSHIM_SLOW=fsync TVXSHIM_MARK=$PWD/mark $T convert -j 2 a.mid b.mid & "
         "while [ ! -e mark ]; do sleep 0.01; done; kill -TERM $!; { wait $!; } 2>/dev/null",
         128 + SIGTERM, "", "! ls a.mus b.mus TVX*"},
        {"SIGKILL while the song is written leaves nothing: the file has no name yet", "",
         "LD_PRELOAD=$SHIM TVXSHIM_UNNAMED=1 TVXSHIM_SLOW=fsync TVXSHIM_MARK=$PWD/mark $T convert -o k.mus a.mid & "
         "while [ ! -e mark ]; do sleep 0.01; done; ls TVX* 2>/dev/null && exit 9; kill -KILL $!; "
         "{ wait $!; } 2>/dev/null",
         128 + SIGKILL, "", "! ls TVX* k.mus"},
        {"an escape sequence in a path", "", "$T report \"$(printf 'x\\033]0;T\\007\\377.mid')\"", 1,
         "tonvex: x\\x1B]0;T\\x07\\xFF.mid: No such file or directory", ""},
        {"an escape sequence, tvxdump", "", "$D \"$(printf 'y\\033[2J.mus')\"", 1,
         "tvxdump: y\\x1B[2J.mus: No such file or directory", ""},
        {"an escape sequence, parlok", "", "$P \"$(printf 'e\\033[2J')\" > /dev/null", 1,
         "E\\x1B[2J.MID could not be found or opened.", ""},
        {"an escape sequence in a usage error", "", "$T convert -j \"$(printf '2\\033[2J')\" a.mid", 2,
         "tonvex: -j/--jobs takes a number of parallel conversions from 1 to 256, not '2\\x1B[2J'", ""},
        {"--html ''", "", "$T report --html '' a.mid", 2, "tonvex: --html takes a file name, or - for standard output",
         ""},
        // clang-format on
    };
    const bool measure = have_time() && !SANITIZED;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_namespace && !namespaces_work()) continue;  // not root: the FIFO cases stand for it
        if ((c.limits_address_space || c.slow_sanitized) && SANITIZED) continue;
        const fs::path room = work / "room";
        fs::remove_all(room);
        fs::create_directory(room);
        for (const char* f : {"a.mid", "name.mid", "tempos.mid", "rests.mid", "big.mid", "apart.mid", "loop.mid"})
            fs::create_symlink(work / f, room / f);
        tvxtest::RunOptions o;
        o.dir = room;
        o.env = {{"T", TONVEX_PATH},
                 {"P", PARLOK_PATH},
                 // The songs are pc's, told so: no line says the rate chose.
                 {"D", std::string(TVXDUMP_PATH) + " --platform pc"},
                 {"SHIM", SHIM_PATH},
                 {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
        o.timeout_seconds = 60;
        const std::string prepare = "$T convert -o x.mus a.mid && " + (c.setup.empty() ? "true" : c.setup);
        ASSERT_EQ(tvxtest::run("/bin/sh", {"-c", prepare}, o).status, 0);
        std::string command = c.command;
        if (c.peak_mb > 0 && measure) command = "/usr/bin/time -f %M -o ../peak " + command;
        const tvxtest::RunResult r = tvxtest::run("/bin/sh", {"-c", command}, o);
        EXPECT_EQ(r.status, c.status) << r.err;
        const size_t text = r.err.find_first_not_of('\n');
        const std::string err = text == std::string::npos ? "" : r.err.substr(text);
        EXPECT_EQ(err.substr(0, err.find('\n')), c.line) << r.err;
        if (!c.check.empty()) {
            EXPECT_EQ(tvxtest::run("/bin/sh", {"-c", c.check + " 2>/dev/null"}, o).status, 0);
        }
        if (c.peak_mb > 0 && measure) {
            // The last line; one before it tells a status other than 0.
            std::string text = tvxtest::read_text(work / "peak");
            while (!text.empty() && text.back() == '\n') text.pop_back();
            const long kb = std::stol(text.substr(text.rfind('\n') + 1));
            EXPECT_LE(kb, c.peak_mb * 1024) << kb << " KB";
        }
    }
}

}  // namespace
