// Bars and beats of a MIDI file timed in beats: from a tick to bar:beat:tick
// and from bar:beat back to a tick, following its time signatures (4/4
// until one says otherwise). The report's places and grid and the cut of a
// song at a bar both count bars here.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace tvx::cut {

class Bars {
public:
    struct Signature {
        uint64_t tick;
        uint64_t bar;  // whole bars before it
        uint32_t nn;   // beats in a bar
        uint32_t dd;   // a beat is 1/2^dd of a whole note
    };
    struct Position {
        uint32_t bar = 1, beat = 1, beat_tick = 0;  // bar and beat from 1
    };

    explicit Bars(uint32_t tpq = 1);

    // A time signature at tick; signatures come in tick order. One that no
    // bar can follow (no beats, or a beat shorter than 1/64) is passed over.
    void add(uint64_t tick, uint8_t nn, uint8_t dd);

    Position at(uint64_t tick) const;
    // The tick where beat of bar starts; none when the bar has fewer beats.
    std::optional<uint64_t> tick_of(uint32_t bar, uint32_t beat = 1) const;
    // The beats of the bar, by the signature in force there.
    uint32_t beats_in(uint32_t bar) const;

    uint32_t tpq() const { return tpq_; }
    const std::vector<Signature>& signatures() const { return signatures_; }

private:
    const Signature& signature_of_bar(uint32_t bar) const;

    uint32_t tpq_;
    std::vector<Signature> signatures_;
};

}  // namespace tvx::cut
