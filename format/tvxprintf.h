// printf into a string: the one way text is formatted, for the song
// reader, the engine's lines, the drawing, the report and the dump tool.
// The text is kept whole, however long.
#pragma once
#include <cstdarg>
#include <string>
#include <string_view>

namespace tvx::format {

std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The same, appended to out, for a function that takes its own arguments.
void append_text(std::string& out, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));

// Text that came from outside (a file name, a MIDI file's names, markers and
// lyrics), made safe to show: valid UTF-8 stays; every byte of an invalid
// sequence, and every control character (C0, DEL, C1), becomes the four
// characters \xNN (a backslash stays as it is). The result is valid UTF-8
// and cannot move a terminal's cursor. The one sanitizer of every program.
std::string printable(std::string_view raw);

// Text read from a MIDI file (a track or instrument name, a marker, a
// lyric), made safe to show as printable does, but read as Latin-1 when it
// is not valid UTF-8 as a whole: older sequencers wrote their names in it.
// Then every byte 0xA0-0xFF is its character; 0x80-0x9F, controls in
// Latin-1, stay \xNN. What the report shows of a MIDI file goes through
// this; file names and messages keep printable, their bytes are no text.
std::string midi_text(std::string_view raw);

// The length of the valid UTF-8 sequence at text[i], 0 when there is none.
size_t utf8_sequence_length(std::string_view text, size_t i);

// Text shown more than once is cut to at most `characters` characters, on
// a character boundary, with "…" for what was left out.
constexpr size_t SHOWN_CHARACTERS = 200;
std::string cut_text(std::string_view text, size_t characters = SHOWN_CHARACTERS);

// 12345 -> "12,345"
std::string grouped(unsigned long long n);
// -12345 -> "-12,345", 0 -> "+0"
std::string signed_grouped(long long n);

// "s" but for 1: "1 song", "2 songs".
inline const char* plural(unsigned long long n) { return n == 1 ? "" : "s"; }

// v, but +0 when printf at that many decimals would show it as zero: a
// drift of -0.01 ms is "+0.0 ms", never "-0.0 ms".
double unsigned_zero(double v, int decimals);

}  // namespace tvx::format
