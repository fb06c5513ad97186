// The commands of the server's window: the handlers behind its buttons, check boxes, the
// command field and the queue list. A handler that refuses (nothing selected, runner busy)
// gives false and changes nothing.
#pragma once

#include <string_view>

#include "common/spool_dir.h"
#include "server/server.h"

namespace kwart {

// WM_COMMAND of the server's window: `id` the control or command, `notification` the
// notification code (LBN_SELCHANGE, EN_KILLFOCUS) or 0 for a click.
bool on_server_command(Server& server, int id, int notification);

// Deletes the files of a queue entry: the plot file, or for a chained entry (ending in
// "001") its sub-pictures 001 to 100, then the job file. Missing files are no error.
void delete_job_files(const SpoolDir& dir, std::string_view entry);

}  // namespace kwart
