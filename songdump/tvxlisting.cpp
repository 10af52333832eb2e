// The listing of a decoded song, as text lines or as JSON objects.
#include "tvxlisting.h"

#include <algorithm>

#include "tvxprintf.h"

namespace {

std::string hex_bytes(const uint8_t* data, const SongItem& item) {
    std::string s;
    for (uint32_t i = 0; i < item.size; i++) {
        if (i) s += ' ';
        s += format_text("%02X", data[item.offset + i]);
    }
    return s;
}

std::string json_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += format_text("\\u%04x", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out;
}

std::string seconds_text(const SongFile& song, uint32_t time) {
    if (song.rate == 0) return "-";
    return format_text("%.3f", static_cast<double>(time) / song.rate);
}

} // namespace

std::string describe_item(const SongFile& song, const SongItem& item) {
    switch (item.kind) {
    case ItemKind::End: return "end";
    case ItemKind::DelayOnly: return "delay only";
    case ItemKind::Delay: return format_text("delay %u", item.delay);
    case ItemKind::Event: break;
    }
    const uint8_t* d = item.data;
    // Types past the pitch bend are read as one, as below.
    const char* name = tvxformat::type_names[std::min<int>(item.type, tvxformat::TYPE_PITCH_BEND)];
    switch (item.type) {
    case 0: return format_text("%s ch %u key %u", name, item.low, d[0]);
    case 1: return format_text("%s ch %u key %u vel %u", name, item.low, d[0], d[1]);
    case 2: return format_text("%s key low bits %u pressure %u", name, item.low, d[0]);
    case 3:
        if (item.ndata == 2) return format_text("%s ch %u controller %u value %u", name, item.low, d[0], d[1]);
        return format_text("%s ch %u", name, item.low);
    case 4: return format_text("%s ch %u program %u", name, item.low, d[0]);
    case 5: return format_text("%s value low bits %u", name, item.low);
    default: break;
    }
    switch (song.bend) {
    case BendForm::OneByte: {
        int bend = d[0] * 64 - 8192;
        return format_text("%s ch %u byte %u (bend %+d)", name, item.low, d[0], bend);
    }
    case BendForm::LowBits: return format_text("%s ch %u low bits %u", name, item.low, d[0]);
    case BendForm::Frequency:
        return format_text("%s ch %u freq %u octave %u", name, item.low, d[0] | ((d[1] & 7) << 8),
                      (d[1] >> 3) & 7);
    case BendForm::AsRead: break;
    }
    int value = d[0] | (d[1] << 7);
    return format_text("%s ch %u value %d (bend %+d)", name, item.low, value, value - 8192);
}

std::string list_header(const SongFile& song) {
    std::string s;
    s += format_text("form                %s\n", song.gms ? ".GMS" : ".MUS");
    s += format_text("platform            %s\n", tvxformat::platform_names[song.platform]);
    s += format_text("file size           %u\n", song.size);
    s += format_text("length              %u\n", song.header.length);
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
        s += "instruments        ";
        if (song.instruments.empty()) s += " none";
        for (uint8_t p : song.instruments) s += format_text(" %u", p);
        s += "\n";
    }
    s += "\n offset  interrupt    seconds  bytes     description\n";
    return s;
}

std::string list_item(const SongFile& song, const SongItem& item, const uint8_t* data) {
    return format_text("%7u %10u %10s  %-9s %s\n", item.offset, item.time,
                  seconds_text(song, item.time).c_str(), hex_bytes(data, item).c_str(),
                  describe_item(song, item).c_str());
}

std::string json_header(const SongFile& song) {
    std::string s = format_text("{\"item\":\"header\",\"form\":\"%s\",\"platform\":\"%s\",\"size\":%u,"
                           "\"length\":%u",
                           song.gms ? "gms" : "mus", tvxformat::platform_names[song.platform], song.size,
                           song.header.length);
    if (song.gms) {
        s += format_text(",\"rate\":%u}\n", song.rate);
        return s;
    }
    s += format_text(",\"v2_stop\":%u,\"version\":%u,\"header_length\":%u,\"pc_mix_channels\":%u,"
                "\"dynamic_allocation\":%u,\"src_interrupt_rate\":%u,\"src_tempo\":%u,"
                "\"table_offset\":%d,\"table_length\":%u,\"instruments\":[",
                song.header.v2_stop, song.header.version, song.header.header_length, song.header.pc_mix_channels,
                song.header.dynamic_allocation, song.header.src_interrupt_rate, song.header.src_tempo, song.header.table_offset,
                song.header.table_length);
    for (size_t i = 0; i < song.instruments.size(); i++)
        s += format_text("%s%u", i ? "," : "", song.instruments[i]);
    s += "]}\n";
    return s;
}

std::string json_item(const SongFile& song, const SongItem& item, const uint8_t* data) {
    static const char* const kinds[] = {"event", "delay-only", "delay", "end"};
    std::string s = format_text("{\"item\":\"%s\",\"offset\":%u,\"interrupt\":%u,", kinds[static_cast<int>(item.kind)],
                           item.offset, item.time);
    if (song.rate)
        s += format_text("\"seconds\":%.6f,", static_cast<double>(item.time) / song.rate);
    else
        s += "\"seconds\":null,";
    s += "\"bytes\":[";
    for (uint32_t i = 0; i < item.size; i++) s += format_text("%s%u", i ? "," : "", data[item.offset + i]);
    s += "]";
    if (item.kind == ItemKind::Delay) s += format_text(",\"delay\":%u", item.delay);
    if (item.kind == ItemKind::Event) {
        s += format_text(",\"type\":%u,\"low\":%u,\"data\":[", item.type, item.low);
        for (int i = 0; i < item.ndata; i++) s += format_text("%s%u", i ? "," : "", item.data[i]);
        s += "]";
    }
    s += ",\"description\":\"" + json_escape(describe_item(song, item)) + "\"}\n";
    return s;
}
