/*
 * Builds failure lines with untrusted text passed through format::printable, and turns exceptions
 * from a program's run into such a line and exit status 1.
 */
#include "tvxterminal.h"

#include <cstdio>
#include <exception>
#include <new>

#include "tvxprintf.h"

namespace tvx::io {

std::string failure_line(std::string_view path, std::string_view what, std::string_view program) {
    std::string line;
    // The 5 covers two ": " and the newline; the string still grows if printable lengthens the
    // text.
    line.reserve(program.size() + path.size() + what.size() + 5);
    line.append(program).append(": ").append(format::printable(path)).append(": ").append(format::printable(what)) +=
        '\n';
    return line;
}

std::string printable_line(std::string_view line) {
    const bool ended = line.ends_with('\n');
    std::string out = format::printable(ended ? line.substr(0, line.size() - 1) : line);
    if (ended) out += '\n';
    return out;
}

namespace {

int run_failure(std::string_view program, std::string_view what) {
    // Flushed first, so output already produced comes before the error line.
    std::fflush(stdout);
    std::string line(program);
    line.append(": ").append(format::printable(what)) += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

}  // namespace

int run_guarded(std::string_view program, int (*run)(int, char**), int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        return run_failure(program, "out of memory");
    } catch (const std::exception& e) {
        return run_failure(program, e.what());
    }
}

}  // namespace tvx::io
