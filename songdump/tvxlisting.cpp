// The listing of a decoded song, as text lines or as JSON objects.
#include "tvxlisting.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "tvxprintf.h"

using tvx::format::format_text;

namespace tvx::songdump {

namespace {

// Formats the header and the items of a decoded song, as aligned text or as one JSON object per
// line. Each function returns its string and keeps no state, so the caller prints the header first
// and then the items in order. Both item forms take their wording from describe_item, which the
// piano roll also uses for its bend marks. The raw bytes are read from data at the item's own
// offset, so data must be the buffer those offsets count into.
std::string hex_bytes(const uint8_t* data, const format::SongItem& item) {
    std::string s;
    for (uint32_t i = 0; i < item.size; i++) {
        if (i) s += ' ';
        s += format_text("%02X", data[item.offset + i]);
    }
    return s;
}

std::string seconds_text(const format::SongFile& song, uint32_t time) {
    // A rate of 0 has no seconds to show; json_item gives null in the same case.
    if (song.rate == 0) return "-";
    // The cast keeps the fraction: 90 interrupts at 60 per second print as 1.500.
    return format_text("%.3f", static_cast<double>(time) / song.rate);
}

}  // namespace

// Chooses by item kind, then by event type, then, for bends, by the form in which the song stores
// them. Items other than events return before their data bytes are looked at.
std::string describe_item(const format::SongFile& song, const format::SongItem& item) {
    switch (item.kind) {
    case format::ItemKind::End: return "end";
    case format::ItemKind::DelayOnly: return "delay only";
    case format::ItemKind::Delay: return format_text("delay %u", item.delay);
    case format::ItemKind::Event: break;
    }
    const uint8_t* d = item.data;
    const unsigned ch = item.low + 1u;  // as people count channels, 1 to 16
    // Types past the pitch bend are read as one, as below.
    const char* name = format::type_names[std::min<int>(item.type, format::TYPE_PITCH_BEND)];
    switch (item.type) {
    case 0: return format_text("%s ch %u key %u", name, ch, d[0]);
    case 1: return format_text("%s ch %u key %u vel %u", name, ch, d[0], d[1]);
    // For this type low holds the bottom four bits of the key, not a channel, so no channel is
    // printed.
    case 2: return format_text("%s key low bits %u pressure %u", name, item.low, d[0]);
    case 3:
        // A control change lacking its two data bytes is still listed, by channel alone, though
        // song_events leaves it out.
        if (item.ndata == 2) return format_text("%s ch %u controller %u value %u", name, ch, d[0], d[1]);
        return format_text("%s ch %u", name, ch);
    case 4: return format_text("%s ch %u program %u", name, ch, d[0]);
    // Here low is the pressure itself, in four bits, and again no channel is stored.
    case 5: return format_text("%s value low bits %u", name, item.low);
    default: break;
    }
    switch (song.bend) {
    case format::BendForm::OneByte: {
        // Agrees with bend_value in the exports: byte 128 is the centre and prints +0, 130 prints
        // +128, and 0 prints -8192.
        int bend = d[0] * 64 - 8192;
        return format_text("%s ch %u byte %u (bend %+d)", name, ch, d[0], bend);
    }
    case format::BendForm::LowBits: return format_text("%s ch %u low bits %u", name, ch, d[0]);
    case format::BendForm::Frequency:
        // Prints the raw fields, split as frequency_bend_value splits them; turning them into
        // semitones would need the channel's last note, which is not known here.
        return format_text("%s ch %u freq %u octave %u", name, ch, d[0] | ((d[1] & 7) << 8), (d[1] >> 3) & 7);
    case format::BendForm::AsRead: break;
    }
    // Two 7-bit halves, low one first: bytes 0 and 65 make 8320, printed as bend +128.
    int value = d[0] | (d[1] << 7);
    return format_text("%s ch %u value %d (bend %+d)", name, ch, value, value - 8192);
}

std::string list_header(const format::SongFile& song) {
    std::string s;
    s += format_text("form                %s\n", song.gms ? ".GMS" : ".MUS");
    // The platform is used directly as an index, so it must be one that platform_names covers;
    // json_header relies on the same.
    s += format_text("platform            %s\n", format::platform_names[song.platform]);
    s += format_text("file size           %u\n", song.size);
    s += format_text("length              %u\n", song.header.length);
    // Of the header's fields, a .GMS song shows only the length, with the rate beside it; the rest
    // are listed for .MUS alone.
    if (song.gms) {
        s += format_text("interrupt rate      %u (not recorded in the .GMS form)\n", song.rate);
    } else {
        s += format_text("v2_stop             0x%02X\n", song.header.v2_stop);
        s += format_text("version             0x%02X\n", song.header.version);
        s += format_text("header_length       %u\n", song.header.header_length);
        s += format_text("pc_mix_channels     %u\n", song.header.pc_mix_channels);
        s += format_text("dynamic_allocation  %u\n", song.header.dynamic_allocation);
        s += format_text("src_interrupt_rate  %u\n", song.header.src_interrupt_rate);
        s += format_text("src_tempo           %u\n", song.header.src_tempo);
        s += format_text("table_offset        %d\n", song.header.table_offset);
        s += format_text("table_length        %u\n", song.header.table_length);
        // One character narrower than the other labels, because each entry, " none" included,
        // brings its own leading space.
        s += "instruments        ";
        if (song.instruments.empty()) s += " none";
        for (uint8_t p : song.instruments) s += format_text(" %u", p);
        s += "\n";
    }
    // The headings are spaced to the field widths in list_item; change the two together.
    s += "\n offset  interrupt    seconds  bytes     description\n";
    return s;
}

std::string list_item(const format::SongFile& song, const format::SongItem& item, const uint8_t* data) {
    // Nine columns hold three bytes, such as "90 3C 64". A longer item is not cut but pushes its
    // description to the right.
    return format_text("%7u %10u %10s  %-9s %s\n", item.offset, item.time, seconds_text(song, item.time).c_str(),
                       hex_bytes(data, item).c_str(), describe_item(song, item).c_str());
}

namespace {

using Json = nlohmann::ordered_json;

// The time in seconds as the listing rounds it, to six places.
double seconds_value(const format::SongFile& song, uint32_t time) {
    char text[64];
    // The rate must not be 0 here; json_item checks it before calling.
    const double exact = static_cast<double>(time) / song.rate;
    // Going through text leaves a value that prints short: 1 interrupt at 60 per second becomes
    // 0.016667 instead of a long run of sixes. These conversions also ignore the locale, so the
    // decimal point stays a point.
    auto printed = std::to_chars(text, text + sizeof text, exact, std::chars_format::fixed, 6);
    // Starts as the unrounded value, which is what remains if the text cannot be read back.
    double rounded = exact;
    std::from_chars(text, printed.ptr, rounded);
    return rounded;
}

// dump without an indent writes no line breaks and escapes those inside strings, so one object is
// one line.
std::string json_line(const Json& object) { return object.dump() + "\n"; }

}  // namespace

std::string json_header(const format::SongFile& song) {
    // The ordered JSON type writes keys in the order they are first set, so the statements below
    // fix the layout of the line.
    Json j;
    j["item"] = "header";
    j["form"] = song.gms ? "gms" : "mus";
    j["platform"] = format::platform_names[song.platform];
    j["size"] = song.size;
    j["length"] = song.header.length;
    if (song.gms) {
        j["rate"] = song.rate;
        return json_line(j);
    }
    j["v2_stop"] = song.header.v2_stop;
    j["version"] = song.header.version;
    j["header_length"] = song.header.header_length;
    j["pc_mix_channels"] = song.header.pc_mix_channels;
    j["dynamic_allocation"] = song.header.dynamic_allocation;
    j["src_interrupt_rate"] = song.header.src_interrupt_rate;
    j["src_tempo"] = song.header.src_tempo;
    j["table_offset"] = song.header.table_offset;
    j["table_length"] = song.header.table_length;
    // Set as an array first, so that a song without instruments gives [] and not null.
    j["instruments"] = Json::array();
    for (uint8_t p : song.instruments) j["instruments"].push_back(p);
    return json_line(j);
}

std::string json_item(const format::SongFile& song, const format::SongItem& item, const uint8_t* data) {
    // Indexed by the numeric value of ItemKind, so the names must stay in the order of that enum.
    static const char* const kinds[] = {"event", "delay-only", "delay", "end"};
    Json j;
    j["item"] = kinds[static_cast<int>(item.kind)];
    j["offset"] = item.offset;
    j["interrupt"] = item.time;
    // Both branches are wrapped in Json because the conditional needs a single type.
    j["seconds"] = song.rate ? Json(seconds_value(song, item.time)) : Json(nullptr);
    j["bytes"] = Json::array();
    // The bytes come out as decimal numbers, 0x90 as 144, unlike the hex of the text listing.
    for (uint32_t i = 0; i < item.size; i++) j["bytes"].push_back(data[item.offset + i]);
    if (item.kind == format::ItemKind::Delay) j["delay"] = item.delay;
    if (item.kind == format::ItemKind::Event) {
        j["type"] = item.type;
        // Given raw, since its meaning depends on the type: a channel for most, key bits for type
        // 2, a pressure for type 5. That is why channel0 is left out for those two.
        j["low"] = item.low;
        j["data"] = Json::array();
        // Only the ndata bytes the item really has are listed, not the whole data array.
        for (int i = 0; i < item.ndata; i++) j["data"].push_back(item.data[i]);
    }
    j["description"] = describe_item(song, item);
    // The channel as the song file numbers it, from 0; the description counts from 1.
    if (item.kind == format::ItemKind::Event && item.type != 2 && item.type != 5) j["channel0"] = item.low;
    return json_line(j);
}

}  // namespace tvx::songdump
