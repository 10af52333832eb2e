// The stop handler on Windows: Ctrl-C, Ctrl-Break and the console closing
// remove every temporary file not yet renamed, then the system's own
// handler ends the process as it would have. The console and the standard
// streams are set up here too, before anything is printed.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "tvxregistry.h"
#include "tvxsignals.h"
#include "tvxwin.h"

namespace tvx::io {

using namespace detail;

namespace {

BOOL WINAPI on_stop(DWORD) {
    stopping.store(true);
    // A thread that has just made its file registers it within moments.
    for (int i = 0; i < 2000 && creating.load() > 0; i++) Sleep(1);
    for (TempSlot& t : temp_slots) {
        int active = ACTIVE;
        if (t.state.compare_exchange_strong(active, HANDLED)) DeleteFileW(wide(t.path).c_str());
    }
    return FALSE;  // the default handler ends the process
}

}  // namespace

void install_signal_handlers() {
    SetConsoleCtrlHandler(on_stop, TRUE);
    // The names are UTF-8 (the manifest), and so is what is printed.
    SetConsoleOutputCP(CP_UTF8);
    // A song written to standard output, and every line, goes out byte for
    // byte as on POSIX: no CR added before LF.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// Windows has no umask: the mode is POSIX's default, which the safe write
// takes and does not apply.
mode_t new_file_mode() { return 0644; }

}  // namespace tvx::io
