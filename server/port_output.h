// Built-in output of a plot file to a serial or parallel port (COMn:, LPTn:) or a printer
// share.
//
// copy_nw gives true when the whole file was sent without an abort by the operator, false
// otherwise; `result` says why: 0 no failure (sent, aborted or empty file), 1 plot file
// problem, 2 device problem. It writes one errors.log line per event.
#pragma once

#include <string_view>

#include "server/server.h"

namespace kwart {

bool copy_nw(Server& server, std::string_view file, std::string_view device, int& result);

}  // namespace kwart
