#include "server/port_output.h"

#include <string>

namespace kwart {

// Port output is not available in this build: every device counts as one that cannot be
// opened, so a job sent here is reported as failed and never passes for plotted.
bool copy_nw(Server& server, std::string_view /*file*/, std::string_view device, int& result) {
  server.env.errors.write_line("copy_nw-6:InvalidPort=" + std::string(device));
  result = 2;
  return false;
}

}  // namespace kwart
