// Decoding and strict checking of song files.
#include <gtest/gtest.h>

#include <string>

#include "song_fixture.h"
#include "tvxsong.h"

using namespace tvxtest;

// A hand-broken copy of the example song for each fault: the first fault
// is reported at its offset.
TEST(SongReader, RejectsBrokenCopiesAtTheFaultOffset) {
    // offset counts from the start of the file, not of the stream. A stream byte therefore stands
    // 16 further on in a .MUS file and 2 further on in a .GMS file: stream byte 10 is 26 in the
    // one and 12 in the other.
    struct Case {
        const char* name;
        uint8_t platform;
        bool gms_form;
        Bytes file;
        uint32_t offset;
        const char* what;
    };
    const Bytes s = example_stream;
    auto with = [&](size_t at, uint8_t v) { return patched(s, at, v); };
    // Works on a copy, so s stays whole for the other cases. The bytes from the given place on
    // move back by the inserted length, and offsets behind it move with them.
    auto inserted = [&](size_t at, Bytes b) {
        Bytes out = s;
        out.insert(out.begin() + static_cast<long>(at), b.begin(), b.end());
        return out;
    };
    // For an event or delay that is cut short, the expected offset is where it starts, not where
    // the file ends: with 12 stream bytes kept, the file ends at 14 but the fault is at 12. 0x70
    // and 0xF3 both carry type 7 in bits 4 to 6, and only 0xFC is the end byte. With 06 in the
    // instrument list, program 5 is missing from it as well, yet the unused entry at 30 is what
    // must be reported.
    const Case cases[] = {
        // clang-format off
        {"length", tvx::format::PLATFORM_PC, false, patched(example_mus, 0, 0x1E), 0, "length 30 disagrees"},
        {"length of .GMS", tvx::format::PLATFORM_PC, true, cat({gms(s), {0x05}}), 0, "length 14 disagrees"},
        {"v2_stop", tvx::format::PLATFORM_PC, false, patched(example_mus, 2, 0xFD), 2, "v2_stop"},
        {"version", tvx::format::PLATFORM_PC, false, patched(example_mus, 3, 0x39), 3, "version"},
        {"header_length", tvx::format::PLATFORM_PC, false, patched(example_mus, 4, 0x02), 4, "header_length"},
        {"table_offset", tvx::format::PLATFORM_PC, false, patched(example_mus, 13, 0x1D), 13, "table_offset"},
        {"table_length", tvx::format::PLATFORM_PC, false, patched(example_mus, 15, 0x02), 15, "table_length"},
        {"header cut short", tvx::format::PLATFORM_PC, false, Bytes(example_mus.begin(), example_mus.begin() + 10), 10, "truncated"},
        {"event cut short", tvx::format::PLATFORM_PC, true, gms(Bytes(s.begin(), s.begin() + 12)), 12, "truncated"},
        {"delay field missing", tvx::format::PLATFORM_PC, true, gms(Bytes(s.begin(), s.begin() + 8)), 10, "truncated"},
        {"two-byte delay cut short", tvx::format::PLATFORM_PC, true, gms(Bytes(s.begin(), s.begin() + 9)), 10, "truncated"},
        {"no end byte", tvx::format::PLATFORM_PC, true, gms(Bytes(s.begin(), s.begin() + 13)), 15, "without the end byte"},
        {"event type 7", tvx::format::PLATFORM_PC, false, mus(with(10, 0x70), {0x05}), 26, "event type 7"},
        {"event type 7, delay bit set", tvx::format::PLATFORM_PC, false, mus(with(10, 0xF3), {0x05}), 26, "event type 7"},
        {"bytes after the end of .GMS", tvx::format::PLATFORM_PC, true, gms(cat({s, {0x00}})), 16, "1 bytes after the end byte"},
        {"bytes after the end of .MUS", tvx::format::PLATFORM_PC, false, mus(with(10, 0xFC), {0x05}), 27, "3 bytes after the end byte"},
        {"delay of 0", tvx::format::PLATFORM_PC, false, mus(with(5, 0x00), {0x05}), 21, "delay field of 0"},
        {"two-byte delay of 0", tvx::format::PLATFORM_PC, false, mus(patched(with(8, 0x80), 9, 0x00), {0x05}), 24, "delay field of 0"},
        {"two-byte delay that fits one byte", tvx::format::PLATFORM_PC, false, mus(with(9, 0x00), {0x05}), 24, "two-byte form"},
        {"second delay byte with bit 7", tvx::format::PLATFORM_PC, false, mus(with(9, 0x82), {0x05}), 25, "bit 7"},
        {"two delay fields behind one event", tvx::format::PLATFORM_PC, false, mus(inserted(6, {0x05}), {0x05}), 22,
         "two delay fields"},
        {"two delay fields before the end", tvx::format::PLATFORM_PC, false, mus({0x93, 0x3C, 0x64, 0x07, 0x05, 0xFC}, {}), 20,
         "two delay fields"},
        {"0xB0 after the first event", tvx::format::PLATFORM_SEGA, false, mus(inserted(2, {0xB0, 0x05}), {0x05}, 300), 18,
         "0xB0 after the first event"},
        {"instruments not ascending", tvx::format::PLATFORM_PC, false, mus({0x40, 0x05, 0x41, 0x03, 0xFC}, {0x05, 0x03}), 22,
         "not ascending"},
        {"instrument listed twice", tvx::format::PLATFORM_PC, false, mus({0x40, 0x05, 0xFC}, {0x05, 0x05}), 20, "not ascending"},
        {"instrument not used", tvx::format::PLATFORM_PC, false, patched(example_mus, 30, 0x06), 30, "no program change uses it"},
        {"program missing from the list", tvx::format::PLATFORM_PC, false, mus(s, {}), 17, "missing from the instrument list"},
        {"data byte with bit 7", tvx::format::PLATFORM_PC, false, mus(with(3, 0xBC), {0x05}), 19, "bit 7 set"},
        {"note on with velocity 0", tvx::format::PLATFORM_PC, false, mus(with(12, 0x00), {0x05}), 28, "velocity 0"},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tvx::format::SongFile song;
        tvx::format::SongFault fault;
        // Platform and form are told to the reader with each case. They matter: 0xB0 after the
        // first event is tried as a fault on SEGA, and the .GMS form has a header of 2 bytes where
        // .MUS has 16.
        tvx::format::SongSettings settings = settings_for(c.platform, c.gms_form);
        // A broken file that is accepted ends the whole test here, since fault would then have
        // nothing to compare. The later cases do not run.
        ASSERT_FALSE(tvx::format::read_song(c.file.data(), c.file.size(), settings, song, fault));
        EXPECT_EQ(fault.offset, c.offset) << fault.what;
        // Looks for a part of the message only, so the wording around it may change. The numbers
        // quoted in the table, such as "length 30", must stay in it.
        EXPECT_NE(fault.what.find(c.what), std::string::npos) << fault.what;
    }
    // The items kept for the listing stand before the fault, also when the
    // first reading ran past it (it took the second delay for a note off).
    {
        // The same file as in the case "two delay fields behind one event", whose fault is at 22.
        const Bytes file = mus(inserted(6, {0x05}), {0x05});
        tvx::format::SongFile song;
        tvx::format::SongFault fault;
        ASSERT_FALSE(
            tvx::format::read_song(file.data(), file.size(), settings_for(tvx::format::PLATFORM_PC), song, fault));
        // Checked with ASSERT because back() on an empty list is undefined. The three items are
        // the program change, the note on and the first delay field. That delay is stream byte 5,
        // so it starts at 16 + 5 = 21, right before the fault.
        ASSERT_EQ(song.items.size(), 3u);
        EXPECT_EQ(song.items.back().offset, 21u);
    }
    // The unbroken song passes on every platform whose counts it fits.
    for (uint8_t p : {tvx::format::PLATFORM_PC, tvx::format::PLATFORM_SNES, tvx::format::PLATFORM_SEGA,
                      tvx::format::PLATFORM_SEGA_OLD, tvx::format::PLATFORM_SEGA_OLD_PAL}) {
        // Song and fault are new for each platform, so nothing left from one reading can help the
        // next one pass.
        tvx::format::SongFile song;
        tvx::format::SongFault fault;
        EXPECT_TRUE(tvx::format::read_song(example_mus.data(), example_mus.size(), settings_for(p), song, fault))
            << tvx::format::platform_names[p] << ": " << fault.what;
    }
}

// The third argument is the note near which the result is sought. Three stored octave bits repeat
// every 8 octaves, or 96 semitones, so a stored 2 may mean note 24 or note 120, and the nearby
// note 120 decides.
TEST(SongReader, FrequencyToSemitonesTakesTheNearestOctave) {
    EXPECT_NEAR(tvx::format::frequency_to_semitones(649, 5, 60), 60.0, 1e-9);
    // 918 / 649 is about 1.4145, close to the square root of 2, which is half an octave or 6
    // semitones above 60. Whole frequency numbers cannot hit it exactly: the result is about
    // 66.003, hence the wider tolerance.
    EXPECT_NEAR(tvx::format::frequency_to_semitones(918, 5, 60), 66.0, 0.02);
    // Notes above 95 keep only the low three octave bits: 10 is stored as 2.
    EXPECT_NEAR(tvx::format::frequency_to_semitones(649, 2, 120), 120.0, 1e-9);
}
