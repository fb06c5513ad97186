// The main windows' queue list and job fields, filled from the values of content.log and the
// job files: the mapping of those values onto controls, shared by server and client.
//
// Nothing here notifies the window: a display that changes the list leaves the details shown
// as they were.
#pragma once

#include <cstdint>
#include <optional>

#include "common/content_file.h"
#include "common/job_file.h"
#include "common/settings.h"
#include "common/spool_dir.h"
#include "common/window_model.h"

namespace kwart {

// Replaces the entries of `list` with what was read of content.log. The selection and the
// top index are kept by position; a file that was not read leaves the list empty, without
// selection.
void show_queue_entries(ListBox& list, const ContentEntries& content);

// The job data of the job being plotted: of the text of ctl::current_job (at most 255
// characters); none while the field is empty.
[[nodiscard]] std::optional<JobData> current_job_data(const Window& window, const SpoolDir& dir);

// Writes duration_text(seconds) into `control`.
void show_duration(Window& window, int control, std::int32_t seconds);

// Fills the detail fields for the selected queue entry (or empties them without selection).
// The creation time field keeps its text when the plot file is missing; in manager mode
// USER, SOURCE and the contents list are left as they are.
void show_job_details(Window& window, const SpoolDir& dir, const Settings& settings);
// Fills the total length and total time fields for the whole queue; empty for an empty queue.
// One listing of the directory and one job-file read per entry.
void show_queue_totals(Window& window, const SpoolDir& dir, const Settings& settings);
// The same figures, reading only the job files that are new or changed since the totals
// that filled `cache`; the cache then holds the job files of this queue.
void show_queue_totals(Window& window, const SpoolDir& dir, const Settings& settings,
                       JobTotalsCache& cache);
// The same with the plot and job files looked up in `listed`, a listing made just before.
void show_queue_totals(Window& window, const SpoolDir& dir, const Settings& settings,
                       JobTotalsCache& cache, const ListedFileLookup& listed);

}  // namespace kwart
