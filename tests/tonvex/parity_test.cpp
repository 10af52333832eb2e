// parlok and tonvex convert make the same bytes from the same choices: each
// of parlok's options against its long option, run as processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "midi_fixture.h"
#include "process.h"

using namespace tvxtest;

namespace {

const Bytes RICH = rich_song();

// Two tracks, a tempo change at 82.85 bpm (724 200 us per beat) and a
// drum track.
Bytes tempo_song() {
    Bytes conductor = cat({{0x00}, tempo(500000), {0x83, 0x00}, tempo(724200)});
    Bytes melody = {0x00, 0xc0, 0x10, 0x00, 0x90, 0x40, 0x64, 0x83, 0x00, 0x80, 0x40, 0x00,
                    0x00, 0x99, 0x24, 0x50, 0x60, 0x89, 0x24, 0x00, 0x00, 0xe0, 0x00, 0x30};
    return smf(1, 192, {mtrk(conductor), mtrk(melody, 384)});
}

// Past 128 KB, where tonvex converts with the observer its refusal counts
// with, and still fits: a long text, then notes.
Bytes long_text_song() {
    const Bytes text(200000, 'x');
    Bytes track = cat({{0x00, 0xFF, 0x01}, vlq(static_cast<uint32_t>(text.size())), text});
    for (uint8_t i = 0; i < 200; i++) {
        const uint8_t key = static_cast<uint8_t>(0x3C + i % 12);
        track.insert(track.end(), {0x30, 0x90, key, 0x64, 0x30, 0x80, key, 0x00});
    }
    return smf(0, 96, {mtrk(track)});
}

TEST(Parity, EveryOptionMapping) {
    struct Case {
        std::string parlok, tonvex;
    };
    const Case cases[] = {
        {"", ""},
        {"/p0", "-p pc"},
        {"/p1", "-p snes"},
        {"/p2", "-p sega"},
        {"/p3", "-p sega-old"},
        {"/p4", "-p sega-old-pal"},
        {"/i200", "--rate 200"},
        {"/i1", "--rate 1"},
        {"/i2000", "--rate 2000"},
        {"/t10", "--tempo 10"},
        {"/t256", "--tempo 256"},
        {"/m0", "--mix 0"},
        {"/m16", "--mix 16"},
        {"/2", "--v2"},
        {"/d", "--dynamic"},
        {"/p1 /b", "-p snes --two-byte-bend"},
        {"/g", "--gms"},
        {"/s", "--shift"},
        {"/v", "--log-volumes"},
        {"/p1 /v", "-p snes --log-volumes"},
        {"/p2 /o", "-p sega --old-bend"},
        {"/q", "--quick-start"},
        {"/i300 /t100 /m3 /2 /d /s /q /v",
         "--rate 300 --tempo 100 --mix 3 --v2 --dynamic --shift --quick-start "
         "--log-volumes"},
        {"/p4 /i55 /t60 /s /q /g", "-p sega-old-pal --rate 55 --tempo 60 --shift --quick-start --gms"},
    };
    const std::pair<const char*, Bytes> songs[] = {
        {"rich", RICH},
        {"tempo changes", tempo_song()},
        {"example song", read_file(EXAMPLE_SONG)},
        {"past 128 KB", long_text_song()},
    };
    ScratchDir dir("tvxparity");
    for (const auto& [name, midi] : songs) {
        ASSERT_FALSE(midi.empty()) << name;
        write_file(dir / "SONG.MID", midi);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.parlok + " / " + c.tonvex);
            const bool gms = c.parlok.find("/g") != std::string::npos;
            const fs::path by_parlok = dir / (gms ? "SONG.GMS" : "SONG.MUS");
            fs::remove(by_parlok);
            RunOptions o;
            o.dir = dir.path();
            std::vector<std::string> args = words(c.parlok);
            args.insert(args.begin(), "song");
            RunResult p = run(PARLOK_PATH, args, o);
            ASSERT_EQ(p.status, 0) << p.out << p.err;
            // parlok's timing and end are tonvex's two opt-outs.
            args = words(c.tonvex);
            args.insert(args.begin(), {"convert", "SONG.MID", "-o", "-", "--truncated-timing", "--drop-end-silence"});
            RunResult t = run(TONVEX_PATH, args, o);
            ASSERT_EQ(t.status, 0) << t.err;
            EXPECT_EQ(text(t.out), read_file(by_parlok));
        }
    }
}

}  // namespace
