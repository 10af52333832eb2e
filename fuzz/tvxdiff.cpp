// Differential fuzzer: every input is converted by the engine of today and
// by the engine as it was before its rewrite into one conversion object
// (extracted from history at build time, its global names renamed), and
// any difference in length, error code, song bytes or printed lines is a
// finding. Today's engine is run once more with an observer, which must
// change nothing.
//
// Input layout: the 6-byte settings prefix of tvxfuzz (flag word, rate,
// tempo byte, pitch-bend bits), then the MIDI image; so both fuzzers share
// their seeds.
//
// One difference is intended: where the old song clock wrapped after 2^32
// interrupts before a tempo change, the old engine printed "TONVEX ERROR
// desired clock less than destination clock" and a "dest_clock=" line;
// the new one does not. Those line pairs are dropped from the old lines
// before they are compared, and only when everything else is the same.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tvxconv_private.h"

// The old engine, as renamed by the build.
uint32_t tvxold_parlok(const uint8_t* inBuffer, uint8_t* outBuffer, int16_t intRate, int16_t inTempo, uint16_t flagWord,
                       uint32_t inLength, uint32_t outCapacity);
extern uint8_t tvxold_pb_2_bytes;
extern uint8_t tvxold_pb_old_sega;
extern int16_t tvxold_global_error;

namespace {

constexpr size_t PREFIX = 6;

std::string old_lines;  // what the old engine printed in the current conversion

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "tvxdiff: %s\n", what.c_str());
    std::abort();
}

// The old lines less the clock-wrap pairs.
std::string without_wrap_lines(const std::string& lines) {
    static const std::string wrap = "TONVEX ERROR desired clock less than destination clock\n";
    std::string out;
    size_t at = 0;
    while (at < lines.size()) {
        size_t end = lines.find('\n', at);
        end = end == std::string::npos ? lines.size() : end + 1;
        if (lines.compare(at, end - at, wrap) == 0) {
            const size_t next = lines.find('\n', end);
            if (lines.compare(end, 12, "dest_clock= ") == 0 && next != std::string::npos) {
                at = next + 1;
                continue;
            }
        }
        out.append(lines, at, end - at);
        at = end;
    }
    return out;
}

std::string hex(const uint8_t* p, uint32_t n) {
    std::string s;
    char b[4];
    for (uint32_t i = 0; i < n && i < 64; i++) {
        std::snprintf(b, sizeof b, "%02x ", p[i]);
        s += b;
    }
    return s;
}

}  // namespace

int tvxold_printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char buf[512];
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n > 0) old_lines.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
    return n;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < PREFIX) return 0;
    const uint16_t flags = static_cast<uint16_t>((data[0] << 8) | data[1]);
    const int16_t rate = static_cast<int16_t>((data[2] << 8) | data[3]);
    const int16_t tempo = data[4] == 0 ? 0 : static_cast<int16_t>(9 + data[4]);
    const bool two_byte_bend = data[5] & 1, old_bend = (data[5] >> 1) & 1;

    // Exact-length copies, so that the sanitizers see a read past the end.
    const uint32_t length = static_cast<uint32_t>(size - PREFIX);
    // The old engine writes the whole block it counts in; the new one is
    // given the capped block of today's callers.
    const uint32_t old_capacity = static_cast<uint32_t>(tvx::engine::output_counted(length));
    const uint32_t capacity = tvx::engine::output_capacity(length);
    std::vector<uint8_t> in(data + PREFIX, data + size);
    std::vector<uint8_t> old_out(old_capacity), new_out(capacity);

    tvxold_pb_2_bytes = two_byte_bend;
    tvxold_pb_old_sega = old_bend;
    old_lines.clear();
    const uint32_t old_n = tvxold_parlok(in.data(), old_out.data(), rate, tempo, flags, length, old_capacity);
    const int16_t old_error = tvxold_global_error;

    const tvx::engine::Settings settings = tvx::engine::settings_from_flags(rate, tempo, flags, two_byte_bend,
                                                                            old_bend);
    const tvx::engine::ConvertResult r = tvx::engine::convert(in, new_out, settings);

    // The one intended difference: a header count of 32768 tracks or more,
    // which the old engine read as negative (an empty song), is refused now
    // as more than the tracks converted.
    constexpr std::string_view count_line = "Number of tracks specified in header is ";
    if (const size_t at = r.log.find(count_line);
        at != std::string::npos && std::atol(r.log.c_str() + at + count_line.size()) >= 32768)
        return 0;
    if (old_n != r.length) finding("length " + std::to_string(old_n) + " before, " + std::to_string(r.length) + " now");
    if (old_error != r.error)
        finding("error code " + std::to_string(old_error) + " before, " + std::to_string(r.error) + " now");
    if (std::memcmp(old_out.data(), new_out.data(), old_n) != 0) {
        uint32_t at = 0;
        while (old_out[at] == new_out[at]) at++;
        finding("song bytes differ at offset " + std::to_string(at) + ": before " + hex(&old_out[at], old_n - at) +
                "now " + hex(&new_out[at], old_n - at));
    }
    if (old_lines != r.log && without_wrap_lines(old_lines) != r.log)
        finding("printed lines differ; before:\n" + old_lines + "now:\n" + r.log);

    // The engine's loop is made apart for an observer: with one, the
    // conversion must come out the same.
    tvx::engine::Observer watching;
    std::vector<uint8_t> watched_out(capacity);
    const tvx::engine::ConvertResult w = tvx::engine::convert(in, watched_out, settings, &watching);
    if (w.length != r.length || w.error != r.error || w.log != r.log || w.reason != r.reason ||
        std::memcmp(watched_out.data(), new_out.data(), r.length) != 0)
        finding("the conversion with an observer differs: length " + std::to_string(w.length) + ", without one " +
                std::to_string(r.length) + "; reason \"" + w.reason + "\", without one \"" + r.reason + "\"");
    return 0;
}
