// Completion of the current job: plot log line, success, cancel or failure, statistics.
//
// finish_job runs when the process-watch tick finds the plot process ended, and right after a
// job start that left no plot process running (built-in output, or a command that failed to
// start). A plot failed when "error.log" lies in the spool directory, when it lasted fewer
// than MINSECONDS whole seconds, or when its output did not do its work (current job's
// output_failed: a command that could not start or ended with a non-zero status or by a
// signal other than the operator's cancel, a built-in output that failed); a failed or
// cancelled job is put back at the head of the queue with its files. Success adds the plot
// to the statistics, which reach the settings file at once, and deletes the plot file and
// its job file, but only while the plot file is still the file that was sent: one that
// changed meanwhile is kept (errors.log says so). A plotted file that cannot be deleted is
// kept out of the queue while it stays as it was, and plotting is switched off with one
// notice. Every path ends with the buttons enabled, the current-job fields cleared, no plot
// process and no cancel request.
#pragma once

#include <string_view>

#include "server/server.h"

namespace kwart {

void finish_job(Server& server);

// Plotting switched off everywhere: in memory, check box 1005 and ACTIVE in the settings file.
void switch_plotting_off(Server& server);
// What a failure leaves, also when no job could be taken (its join failed): plotting off,
// the error state 1 and the retry timer, started when it does not run (a running timer
// keeps its count, so repeated failures of one job count against the same limit).
void stop_after_failure(Server& server);
// An output the operator aborted ends as "Plot abbrechen" does: plotting off, no retry, and
// the cancel request set, so that the completion puts the job back at the head untouched.
void cancel_after_abort(Server& server);

// Whether `name` is a plotted file that could not be deleted and is still as it was then.
// Records of files that are gone or changed are dropped here.
[[nodiscard]] bool kept_out_of_queue(Server& server, std::string_view name);

}  // namespace kwart
