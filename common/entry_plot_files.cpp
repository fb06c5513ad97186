#include "common/entry_plot_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/chained_job.h"
#include "common/content_file.h"

namespace kwart {

std::vector<std::string> entry_plot_files(const SpoolDir& dir, std::string_view entry) {
  if (entry.empty() || is_stop_marker(entry)) return {};
  if (!is_chained_entry(entry)) return {std::string(entry)};
  std::string order = plot_order_name(entry);
  if (dir.exists(order)) return {std::move(order)};
  std::vector<std::string> parts;
  for (int k = 1; k <= last_sub_picture; ++k) {
    std::string part = sub_picture_name(entry, k);
    if (dir.exists(part)) parts.push_back(std::move(part));
  }
  return parts;
}

OpenedPlotFiles open_entry_plot_files(const SpoolDir& dir, std::string_view entry) {
  OpenedPlotFiles opened;
  for (const std::string& name : entry_plot_files(dir, entry)) {
    UniqueFd fd = dir.open_read(name);
    struct stat facts {};
    if (!fd || ::fstat(fd.get(), &facts) != 0) continue;
    opened.fds.push_back(fd.release());
    for (const auto value :
         {static_cast<long long>(facts.st_dev), static_cast<long long>(facts.st_ino),
          static_cast<long long>(facts.st_size), static_cast<long long>(facts.st_mtim.tv_sec),
          static_cast<long long>(facts.st_mtim.tv_nsec)}) {
      opened.key += std::to_string(value) + ' ';
    }
    opened.key += '\n';
  }
  return opened;
}

void close_plot_files(OpenedPlotFiles& files) {
  for (const int fd : files.fds) ::close(fd);
  files.fds.clear();
}

}  // namespace kwart
