/*
 * Checks a SoundFont's header and streams a render to a file or standard output. soundfont_problem
 * answers with text, empty when the first twelve bytes fit. render_into hands audio::render_to a
 * sink that writes each piece and shares one io::Status with the code after it, which turns an
 * output failure into the result's fault.
 */
#include "tvxsound.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tvxaudio.h"
#include "tvxsignals.h"
#include "tvxwrite.h"

namespace tvx {

std::string soundfont_problem(const std::string& soundfont) {
    const std::string path = soundfont.empty() ? audio::default_soundfont() : soundfont;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::string what = io::system_reason(errno);
        if (soundfont.empty())
            what += std::string(" (the default General MIDI SoundFont: install Debian's ") + audio::SOUNDFONT_PACKAGE +
                    ", or name one with --soundfont)";
        return what;
    }
    // FluidSynth's loaders complain on stderr about what is not a SoundFont
    // (or DLS) file: look first.
    char head[12] = {};
    const size_t n = std::fread(head, 1, sizeof head, f);
    // On Linux a directory opens for reading and fails only in fread, so errno is kept before
    // fclose can change it.
    const int error = errno;
    std::fclose(f);
    if (n == 0 && error == EISDIR) return io::system_reason(EISDIR);
    if (n < sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
        (std::memcmp(head + 8, "sfbk", 4) != 0 && std::memcmp(head + 8, "DLS ", 4) != 0))
        return "not a SoundFont (.sf2) or DLS file";
    return "";
}

audio::Rendered render_into(const std::string& path, std::span<const audio::Event> events, double length,
                            const audio::Settings& settings, std::string& error) {
    const bool to_stdout = path == "-";
    io::OutputStream out;
    bool opened = false;
    io::Status status;
    auto sink = [&](std::span<const uint8_t> piece) {
        if (to_stdout) {
            status = io::write_stream(stdout, piece);
        } else {
            // The first piece opens the file; if that fails, status is false and the piece is not
            // written.
            if (!opened) status = out.open(path);
            opened = true;
            if (status) status = out.write(piece);
        }
        return static_cast<bool>(status);
    };
    audio::Rendered r = audio::render_to(events, length, settings, sink);
    if (r.ok() && !to_stdout) status = out.finish(io::new_file_mode());
    // An output failure replaces whatever fault the render itself returned.
    if (!status) {
        r.fault = audio::Fault::Output;
        error = status.reason();
    }
    return r;
}

}  // namespace tvx
