#include "tvxterminal.h"

#include "tvxprintf.h"

namespace tvxio {

std::string failure_line(std::string_view path, std::string_view what, std::string_view program) {
    std::string line;
    line.reserve(program.size() + path.size() + what.size() + 5);
    line.append(program)
        .append(": ")
        .append(tvx::format::printable(path))
        .append(": ")
        .append(tvx::format::printable(what)) += '\n';
    return line;
}

}  // namespace tvxio
