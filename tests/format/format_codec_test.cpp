// The format's codecs: the header both ways, the .GMS length, the delay
// field, each bounded by the bytes it is given; and the pitch-bend form.
#include <gtest/gtest.h>

#include <tuple>

#include "bytes.h"
#include "tvxformat.h"

using namespace tvx::format;
using tvxtest::Bytes;

namespace {

// Copies the fields into a tuple, which brings its own == and leaves out any padding of the
// struct. A field added to SongHeader must be added here too, or the tests below do not notice
// when it is lost.
auto fields(const SongHeader& h) {
    return std::tuple(h.length, h.v2_stop, h.version, h.header_length, h.pc_mix_channels, h.dynamic_allocation,
                      h.src_interrupt_rate, h.src_tempo, h.table_offset, h.table_length);
}

}  // namespace

TEST(FormatCodec, HeaderBothWays) {
    struct Case {
        const char* name;
        SongHeader header;
        Bytes bytes;
    };
    // In the second case every byte holds its place plus one, so two bytes that change places show
    // up. 0x0201 becomes 01 02, low byte first. In the third case the offset of -1 becomes FF FF
    // and the table length of 128 becomes 80.
    const Case cases[] = {
        // clang-format off
        {"example song", {29, V2_STOP, VERSION, 16, 0, 0, 146, 120, 30, 1},
         {0x1D, 0x00,              // length
          0xFC, 0x38, 0x10,        // v2_stop, version, header_length
          0x00, 0x00,              // pc_mix_channels, dynamic_allocation
          0x92, 0x00,              // src_interrupt_rate
          0x78, 0x00, 0x00, 0x00,  // src_tempo
          0x1E, 0x00,              // table_offset
          0x01}},                  // table_length
        {"every byte of every field", {0x0201, 3, 4, 5, 6, 7, 0x0908, 0x0D0C0B0A, 0x0F0E, 0x10},
         {0x01, 0x02, 3, 4, 5, 6, 7, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}},
        {"largest values, offset negative", {0xFFFF, 0xFF, 0xFF, 0xFF, 31, 1, 0xFFFF, 0xFFFFFFFF, -1, 128},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 31, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80}},
        {"all zero", {}, Bytes(16, 0)},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two extra bytes are there to catch a write behind the header. The 0xAA in the first
        // of them must survive the encoding.
        Bytes out(MUS_HEADER_SIZE + 2, 0xAA);
        ASSERT_EQ(encode_header(c.header, out.data(), MUS_HEADER_SIZE), MUS_HEADER_SIZE);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + MUS_HEADER_SIZE), c.bytes);
        EXPECT_EQ(out[MUS_HEADER_SIZE], 0xAA) << "wrote past the header";
        SongHeader back;
        // No case has a tempo of 77, so a decoder that skips the field cannot pass by luck.
        back.src_tempo = 77;  // every field is overwritten
        ASSERT_EQ(decode_header(c.bytes.data(), MUS_HEADER_SIZE, back), MUS_HEADER_SIZE);
        EXPECT_EQ(fields(back), fields(c.header));
    }
}

// Less room than the form needs: nothing written, nothing read, 0 returned.
TEST(FormatCodec, HeadersStayWithinTheirBuffer) {
    const SongHeader h{29, V2_STOP, VERSION, 16, 0, 0, 146, 120, 30, 1};
    // 2 is just enough for the .GMS length but not for the header, and 15 is one byte short of the
    // header. So the header calls fail for all four sizes, the .GMS calls for 0 and 1 only.
    for (uint32_t avail : {0u, 1u, 2u, 15u}) {
        SCOPED_TRACE(avail);
        // The buffer has full size whatever avail says. What is tested is that the codec obeys the
        // number it is given, and a write beyond it changes an 0xAA.
        Bytes out(MUS_HEADER_SIZE, 0xAA);
        EXPECT_EQ(encode_header(h, out.data(), avail), 0u);
        EXPECT_EQ(out, Bytes(MUS_HEADER_SIZE, 0xAA));
        SongHeader back = h;
        // The source is all zeros while most fields of h are not, so a partly decoded header would
        // differ from h in the next check. The temporary buffer lives until the end of this
        // statement, long enough for the call.
        EXPECT_EQ(decode_header(Bytes(MUS_HEADER_SIZE, 0).data(), avail, back), 0u);
        EXPECT_EQ(fields(back), fields(h));
        uint16_t length = 7;
        EXPECT_EQ(encode_gms_length(0x1234, out.data(), avail), avail < GMS_HEADER_SIZE ? 0u : GMS_HEADER_SIZE);
        // Reads what the line above has just written, so the two calls must stay in this order.
        // For 0 and 1 bytes nothing was written and length has to keep its 7.
        EXPECT_EQ(decode_gms_length(out.data(), avail, length), avail < GMS_HEADER_SIZE ? 0u : GMS_HEADER_SIZE);
        if (avail < GMS_HEADER_SIZE) {
            EXPECT_EQ(out, Bytes(MUS_HEADER_SIZE, 0xAA));
            EXPECT_EQ(length, 7);
        } else {
            // The third byte is still 0xAA even when 15 bytes are allowed: the encoder writes the
            // two it needs and does not fill the room.
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0x34, 0x12, 0xAA}));
            EXPECT_EQ(length, 0x1234);
        }
    }
}

TEST(FormatCodec, DelayFieldBothWays) {
    struct Case {
        uint32_t delay;
        Bytes bytes;
    };
    // 127 and 128 stand on both sides of the step from one byte to two. 292 is 2 * 128 + 36: the
    // low part 36 with bit 7 set gives A4, then comes 02. MAX_DELAY fills both sevens of bits.
    const Case cases[] = {
        {1, {0x01}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {292, {0xA4, 0x02}}, {MAX_DELAY, {0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        // The longest field takes two bytes, so there is always a third or second byte left behind
        // it to show a write too far.
        uint8_t out[3] = {0xAA, 0xAA, 0xAA};
        // delay_size must foretell what encode_delay writes, since encode_delay is given no room
        // to check against. A caller has to make the room beforehand.
        ASSERT_EQ(delay_size(c.delay), c.bytes.size());
        ASSERT_EQ(encode_delay(c.delay, out), c.bytes.size());
        EXPECT_EQ(Bytes(out, out + c.bytes.size()), c.bytes);
        EXPECT_EQ(out[c.bytes.size()], 0xAA);
        uint32_t back = 0;
        EXPECT_EQ(decode_delay(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), back), c.bytes.size());
        EXPECT_EQ(back, c.delay);
        // One byte short: cut off.
        EXPECT_EQ(decode_delay(c.bytes.data(), static_cast<uint32_t>(c.bytes.size() - 1), back), 0u);
    }
}

// Each platform's form with each request, and the data bytes it takes.
TEST(FormatCodec, PitchBendFormPerPlatform) {
    struct Case {
        uint16_t platform;
        bool two_byte, old;
        BendForm form;
        uint8_t bytes;
    };
    // On SNES the two-byte request changes the form and the old one does not. On SEGA it is the
    // other way round: old gives Frequency with two bytes, and two-byte alone still gives OneByte.
    // The rows for PC and the two old Sega platforms expect their usual form despite the requests
    // set.
    const Case cases[] = {
        {PLATFORM_PC, false, false, BendForm::AsRead, 2},
        {PLATFORM_PC, true, true, BendForm::AsRead, 2},
        {PLATFORM_SNES, false, false, BendForm::OneByte, 1},
        {PLATFORM_SNES, true, false, BendForm::AsRead, 2},
        {PLATFORM_SNES, false, true, BendForm::OneByte, 1},
        {PLATFORM_SEGA, false, false, BendForm::OneByte, 1},
        {PLATFORM_SEGA, false, true, BendForm::Frequency, 2},
        {PLATFORM_SEGA, true, false, BendForm::OneByte, 1},
        {PLATFORM_SEGA_OLD, true, true, BendForm::LowBits, 1},
        {PLATFORM_SEGA_OLD_PAL, false, true, BendForm::LowBits, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << platform_names[c.platform] << " two-byte " << c.two_byte << " old "
                                        << c.old);
        EXPECT_EQ(bend_form(c.platform, c.two_byte, c.old), c.form);
        // The size has to agree with the form. If the two drift apart, a reader takes the wrong
        // number of data bytes and reads the rest of the stream out of step.
        EXPECT_EQ(data_bytes(c.platform, TYPE_PITCH_BEND, c.two_byte, c.old), c.bytes);
        // The requests touch the pitch bend alone.
        for (uint8_t type = 0; type < TYPE_PITCH_BEND; type++)
            EXPECT_EQ(data_bytes(c.platform, type, c.two_byte, c.old), data_bytes(c.platform, type, false, false));
    }
}
