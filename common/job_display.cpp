#include "common/job_display.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "common/control_ids.h"
#include "common/plot_estimate.h"

namespace kwart {
namespace {

// The current-job field is read with a buffer of this size: at most 255 characters.
constexpr std::size_t current_job_area = 256;

void set_length(Window& window, int control, float metres) {
  window.set_text(control, metres > 0.0f ? length_text(metres, 5) : std::string());
}

}  // namespace

void show_queue_entries(ListBox& list, const ContentEntries& content) {
  const int selection = list.selection();
  const int top = list.top_index();
  list.reset();
  if (content.read != ContentRead::read) return;
  for (const std::string& entry : content.entries) {
    if (list.add(entry) == LB_ERR) break;
  }
  list.select(selection);
  list.set_top_index(top);
}

std::optional<JobData> current_job_data(const Window& window, const SpoolDir& dir) {
  const std::string entry = window.text(ctl::current_job, current_job_area);
  if (entry.empty()) return std::nullopt;
  return read_job_data(dir, entry);
}

void show_duration(Window& window, int control, std::int32_t seconds) {
  window.set_text(control, duration_text(seconds));
}

void show_job_details(Window& window, const SpoolDir& dir, const Settings& settings) {
  ListBox& queue = window.list(ctl::queue_list);
  std::optional<std::string> entry = queue.text(queue.selection());
  if (!entry) {
    for (int id : {ctl::created_at, ctl::created_by, ctl::source, ctl::job_length, ctl::job_time,
                   ctl::scale, ctl::bundle}) {
      window.set_text(id, "");
    }
    window.list(ctl::chain_list).reset();
    return;
  }

  const JobDetails job = read_job_details(dir, *entry);
  const JobData& data = job.data;
  window.set_text(ctl::scale, data.scale);
  window.set_text(ctl::bundle,
                  data.first_bundle >= 1 ? std::to_string(data.first_bundle) : std::string());
  set_length(window, ctl::job_length, data.paper_length_m);
  // The learnt model's estimate where there is one; "?" while nothing has been learnt.
  const std::optional<std::int32_t> estimate =
      entry_estimate(dir, settings, read_estimate_basis(dir, settings), window_drawing_cache(),
                     *entry, data.size, data.paper_length_m);
  if (estimate) {
    show_duration(window, ctl::job_time, *estimate);
  } else {
    window.set_text(ctl::job_time, "?");
  }

  if (job.created) {
    std::string date, time;
    datetime_text(*job.created, date, time);
    window.set_text(ctl::created_at, date + " " + time);
  }

  if (settings.manager_mode) return;

  window.set_text(ctl::created_by, data.user);
  window.set_text(ctl::source, data.source);
  ListBox& chain = window.list(ctl::chain_list);
  chain.reset();
  for (const std::string& line : job.contents) chain.add(line);
}

void show_queue_totals(Window& window, const SpoolDir& dir, const Settings& settings) {
  JobTotalsCache fresh;
  show_queue_totals(window, dir, settings, fresh);
}

namespace {

// False (and the fields emptied) for an empty queue.
bool queue_to_total(Window& window, JobTotalsCache& cache) {
  const ListBox* queue = window.find_list(ctl::queue_list);
  if (queue && queue->count() > 0) return true;
  window.set_text(ctl::total_length, "");
  window.set_text(ctl::total_time, "");
  cache.by_job_file.clear();
  return false;
}

void show_totals(Window& window, const SpoolDir& dir, const Settings& settings,
                 std::span<const QueuedJobFigures> jobs) {
  const EstimateBasis basis = read_estimate_basis(dir, settings);
  std::int64_t model_seconds = 0;
  std::int64_t bytes = 0;
  // Summed in double, in queue order: a single-precision sum of thousands of lengths drifts
  // visibly.
  double metres = 0.0;
  for (const QueuedJobFigures& job : jobs) {
    if (job.size >= 0) bytes += job.size;
    if (job.paper_length_m >= 0.0f) metres += job.paper_length_m;
    if (basis.model) {
      model_seconds += entry_estimate(dir, settings, basis, window_drawing_cache(), job.plot_name,
                                      job.size, job.paper_length_m)
                           .value_or(0);
    }
  }
  const float total_m = static_cast<float>(metres);
  window.set_text(ctl::total_length, length_text(total_m, 6));
  // A queue of stop markers alone takes no time, known or not.
  if (basis.model) {
    show_duration(window, ctl::total_time,
                  static_cast<std::int32_t>(std::min<std::int64_t>(model_seconds, INT32_MAX)));
  } else if (basis.statistics || jobs.empty()) {
    show_duration(window, ctl::total_time, time_estimate(settings, bytes, total_m));
  } else {
    window.set_text(ctl::total_time, "?");
  }
}

}  // namespace

void show_queue_totals(Window& window, const SpoolDir& dir, const Settings& settings,
                       JobTotalsCache& cache) {
  if (!queue_to_total(window, cache)) return;
  show_totals(window, dir, settings,
              read_queue_figures(dir, window.list(ctl::queue_list).items(), cache));
}

void show_queue_totals(Window& window, const SpoolDir& dir, const Settings& settings,
                       JobTotalsCache& cache, const ListedFileLookup& listed) {
  if (!queue_to_total(window, cache)) return;
  show_totals(window, dir, settings,
              read_queue_figures(dir, window.list(ctl::queue_list).items(), cache, listed));
}

}  // namespace kwart
