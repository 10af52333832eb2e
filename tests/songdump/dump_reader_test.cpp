// Decoding and strict checking of song files.
#include "dump_util.h"

namespace {

// The example song: program 5 and note 60 at once, the note off 73
// interrupts later, note 62 292 interrupts after that (PC, 146 per second).
const Bytes example_stream = {
    0x40, 0x05,        // program change ch 0 program 5
    0x90, 0x3C, 0x64,  // note on ch 0 key 60 vel 100, delay follows
    0x49,              // delay 73
    0x80, 0x3C,        // note off ch 0 key 60, delay follows
    0xA4, 0x02,        // delay 292 (two-byte form)
    0x10, 0x3E, 0x64,  // note on ch 0 key 62 vel 100
    0xFC,              // end
};
// The same song as a whole file: 16 header bytes, the 14 stream bytes and one instrument byte make
// 31. The length field leaves out its own two bytes, so it says 29, and table_offset is 16 + 14 =
// 30. Byte i of the stream stands at file offset 16 + i, which is how the offsets expected in the
// tests below are counted.
const Bytes example_mus = {
    0x1D, 0x00,              // length 29
    0xFC, 0x38, 0x10,        // v2_stop, version, header_length
    0x00, 0x00,              // pc_mix_channels, dynamic_allocation
    0x92, 0x00,              // src_interrupt_rate 146
    0x78, 0x00, 0x00, 0x00,  // src_tempo 120
    0x1E, 0x00,              // table_offset 30
    0x01,                    // table_length 1
    0x40, 0x05, 0x90, 0x3C, 0x64, 0x49, 0x80, 0x3C, 0xA4, 0x02, 0x10, 0x3E, 0x64, 0xFC,
    0x05,                    // instrument list
};

// Reads the file and joins the header block and one line per item into a single string, so that a
// test can compare the whole listing at once.
std::string listing(const Bytes& file, const SongSettings& s) {
    SongFile song;
    SongFault fault;
    // EXPECT rather than ASSERT, because ASSERT returns from the function without a value and this
    // one returns a string. After a failed read the rest still runs, and the comparison in the
    // caller then shows how far the reader got.
    EXPECT_TRUE(read_song(file.data(), file.size(), s, song, fault)) << fault.offset << ": " << fault.what;
    std::string out = list_header(song);
    for (const SongItem& it : song.items) out += list_item(song, it, file.data());
    return out;
}

// Like listing(), but with only the description of each item, one per line. Offsets and times stay
// out, so the cases can state what was decoded without counting bytes.
std::string descriptions(const Bytes& file, const SongSettings& s) {
    SongFile song;
    SongFault fault;
    EXPECT_TRUE(read_song(file.data(), file.size(), s, song, fault)) << fault.offset << ": " << fault.what;
    std::string out;
    for (const SongItem& it : song.items) out += describe_item(song, it) + "\n";
    return out;
}

} // namespace

TEST(InspectReader, ExampleSongListing) {
    // The stream is written out twice above, once alone and once inside the file. This ties the
    // two copies together: a change to only one of them fails here, before the listing is
    // compared.
    EXPECT_EQ(cat({{0x1D, 0x00, 0xFC, 0x38, 0x10, 0x00, 0x00, 0x92, 0x00, 0x78, 0x00, 0x00, 0x00, 0x1E, 0x00, 0x01},
                   example_stream, {0x05}}),
              example_mus);
    // An item is listed at the interrupt it starts on, so a delay shows the time before it has
    // passed: delay 73 stands at 0 and the note off behind it at 73. Seconds are interrupts
    // divided by the rate: 73 / 146 = 0.5 and 365 / 146 = 2.5. The two-byte delay A4 02 is 0x24 +
    // 2 * 128 = 292.
    EXPECT_EQ(listing(example_mus, settings_for(PLATFORM_PC)),
              "form                .MUS\n"
              "platform            pc\n"
              "file size           31\n"
              "length              29\n"
              "v2_stop             0xFC\n"
              "version             0x38\n"
              "header_length       16\n"
              "pc_mix_channels     0\n"
              "dynamic_allocation  0\n"
              "src_interrupt_rate  146\n"
              "src_tempo           120\n"
              "table_offset        30\n"
              "table_length        1\n"
              "instruments         5\n"
              "\n"
              " offset  interrupt    seconds  bytes     description\n"
              "     16          0      0.000  40 05     program change ch 0 program 5\n"
              "     18          0      0.000  90 3C 64  note on ch 0 key 60 vel 100\n"
              "     21          0      0.000  49        delay 73\n"
              "     22         73      0.500  80 3C     note off ch 0 key 60\n"
              "     24         73      0.500  A4 02     delay 292\n"
              "     26        365      2.500  10 3E 64  note on ch 0 key 62 vel 100\n"
              "     29        365      2.500  FC        end\n");
}

TEST(InspectReader, ExampleSongGmsFormAndJson) {
    // This form has just the two length bytes before the stream and no instrument list behind it:
    // 2 + 14 = 16 bytes. Stream byte i is therefore at offset 2 + i, 14 less than in the .MUS
    // file.
    const Bytes file = gms(example_stream);
    ASSERT_EQ(file.size(), 16u);
    SongFile song;
    SongFault fault;
    // ASSERT, since the lines below index song.items and would run past its end after a failed
    // read.
    ASSERT_TRUE(read_song(file.data(), file.size(), settings_for(PLATFORM_PC, true), song, fault));
    EXPECT_EQ(song.rate, 146);  // not in the file: the platform's rate
    // The sum of both delays, 73 + 292.
    EXPECT_EQ(song.end_time, 365u);
    // Item 4 is the second delay, as delays count as items of their own: program change, note on,
    // delay, note off, delay. The bytes are the raw ones in decimal, 0xA4 and 0x02.
    EXPECT_EQ(json_item(song, song.items[4], file.data()),
              "{\"item\":\"delay\",\"offset\":10,\"interrupt\":73,\"seconds\":0.5,"
              "\"bytes\":[164,2],\"delay\":292,\"description\":\"delay 292\"}\n");
    // The raw byte 144 is 0x90. Its bit 7 only says that a delay follows and is in neither field:
    // type is bits 4 to 6, here 1, and low is the bottom four bits, here 0.
    EXPECT_EQ(json_item(song, song.items[1], file.data()),
              "{\"item\":\"event\",\"offset\":4,\"interrupt\":0,\"seconds\":0.0,"
              "\"bytes\":[144,60,100],\"type\":1,\"low\":0,\"data\":[60,100],"
              "\"description\":\"note on ch 0 key 60 vel 100\"}\n");
}

// Each message type in each platform's form.
TEST(InspectReader, DescribesEveryTypePerPlatform) {
    struct Case {
        const char* name;
        SongSettings settings;
        // Event stream only; the loop wraps it in a .MUS file. No case may hold a program change,
        // because the instrument list given there is empty.
        Bytes stream;
        const char* expected;
    };
    // A one-byte bend is centred on 128 in steps of 64: (192 - 128) * 64 = +4096. The two-byte
    // form has seven bits in each byte, low part first: 0x12 + 0x34 * 128 = 6674, and less the
    // centre of 8192 that is -1518.
    SongSettings snes2 = settings_for(PLATFORM_SNES);
    snes2.two_byte_bend = true;
    // Here the two bend bytes are one word, low byte first: 96 2B is 0x2B96. The low 11 bits are
    // the frequency, 918, and the bits above them the octave, 5.
    SongSettings sega_old_bend = settings_for(PLATFORM_SEGA);
    sega_old_bend.old_bend = true;
    const Case cases[] = {
        {"pc", settings_for(PLATFORM_PC),
         {0x03, 0x3C,        // note off ch 3
          0x13, 0x3C, 0x64,  // note on ch 3
          0x2C, 0x40,        // poly pressure, key low bits 12
          0x31,              // control change: no data on the PC
          0x55,              // channel pressure, value low bits 5
          0x60, 0x12, 0x34,  // pitch bend as read
          0xFC},
         "note off ch 3 key 60\nnote on ch 3 key 60 vel 100\npoly pressure key low bits 12 pressure 64\n"
         "control change ch 1\nchannel pressure value low bits 5\npitch bend ch 0 value 6674 (bend -1518)\nend\n"},
        {"snes one-byte bend", settings_for(PLATFORM_SNES), {0x61, 0xC0, 0x31, 0xFC},
         "pitch bend ch 1 byte 192 (bend +4096)\ncontrol change ch 1\nend\n"},
        {"snes two-byte bend", snes2, {0x60, 0x12, 0x34, 0xFC}, "pitch bend ch 0 value 6674 (bend -1518)\nend\n"},
        {"sega controllers", settings_for(PLATFORM_SEGA), {0x31, 0x07, 0x64, 0x61, 0xC0, 0xFC},
         "control change ch 1 controller 7 value 100\npitch bend ch 1 byte 192 (bend +4096)\nend\n"},
        {"sega frequency bend", sega_old_bend, {0x11, 0x3C, 0x64, 0x61, 0x96, 0x2B, 0xFC},
         "note on ch 1 key 60 vel 100\npitch bend ch 1 freq 918 octave 5\nend\n"},
        {"old sega driver", settings_for(PLATFORM_SEGA_OLD), {0x60, 0x12, 0x31, 0xFC},
         "pitch bend ch 0 low bits 18\ncontrol change ch 1\nend\n"},
        {"delay-only events lead", settings_for(PLATFORM_PC), {0xB0, 0x49, 0xB0, 0xA4, 0x02, 0x13, 0x3C, 0x64, 0xFC},
         "delay only\ndelay 73\ndelay only\ndelay 292\nnote on ch 3 key 60 vel 100\nend\n"},
        // A control change on channel 0 with a delay behind it is 0xB0 too.
        {"pc 0xB0 after the first event", settings_for(PLATFORM_PC), {0x13, 0x3C, 0x64, 0xB0, 0x05, 0x03, 0x3C, 0xFC},
         "note on ch 3 key 60 vel 100\ncontrol change ch 0\ndelay 5\nnote off ch 3 key 60\nend\n"},
        {"sega 0xB0 after the first event", settings_for(PLATFORM_SEGA),
         {0x13, 0x3C, 0x64, 0xB0, 0x07, 0x64, 0x05, 0x03, 0x3C, 0xFC},
         "note on ch 3 key 60 vel 100\ncontrol change ch 0 controller 7 value 100\ndelay 5\nnote off ch 3 key 60\nend\n"},
        // Read as a delay-only event this would hit type 7 (0x7F).
        {"sega leading 0xB0 control change", settings_for(PLATFORM_SEGA), {0xB0, 0x07, 0x7F, 0x49, 0x13, 0x3C, 0x64, 0xFC},
         "control change ch 0 controller 7 value 127\ndelay 73\nnote on ch 3 key 60 vel 100\nend\n"},
        // Only meta events at the last instant: the delay stays before the end.
        {"delay before the end byte", settings_for(PLATFORM_PC), {0x93, 0x3C, 0x64, 0x49, 0xFC},
         "note on ch 3 key 60 vel 100\ndelay 73\nend\n"},
    };
    for (const Case& c : cases) {
        // The table runs in one loop, so the name is what tells which row failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(descriptions(mus(c.stream, {}), c.settings), c.expected);
    }
}

// A hand-broken copy of the example song for each fault: the first fault
// is reported at its offset.
TEST(InspectReader, RejectsBrokenCopiesAtTheFaultOffset) {
    struct Case {
        const char* name;
        uint8_t platform;
        // Must agree with how the row builds its file, gms() or mus(), as the reader is told the
        // form through the settings.
        bool gms_form;
        Bytes file;
        uint32_t offset;
        // Part of the expected message, not the whole of it.
        const char* what;
    };
    const Bytes s = example_stream;
    // The position counts in the stream, not in the file: with(10, 0x70) changes the status byte
    // of the last note on, which mus() places at offset 26 and gms() at 12.
    auto with = [&](size_t at, uint8_t v) { return patched(s, at, v); };
    // Puts bytes in front of a stream position and moves the rest back. inserted(6, {0x05}) lands
    // right behind the delay 0x49, so the extra byte is at 16 + 6 = 22.
    auto inserted = [&](size_t at, Bytes b) {
        Bytes out = s;
        out.insert(out.begin() + static_cast<long>(at), b.begin(), b.end());
        return out;
    };
    // Rows that patch example_mus change one byte of the finished file. Rows that go through mus()
    // or gms() wrap a changed stream, so the length still agrees and the intended fault comes
    // first. A cut-off event or delay is reported at its first byte: twelve stream bytes leave the
    // last note on without its velocity, and the fault is at 2 + 10 = 12, where that event starts.
    const Case cases[] = {
        {"length", PLATFORM_PC, false, patched(example_mus, 0, 0x1E), 0, "length 30 disagrees"},
        {"length of .GMS", PLATFORM_PC, true, cat({gms(s), {0x05}}), 0, "length 14 disagrees"},
        {"v2_stop", PLATFORM_PC, false, patched(example_mus, 2, 0xFD), 2, "v2_stop"},
        {"version", PLATFORM_PC, false, patched(example_mus, 3, 0x39), 3, "version"},
        {"header_length", PLATFORM_PC, false, patched(example_mus, 4, 0x02), 4, "header_length"},
        {"table_offset", PLATFORM_PC, false, patched(example_mus, 13, 0x1D), 13, "table_offset"},
        {"table_length", PLATFORM_PC, false, patched(example_mus, 15, 0x02), 15, "table_length"},
        {"header cut short", PLATFORM_PC, false, Bytes(example_mus.begin(), example_mus.begin() + 10), 10, "truncated"},
        {"event cut short", PLATFORM_PC, true, gms(Bytes(s.begin(), s.begin() + 12)), 12, "truncated"},
        {"delay field missing", PLATFORM_PC, true, gms(Bytes(s.begin(), s.begin() + 8)), 10, "truncated"},
        {"two-byte delay cut short", PLATFORM_PC, true, gms(Bytes(s.begin(), s.begin() + 9)), 10, "truncated"},
        {"no end byte", PLATFORM_PC, true, gms(Bytes(s.begin(), s.begin() + 13)), 15, "without the end byte"},
        {"event type 7", PLATFORM_PC, false, mus(with(10, 0x70), {0x05}), 26, "event type 7"},
        {"event type 7, delay bit set", PLATFORM_PC, false, mus(with(10, 0xF3), {0x05}), 26, "event type 7"},
        {"bytes after the end of .GMS", PLATFORM_PC, true, gms(cat({s, {0x00}})), 16, "1 bytes after the end byte"},
        {"bytes after the end of .MUS", PLATFORM_PC, false, mus(with(10, 0xFC), {0x05}), 27, "3 bytes after the end byte"},
        {"delay of 0", PLATFORM_PC, false, mus(with(5, 0x00), {0x05}), 21, "delay field of 0"},
        {"two-byte delay of 0", PLATFORM_PC, false, mus(patched(with(8, 0x80), 9, 0x00), {0x05}), 24, "delay field of 0"},
        {"two-byte delay that fits one byte", PLATFORM_PC, false, mus(with(9, 0x00), {0x05}), 24, "two-byte form"},
        {"second delay byte with bit 7", PLATFORM_PC, false, mus(with(9, 0x82), {0x05}), 25, "bit 7"},
        {"two delay fields behind one event", PLATFORM_PC, false, mus(inserted(6, {0x05}), {0x05}), 22,
         "two delay fields"},
        {"two delay fields before the end", PLATFORM_PC, false, mus({0x93, 0x3C, 0x64, 0x07, 0x05, 0xFC}, {}), 20,
         "two delay fields"},
        {"0xB0 after the first event", PLATFORM_SEGA, false, mus(inserted(2, {0xB0, 0x05}), {0x05}, 300), 18,
         "0xB0 after the first event"},
        {"instruments not ascending", PLATFORM_PC, false, mus({0x40, 0x05, 0x41, 0x03, 0xFC}, {0x05, 0x03}), 22,
         "not ascending"},
        {"instrument listed twice", PLATFORM_PC, false, mus({0x40, 0x05, 0xFC}, {0x05, 0x05}), 20, "not ascending"},
        {"instrument not used", PLATFORM_PC, false, patched(example_mus, 30, 0x06), 30, "no program change uses it"},
        {"program missing from the list", PLATFORM_PC, false, mus(s, {}), 17, "missing from the instrument list"},
        {"data byte with bit 7", PLATFORM_PC, false, mus(with(3, 0xBC), {0x05}), 19, "bit 7 set"},
        {"note on with velocity 0", PLATFORM_PC, false, mus(with(12, 0x00), {0x05}), 28, "velocity 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SongFile song;
        SongFault fault;
        SongSettings settings = settings_for(c.platform, c.gms_form);
        // A file wrongly accepted ends the whole test here, since there would be no fault to
        // compare. A wrong offset or text lets the other rows run.
        ASSERT_FALSE(read_song(c.file.data(), c.file.size(), settings, song, fault));
        EXPECT_EQ(fault.offset, c.offset) << fault.what;
        EXPECT_NE(fault.what.find(c.what), std::string::npos) << fault.what;
    }
    // The items kept for the listing stand before the fault, also when the
    // first reading ran past it (it took the second delay for a note off).
    {
        const Bytes file = mus(inserted(6, {0x05}), {0x05});
        SongFile song;
        SongFault fault;
        ASSERT_FALSE(read_song(file.data(), file.size(), settings_for(PLATFORM_PC), song, fault));
        // The count must hold before back() is called, which is undefined on an empty vector. The
        // three items are the program change at 16, the note on at 18 and the delay at 21; the
        // fault is at 22.
        ASSERT_EQ(song.items.size(), 3u);
        EXPECT_EQ(song.items.back().offset, 21u);
    }
    // The unbroken song passes on every platform whose counts it fits.
    for (uint8_t p : {PLATFORM_PC, PLATFORM_SNES, PLATFORM_SEGA, PLATFORM_SEGA_OLD, PLATFORM_SEGA_OLD_PAL}) {
        SongFile song;
        SongFault fault;
        EXPECT_TRUE(read_song(example_mus.data(), example_mus.size(), settings_for(p), song, fault))
            << tvxformat::platform_names[p] << ": " << fault.what;
    }
}

// The arguments are the frequency number, the stored octave and the key of the note being bent.
// 649 is the C of an octave, and 918 / 649 is close to the square root of 2, so six semitones
// higher. Frequency numbers are whole, hence the wider tolerance of 0.02 there.
TEST(InspectReader, FrequencyToSemitonesTakesTheNearestOctave) {
    EXPECT_NEAR(frequency_to_semitones(649, 5, 60), 60.0, 1e-9);
    EXPECT_NEAR(frequency_to_semitones(918, 5, 60), 66.0, 0.02);
    // Notes above 95 keep only the low three octave bits: 10 is stored as 2.
    EXPECT_NEAR(frequency_to_semitones(649, 2, 120), 120.0, 1e-9);
}
