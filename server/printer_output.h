// Built-in output of a plot file through the system's printer spooler ("WINSPOOL:").
//
// printer_dc gives the held printer (nullptr when none is held); choose_printer lets the
// operator pick one. copy_prn hands the file's bytes to the printer unchanged under the
// document name `document`; `result`: -1 no working buffer, 0 sent (or the printer dialog
// was cancelled), 1 plot file missing, empty or unreadable, 2 the printer refused the
// document, 3 the printer takes no raw data, 4 a transfer failed.
#pragma once

#include <string_view>

#include "server/server.h"

namespace kwart {

struct PrinterHandle;

[[nodiscard]] PrinterHandle* printer_dc(Server& server);
void choose_printer(Server& server);
void copy_prn(Server& server, std::string_view file, PrinterHandle* printer,
              std::string_view document, int& result);

}  // namespace kwart
