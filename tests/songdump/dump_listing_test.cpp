// The listing of decoded songs: the header lines, one line per item, and
// the same as JSON objects.
#include "dump_util.h"

namespace {

// A failed read is only noted here, because gtest's ASSERT macros cannot be used in a function
// that returns a value. The listing is then still made from whatever song holds, so a bad fixture
// shows up twice: once with the fault's offset and text, once as a mismatch in the caller.
std::string listing(const Bytes& file, const tvx::format::SongSettings& s) {
    tvx::format::SongFile song;
    tvx::format::SongFault fault;
    EXPECT_TRUE(tvx::format::read_song(file.data(), file.size(), s, song, fault)) << fault.offset << ": " << fault.what;
    std::string out = tvx::songdump::list_header(song);
    for (const tvx::format::SongItem& it : song.items) out += tvx::songdump::list_item(song, it, file.data());
    return out;
}

// Leaves out the header lines and the offset, time and byte columns, so a case can state its
// expected text without working out where its stream begins in the file.
std::string descriptions(const Bytes& file, const tvx::format::SongSettings& s) {
    tvx::format::SongFile song;
    tvx::format::SongFault fault;
    EXPECT_TRUE(tvx::format::read_song(file.data(), file.size(), s, song, fault)) << fault.offset << ": " << fault.what;
    std::string out;
    for (const tvx::format::SongItem& it : song.items) out += tvx::songdump::describe_item(song, it) + "\n";
    return out;
}

}  // namespace

// Pins the fixture to exact bytes first, so that the numbers in the listing can be checked by
// hand. The 16 header bytes and 14 stream bytes put the one-byte instrument table at offset 30 and
// make 31 bytes in all. The stored length, 29, is two less than that.
TEST(InspectListing, ExampleSongListing) {
    EXPECT_EQ(cat({{0x1D, 0x00, 0xFC, 0x38, 0x10, 0x00, 0x00, 0x92, 0x00, 0x78, 0x00, 0x00, 0x00, 0x1E, 0x00, 0x01},
                   example_stream,
                   {0x05}}),
              example_mus);
    // A set top bit in an event's first byte means a delay follows: 0x90 has one, 0x10 has none.
    // Delays are stored low seven bits first, so A4 02 is 0x24 + (2 << 7) = 36 + 256 = 292. A
    // delay is listed at the time it starts, which is why the one of 73 stands at interrupt 0 and
    // what comes after it at 73. Seconds are interrupts over the rate: 365 / 146 = 2.5.
    EXPECT_EQ(listing(example_mus, settings_for(tvx::format::PLATFORM_PC)),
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
              "     16          0      0.000  40 05     program change ch 1 program 5\n"
              "     18          0      0.000  90 3C 64  note on ch 1 key 60 vel 100\n"
              "     21          0      0.000  49        delay 73\n"
              "     22         73      0.500  80 3C     note off ch 1 key 60\n"
              "     24         73      0.500  A4 02     delay 292\n"
              "     26        365      2.500  10 3E 64  note on ch 1 key 62 vel 100\n"
              "     29        365      2.500  FC        end\n");
}

TEST(InspectListing, ExampleSongGmsFormAndJson) {
    const Bytes file = gms(example_stream);
    // Two bytes come before the 14 of the stream, so offsets here are 14 lower than in the .MUS
    // listing: the first note on is at 4 instead of 18.
    ASSERT_EQ(file.size(), 16u);
    tvx::format::SongFile song;
    tvx::format::SongFault fault;
    // Has to stop the test on failure, as the items are indexed below.
    ASSERT_TRUE(
        tvx::format::read_song(file.data(), file.size(), settings_for(tvx::format::PLATFORM_PC, true), song, fault));
    EXPECT_EQ(song.rate, 146);  // not in the file: the platform's rate
    EXPECT_EQ(song.end_time, 365u);
    // Item 4 is the second delay, counting the program change as item 0. It starts at interrupt
    // 73, or 0.5 s, and its bytes are written in decimal: 0xA4 is 164.
    EXPECT_EQ(tvx::songdump::json_item(song, song.items[4], file.data()),
              "{\"item\":\"delay\",\"offset\":10,\"interrupt\":73,\"seconds\":0.5,"
              "\"bytes\":[164,2],\"delay\":292,\"description\":\"delay 292\"}\n");
    // The first byte 144 is 0x90: the top bit announces the delay, the next three give type 1 and
    // the low four give 0. The type is therefore 1 and not MIDI's 9.
    EXPECT_EQ(tvx::songdump::json_item(song, song.items[1], file.data()),
              "{\"item\":\"event\",\"offset\":4,\"interrupt\":0,\"seconds\":0.0,"
              "\"bytes\":[144,60,100],\"type\":1,\"low\":0,\"data\":[60,100],"
              "\"description\":\"note on ch 1 key 60 vel 100\",\"channel0\":0}\n");  // people count from 1
}

// Each message type in each platform's form.
TEST(InspectListing, DescribesEveryTypePerPlatform) {
    struct Case {
        const char* name;
        // Decides how many data bytes a type takes, so the same first byte can be read
        // differently: 0x31 stands alone on the PC but takes a controller and a value on the Sega.
        tvx::format::SongSettings settings;
        Bytes stream;
        // One line per item, with delays and the end byte on lines of their own.
        const char* expected;
    };
    tvx::format::SongSettings snes2 = settings_for(tvx::format::PLATFORM_SNES);
    snes2.two_byte_bend = true;
    tvx::format::SongSettings sega_old_bend = settings_for(tvx::format::PLATFORM_SEGA);
    sega_old_bend.old_bend = true;
    // Two-byte bends hold the low seven bits first: 0x12 + (0x34 << 7) = 18 + 6656 = 6674, which
    // is 1518 below the centre of 8192. A one-byte bend is shifted up by six: 192 << 6 = 12288, or
    // +4096. In the frequency form the low three bits of the second byte top the first, and the
    // octave sits above them: 0x96 0x2B gives 0x396 = 918 and 0x2B >> 3 = 5.
    const Case cases[] = {
        // clang-format off
        {"pc", settings_for(tvx::format::PLATFORM_PC),
         {0x03, 0x3C,        // note off ch 3
          0x13, 0x3C, 0x64,  // note on ch 3
          0x2C, 0x40,        // poly pressure, key low bits 12
          0x31,              // control change: no data on the PC
          0x55,              // channel pressure, value low bits 5
          0x60, 0x12, 0x34,  // pitch bend as read
          0xFC},
         "note off ch 4 key 60\nnote on ch 4 key 60 vel 100\npoly pressure key low bits 12 pressure 64\n"
         "control change ch 2\nchannel pressure value low bits 5\npitch bend ch 1 value 6674 (bend -1518)\nend\n"},
        {"snes one-byte bend", settings_for(tvx::format::PLATFORM_SNES), {0x61, 0xC0, 0x31, 0xFC},
         "pitch bend ch 2 byte 192 (bend +4096)\ncontrol change ch 2\nend\n"},
        {"snes two-byte bend", snes2, {0x60, 0x12, 0x34, 0xFC}, "pitch bend ch 1 value 6674 (bend -1518)\nend\n"},
        {"sega controllers", settings_for(tvx::format::PLATFORM_SEGA), {0x31, 0x07, 0x64, 0x61, 0xC0, 0xFC},
         "control change ch 2 controller 7 value 100\npitch bend ch 2 byte 192 (bend +4096)\nend\n"},
        {"sega frequency bend", sega_old_bend, {0x11, 0x3C, 0x64, 0x61, 0x96, 0x2B, 0xFC},
         "note on ch 2 key 60 vel 100\npitch bend ch 2 freq 918 octave 5\nend\n"},
        {"old sega driver", settings_for(tvx::format::PLATFORM_SEGA_OLD), {0x60, 0x12, 0x31, 0xFC},
         "pitch bend ch 1 low bits 18\ncontrol change ch 2\nend\n"},
        {"delay-only events lead", settings_for(tvx::format::PLATFORM_PC), {0xB0, 0x49, 0xB0, 0xA4, 0x02, 0x13, 0x3C, 0x64, 0xFC},
         "delay only\ndelay 73\ndelay only\ndelay 292\nnote on ch 4 key 60 vel 100\nend\n"},
        // A control change on channel 0 with a delay behind it is 0xB0 too.
        {"pc 0xB0 after the first event", settings_for(tvx::format::PLATFORM_PC), {0x13, 0x3C, 0x64, 0xB0, 0x05, 0x03, 0x3C, 0xFC},
         "note on ch 4 key 60 vel 100\ncontrol change ch 1\ndelay 5\nnote off ch 4 key 60\nend\n"},
        {"sega 0xB0 after the first event", settings_for(tvx::format::PLATFORM_SEGA),
         {0x13, 0x3C, 0x64, 0xB0, 0x07, 0x64, 0x05, 0x03, 0x3C, 0xFC},
         "note on ch 4 key 60 vel 100\ncontrol change ch 1 controller 7 value 100\ndelay 5\nnote off ch 4 key 60\nend\n"},
        // Read as a delay-only event this would hit type 7 (0x7F).
        {"sega leading 0xB0 control change", settings_for(tvx::format::PLATFORM_SEGA), {0xB0, 0x07, 0x7F, 0x49, 0x13, 0x3C, 0x64, 0xFC},
         "control change ch 1 controller 7 value 127\ndelay 73\nnote on ch 4 key 60 vel 100\nend\n"},
        // Only meta events at the last instant: the delay stays before the end.
        {"delay before the end byte", settings_for(tvx::format::PLATFORM_PC), {0x93, 0x3C, 0x64, 0x49, 0xFC},
         "note on ch 4 key 60 vel 100\ndelay 73\nend\n"},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The instrument table is left empty, which suits these streams because none of them
        // changes program.
        EXPECT_EQ(descriptions(mus(c.stream, {}), c.settings), c.expected);
    }
}
