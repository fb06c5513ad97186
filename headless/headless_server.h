// kwart without a window: the same server on a plain timer loop, for a service or a machine
// without a display. SIGTERM and SIGINT end it as "Schließen" does once no job runs
// (settings saved, "status.log" deleted); a second signal ends it at once.
#pragma once

#include <string>

namespace kwart {

struct HeadlessOptions {
  std::string directory = ".";  // the spool directory
};

// Runs until the server ends; gives the process's exit code.
int run_headless_server(const HeadlessOptions& options);

}  // namespace kwart
