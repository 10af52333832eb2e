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
    const int error = errno;
    std::fclose(f);
    if (n == 0 && error == EISDIR) return io::system_reason(EISDIR);
    if (n < sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
        (std::memcmp(head + 8, "sfbk", 4) != 0 && std::memcmp(head + 8, "DLS ", 4) != 0))
        return "not a SoundFont (.sf2) or DLS file";
    return "";
}

bool write_render(const std::string& path, std::span<const uint8_t> bytes, std::string& error) {
    const io::Status s = path == "-" ? io::write_stream(stdout, bytes)
                                     : io::write_output(path, bytes, io::new_file_mode());
    if (!s) error = s.reason();
    return static_cast<bool>(s);
}

}  // namespace tvx
