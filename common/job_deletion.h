// Deleting a job's files from the spool directory, as the server's delete command and the
// client's do it once their user has confirmed.
//
// A queue entry stands for its plot file, or, when it ends in "001", for the sub-pictures
// NAME.001 to NAME.100 of a chained job; beside them lies the job file (job_file_name).
// Names are resolved as SpoolDir does (case-insensitively, never a path or a link).
#pragma once

#include <string_view>

#include "common/spool_dir.h"

namespace kwart {

// Deletes the plot file, or for a chained entry its sub-pictures 001 to 100 and the plot order
// file NAME.0$$ they were joined into, then the job file. Missing files are no error and nothing is
// reported. A stop marker is no job: the caller does not pass one.
void delete_job_files(const SpoolDir& dir, std::string_view entry);

// Whether any file that delete_job_files would delete for `entry` is still there.
[[nodiscard]] bool any_job_file_exists(const SpoolDir& dir, std::string_view entry);

}  // namespace kwart
