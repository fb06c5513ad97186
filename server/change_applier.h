// The server's side of the change requests: applies every request of "changes.log" to the
// queue list in the order of their appends. One pass at a time: a pass that waits for the
// operator's delete confirmation blocks nested passes of later poll ticks.
#pragma once

#include "server/server.h"

namespace kwart {

// Requests are taken into the journal of change_request.h and applied; those an earlier
// server took but never published are applied first (only the ones "content.log" lacks).
void apply_change_requests(Server& server);

// Writes "content.log" for the queue list, marking the journal first; once the journal's
// requests are all applied and published, it is deleted.
void publish_queue(Server& server);

}  // namespace kwart
