#include "tvxterminal.h"

#include "tvxprintf.h"

namespace tvxio {

std::string terminal_safe(std::string_view text) { return printable(text); }

std::string failure_line(std::string_view path, std::string_view what, std::string_view program) {
    std::string line;
    line.reserve(program.size() + path.size() + what.size() + 5);
    line.append(program).append(": ").append(terminal_safe(path)).append(": ").append(terminal_safe(what)) += '\n';
    return line;
}

}  // namespace tvxio
