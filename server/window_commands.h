// The commands of the server's window: the handlers behind its buttons, check boxes, the
// command field and the queue list. A handler that refuses (nothing selected, runner busy)
// gives false and changes nothing.
#pragma once

#include <string_view>

#include "common/job_deletion.h"
#include "server/server.h"

namespace kwart {

// WM_COMMAND of the server's window: `id` the control or command, `notification` the
// notification code (LBN_SELCHANGE, EN_KILLFOCUS) or 0 for a click.
bool on_server_command(Server& server, int id, int notification);

}  // namespace kwart
