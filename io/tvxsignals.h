// The signal handlers every front end installs before any file is made.
#pragma once
#include <sys/types.h>

namespace tvx::io {

// The stop signals (interrupt, termination, hang-up, broken pipe; those the
// shell set to be ignored stay ignored) remove every temporary file not yet
// renamed, then the default action is restored and the signal raised again,
// so the parent sees the process end by it; a file size limit makes a write
// fail instead of killing; a mapped input that shrinks reads as zeros from
// the fault on and counts as a failed read (Input::intact). Reads the umask.
void install_signal_handlers();

// The mode a new song file gets: 0666 less the umask.
mode_t new_file_mode();

}  // namespace tvx::io
