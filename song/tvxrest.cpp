#include "tvxrest.h"

#include <algorithm>

#include "tvxcut.h"
#include "tvxfit.h"
#include "tvxoutput.h"
#include "tvxprintf.h"

using tvx::format::format_text;

namespace tvx::song {

namespace {

// A rate that gives the rest of result at most one delay or, where none
// does and carriers are written, few enough of them to leave room for the
// rest of the song; 0 where none does.
uint16_t rate_for(const engine::ConvertResult& result, uint16_t rate, bool carry) {
    if (result.rest_interrupts == 0) return 0;
    uint64_t r = uint64_t{rate} * format::MAX_DELAY / result.rest_interrupts;
    if (r == 0 && carry) r = uint64_t{rate} * (engine::MAX_CARRIED / 4) / result.rest_interrupts;
    // Rounding may leave it an interrupt long: the next try's refusal says.
    return static_cast<uint16_t>(std::min<uint64_t>(r, rate - 1u));
}

// A lower rate that converts the song: each try's refusal names the next
// rest, so a few tries find one or none.
uint16_t lower_rate(std::span<const uint8_t> midi, const engine::Settings& settings,
                    const engine::ConvertResult& result) {
    engine::Settings s = settings;
    uint16_t rate = rate_in_use(settings);
    const engine::ConvertResult* last = &result;
    engine::ConvertResult tried;
    for (int i = 0; i < 4; i++) {
        rate = rate_for(*last, rate, settings.carry_long_rests);
        if (rate == 0) return 0;
        s.rate = rate;
        tried = engine::convert_song(midi, s).result;
        if (tried.ok()) return rate;
        if (!tried.rest_refused) return 0;
        last = &tried;
    }
    return 0;
}

}  // namespace

std::string rest_refusal(std::span<const uint8_t> midi, const engine::Settings& settings,
                         const engine::ConvertResult& result, InSong in) {
    // The bars are read where any rest has its carriers.
    engine::Settings reading = settings;
    reading.platform = format::PLATFORM_PC;
    reading.carry_long_rests = true;
    const cut::Source source = cut::Source::read(midi, reading);
    std::string line = result.reason;
    std::string from;
    const cut::Bars* bars = in.bars ? in.bars : source.ok() && !source.smpte() ? &source.bars() : nullptr;
    if (bars) {
        const cut::Bars::Position p = bars->at(in.from + result.rest_tick);
        line += format_text(" (it ends at %u:%u in track %d)", p.bar, p.beat, result.rest_track);
        // A part from that bar leaves the rest out; bar 1 leaves nothing out.
        if (p.bar > 1) from = format_text("%u", p.bar);
    } else {
        line += format_text(" (it ends at tick %llu in track %d)",
                            static_cast<unsigned long long>(in.from) + result.rest_tick, result.rest_track);
    }
    if (const uint16_t rate = lower_rate(midi, settings, result))
        return line + format_text("; it converts with --rate %u", rate);
    // Only the song's own bars cut it here; a part of a part is left to the person.
    if (!from.empty() && !in.bars && source.ok()) {
        const cut::Source::Resolved at = source.resolve(cut::Range{cut::parse_bar_beat(from), std::nullopt});
        if (at.ok() && engine::convert_song(source.cut(at.cut).midi, settings).result.ok())
            return line + "; the part after it converts, --from " + from;
    }
    return line + "; no lower rate converts it";
}

}  // namespace tvx::song
