#include "tvxterminal.h"

#include "tvxprintf.h"

namespace tvx::io {

std::string failure_line(std::string_view path, std::string_view what, std::string_view program) {
    std::string line;
    line.reserve(program.size() + path.size() + what.size() + 5);
    line.append(program).append(": ").append(format::printable(path)).append(": ").append(format::printable(what)) +=
        '\n';
    return line;
}

}  // namespace tvx::io
