// The job runner: takes one queue entry, joins a chained job into its plot order file, and
// starts the output (the plot command as a watched process, or the built-in output, which
// has finished when run_job returns). It leaves the current job (server.h) for the job
// completion and starts the process-watch timer.
//
// Chained jobs: an entry ending in "001" stands for the sub-pictures NAME.001 to NAME.100;
// they are joined in that order (gaps skipped) into NAME.0$$ and deleted from the spool
// directory once the whole job is joined. Staged copies of the sub-pictures never outlive
// their use.
//
// Every failure is shown to the operator through the prompter (message boxes owned by the
// main window); nothing is thrown.
#pragma once

#include <string>
#include <string_view>

#include "common/chained_job.h"
#include "common/spool_dir.h"
#include "server/server.h"

namespace kwart {

// Takes entry `index` of the queue list. True when the entry was taken: it stands in the
// current-job field and is no longer in the queue list, whether or not its output started
// (a failed output or start has been reported, leaves no current plot file and sets the
// current job's output_failed; an output the operator aborted sets the cancel request and
// switches plotting off). False, with the queue list unchanged, when there is no such
// entry, it is empty or a stop marker, the runner is busy, the command has no "%d" and no
// built-in device is set (plotting is then switched off everywhere), or a chained job
// cannot be joined: its plot order file cannot be created or a sub-picture cannot be
// staged (plotting then stops as after a failed plot, with the retry cycle). False as well
// when the file to output is no plain file of the spool directory (gone, a pipe, a
// directory): the next scan drops such an entry.
bool run_job(Server& server, int index);

// Copies spool file `name` into this server's private directory (made with mkdtemp under
// the temporary directory: TMP, else TEMP, else TMPDIR, else /tmp; removed at exit) under its
// base name, and opens the copy for reading; the copy's name is removed at once, so nothing
// is left behind and no other server can open it.
// `status` "old": the file must exist; "new": it must not; anything else: no condition.
// On `opened`, `fd_out` is the copy's descriptor, owned by the caller. `byte_stream` is kept
// for the callers' sake: files are always read as bytes here.
enum class TempCopyResult {
  refused = -1,  // the name is empty, or the status condition fails
  opened = 0,
  no_temp_dir = 1,  // the temporary directory is no directory
  copy_failed = 2,
  open_failed = 3,  // the copy cannot be opened
};
[[nodiscard]] TempCopyResult open_temp_copy(std::string_view name, std::string_view status,
                                            bool byte_stream, int& fd_out, const SpoolDir& dir);

// Clears the private directories that servers killed earlier left in the temporary
// directory (their process is gone), with any copy in them.
void remove_abandoned_temp_copies();

// Copies `source` to `target`, replacing an existing target. A relative name is a file of
// the spool directory (the source resolved without regard to case); an absolute name is used
// as it stands. The target appears whole or not at all. Gives 0, or 3 on any failure
// (empty or over-long names included).
[[nodiscard]] int file_copy(const SpoolDir& dir, std::string_view source, std::string_view target);
// Deletes a file of the spool directory. Gives 0, or 3 when it cannot be deleted.
int file_delete(const SpoolDir& dir, std::string_view name);

}  // namespace kwart
