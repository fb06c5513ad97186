#include "common/job_deletion.h"

#include <cstdio>
#include <string>

#include "common/job_file.h"

namespace kwart {

void delete_job_files(const SpoolDir& dir, std::string_view entry) {
  if (entry.ends_with("001")) {
    const std::string_view stem = entry.substr(0, entry.size() - 3);
    for (int k = 1; k <= 100; ++k) {
      char digits[8];
      std::snprintf(digits, sizeof digits, "%03d", k);
      dir.remove(std::string(stem) + digits);
    }
    // The plot order file a failed or cancelled attempt joined them into.
    if (entry.size() >= 4) dir.remove(std::string(entry.substr(0, entry.size() - 4)) + ".0$$");
  } else {
    dir.remove(entry);
  }
  // The job file as the job's data is read from it, so that no other file is ever taken
  // for it (an entry without an extension has its job file NAME.job).
  dir.remove(job_file_name(entry));
}

}  // namespace kwart
