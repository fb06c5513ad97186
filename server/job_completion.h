// Completion of the current job: plot log line, success, cancel or failure, statistics.
//
// finish_job runs when the process-watch tick finds the plot process ended, and right after a
// job start that left no plot process running (built-in output, or a command that failed to
// start). A plot failed when "error.log" lies in the spool directory or when it lasted fewer
// than MINSECONDS whole seconds; a failed or cancelled job is put back at the head of the
// queue with its files. Success adds the plot to the statistics, which reach the settings
// file at once, and deletes the plot file and its job file. Every path ends with the buttons
// enabled, the current-job fields cleared, no plot process and no cancel request.
#pragma once

#include "server/server.h"

namespace kwart {

void finish_job(Server& server);

}  // namespace kwart
