// kwart without a window: the same server on a plain timer loop, for a service or a machine
// without a display. SIGTERM, SIGINT and SIGHUP end it as "Schließen" does once no job runs
// (settings saved, "status.log" deleted); a second signal ends it at once, or during
// built-in output aborts the transfer and then ends it so. A second server on the same spool
// directory, or with the same title on it, is refused with exit code 1. Every line of
// errors.log also goes to standard error.
#pragma once

#include <string>

namespace kwart {

struct HeadlessOptions {
  std::string directory = ".";  // the spool directory
};

// Runs until the server ends; gives the process's exit code (0 after a normal end, 1 after
// a refused start, a second signal, or a spool directory that cannot be opened).
int run_headless_server(const HeadlessOptions& options);

}  // namespace kwart
