// The server's side of the change requests: applies every request of "changes.log" to the
// queue list in the order of their appends. One pass at a time: a pass that waits for the
// operator's delete confirmation blocks nested passes of later poll ticks.
#pragma once

#include "server/server.h"

namespace kwart {

void apply_change_requests(Server& server);

}  // namespace kwart
