#include "common/job_deletion.h"

#include "common/chained_job.h"
#include "common/job_file.h"

namespace kwart {

void delete_job_files(const SpoolDir& dir, std::string_view entry) {
  if (is_chained_entry(entry)) {
    for (int k = 1; k <= last_sub_picture; ++k) dir.remove(sub_picture_name(entry, k));
    // The plot order file a failed or cancelled attempt joined them into.
    if (entry.size() >= 4) dir.remove(plot_order_name(entry));
  } else {
    dir.remove(entry);
  }
  // The job file as the job's data is read from it, so that no other file is ever taken
  // for it (an entry without an extension has its job file NAME.job).
  dir.remove(job_file_name(entry));
}

bool any_job_file_exists(const SpoolDir& dir, std::string_view entry) {
  if (is_chained_entry(entry)) {
    for (int k = 1; k <= last_sub_picture; ++k) {
      if (dir.exists(sub_picture_name(entry, k))) return true;
    }
    if (entry.size() >= 4 && dir.exists(plot_order_name(entry))) return true;
  } else if (dir.exists(entry)) {
    return true;
  }
  return dir.exists(job_file_name(entry));
}

}  // namespace kwart
