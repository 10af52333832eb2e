// Rendering timed MIDI events to sound through FluidSynth with a General
// MIDI SoundFont. The bytes come back in memory; where they go is the
// caller's business (the front ends write them through the safe write).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tvxtimeline.h"

namespace tvx::audio {

using timeline::RELEASE_SECONDS;
using timeline::SAMPLE_RATE;  // of 16 bits here
// A longer song is refused (30 minutes of WAV are 318 MB, which render
// holds whole; render_to streams them).
constexpr double LONGEST_SECONDS = 30.0 * 60.0;

// The SoundFont a render uses unless told otherwise, where its Debian
// package puts it, and that package.
const char* default_soundfont();
constexpr const char* SOUNDFONT_PACKAGE = "timgm6mb-soundfont";

using Event = timeline::Event;

enum class Container : uint8_t { Wav, Flac, Ogg };

// The container an output's name asks for: .wav, .flac, .ogg or .oga, in
// any case; none for any other name.
std::optional<Container> container_for(std::string_view name);
const char* container_name(Container container);
// WAV is written here; FLAC and Ogg Vorbis need FluidSynth built with
// libsndfile (Debian's is).
bool container_available(Container container);

// FluidSynth is opened at the first need of it, by its library's name.
// Empty when it is there; else the library and why it is missing, with the
// package that brings it: the PATH and WHAT of the failure line.
struct Missing {
    std::string library, why;
};
std::optional<Missing> missing_fluidsynth();

struct Settings {
    std::string soundfont;  // empty: default_soundfont()
    Container container = Container::Wav;
    double ogg_quality = 0.3;  // Vorbis quality, 0 (smallest) to 1
};

enum class Fault : uint8_t { None, SoundFont, TooLong, Container, Synth, Output };

struct Rendered {
    std::vector<uint8_t> bytes;  // the whole file
    uint64_t frames = 0;         // of sound in it
    Fault fault = Fault::None;
    std::string error;  // in words, when fault is not None
    bool ok() const { return fault == Fault::None; }
};

// The number of frames a render of a song of length seconds holds: the song
// and the release. WAV holds exactly these; FLAC and Ogg are rendered in
// whole blocks of 64 frames (1.45 ms) and may hold up to 63 more.
uint64_t render_frames(double length);

// Plays events (in time order; ties keep their order) on a General MIDI
// synthesizer from the start of the song to length seconds, lets every note
// go there, and keeps the release after it.
Rendered render(std::span<const Event> events, double length, const Settings& settings);

// Where a render's file goes as it is made; false stops the render (the
// sink keeps its reason).
using ByteSink = std::function<bool(std::span<const uint8_t>)>;

// As render, but the file goes to sink in pieces as it is made (WAV a few
// blocks at a time, FLAC and Ogg once encoded), not into Rendered::bytes,
// so a long render is never held whole. Nothing goes to sink before the
// SoundFont is loaded; a piece it refuses ends the render with
// Fault::Output.
Rendered render_to(std::span<const Event> events, double length, const Settings& settings, const ByteSink& sink);

}  // namespace tvx::audio
