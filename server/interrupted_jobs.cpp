#include "server/interrupted_jobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/chained_job.h"
#include "common/control_ids.h"
#include "common/dir_entries.h"
#include "common/job_file.h"
#include "common/text_utils.h"

namespace kwart {

namespace {

constexpr std::string_view order_suffix = ".0$$";

std::vector<std::string> plot_order_files(const SpoolDir& dir) {
  std::vector<std::string> names;
  for_each_dir_entry(dir.fd(), [&](const dirent& entry) {
    const std::string_view name(entry.d_name);
    if (name.size() > order_suffix.size() &&
        equal_fold_ascii(name.substr(name.size() - order_suffix.size()), order_suffix)) {
      names.emplace_back(name);
    }
    return true;
  });
  return names;
}

}  // namespace

int requeue_joined_chained_jobs(Server& s) {
  ListBox& queue = s.window().list(ctl::queue_list);
  int queued = 0;
  for (const std::string& order : plot_order_files(s.dir())) {
    const std::string entry = order.substr(0, order.size() - order_suffix.size()) + ".001";
    if (!is_safe_name(entry) || queue.find_exact(entry) != LB_ERR) continue;
    if (equal_fold_ascii(entry, s.window().text(ctl::current_job, 512))) continue;
    const std::optional<FileStat> joined = s.dir().stat(order);
    if (!joined || joined->is_directory || joined->size < 1) continue;
    if (!s.dir().exists(job_file_name(entry))) continue;
    bool sub_picture_left = false;
    for (int k = 1; k <= last_sub_picture && !sub_picture_left; ++k) {
      sub_picture_left = s.dir().exists(sub_picture_name(entry, k));
    }
    // With sub-pictures left the listing finds the job itself (or the join had not ended).
    if (sub_picture_left) continue;
    queue.insert(0, entry);
    s.state.queue_changed = true;
    ++queued;
  }
  return queued;
}

}  // namespace kwart
