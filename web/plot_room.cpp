#include "web/plot_room.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "client/published_view.h"
#include "common/content_file.h"
#include "common/settings.h"
#include "common/status_file.h"
#include "common/text_utils.h"
#include "common/window_model.h"

namespace kwart {

namespace {

std::string directory_name(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Today's lines are at the end: a long log is read from its last megabyte only.
constexpr off_t log_tail_bytes = 1 << 20;

}  // namespace

std::optional<std::vector<PlotRoom>> name_plot_rooms(const std::vector<std::string>& paths,
                                                     std::string& problem) {
  std::vector<PlotRoom> rooms;
  for (const std::string& path : paths) {
    const std::optional<SpoolDir> dir = SpoolDir::open(path);
    if (!dir) {
      problem = path + ": not a directory that can be opened";
      return std::nullopt;
    }
    std::string name = read_server_name(*dir);
    if (name.empty()) name = directory_name(dir->path());
    std::string unique = name;
    for (int n = 2; std::any_of(rooms.begin(), rooms.end(),
                                [&](const PlotRoom& room) { return room.name == unique; });
         ++n) {
      unique = name + " (" + std::to_string(n) + ")";
    }
    rooms.push_back(PlotRoom{unique, dir->path()});
  }
  return rooms;
}

std::optional<std::string> current_entry(const SpoolDir& dir, std::string_view wanted,
                                         bool jobs_only) {
  if (!is_safe_name(wanted) && !is_stop_marker(wanted)) return std::nullopt;
  const ListBox list = published_list(dir);
  const int index = list.find_exact(wanted);
  if (index == LB_ERR) return std::nullopt;
  std::string entry = *list.text(index);
  if (is_stop_marker(entry)) {
    if (jobs_only) return std::nullopt;
    return entry;
  }
  // The name came from a file the server writes; still, nothing unsafe leaves here.
  if (!is_safe_name(entry)) return std::nullopt;
  return entry;
}

PaperToday paper_of_day(std::string_view log_text, std::string_view date) {
  PaperToday today;
  for (const std::string_view line : split_lines(log_text)) {
    if (!line.starts_with(date) || line.size() < 20 || line.substr(16, 4) != " -> ") continue;
    ++today.plots;
    const std::size_t at = line.rfind(", Lpap=");
    if (at == std::string_view::npos) continue;
    const std::string figure(line.substr(at + 7, 12));
    char* stop = nullptr;
    const double metres = std::strtod(figure.c_str(), &stop);
    if (stop != figure.c_str() && *stop == 'm' && metres >= 0.0) today.paper_m += metres;
  }
  return today;
}

PaperToday paper_today(const SpoolDir& dir, std::int64_t now_seconds) {
  const UniqueFd fd = dir.open_read("kwart.log");
  if (!fd) return {};
  struct stat facts {};
  std::string text;
  if (::fstat(fd.get(), &facts) == 0) {
    const off_t start = std::max<off_t>(0, facts.st_size - log_tail_bytes);
    text.resize(static_cast<std::size_t>(facts.st_size - start));
    const ssize_t got = ::pread(fd.get(), text.data(), text.size(), start);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // A cut first line is not counted.
    if (start > 0)
      text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
  }
  const std::time_t now = static_cast<std::time_t>(now_seconds);
  std::tm local{};
  localtime_r(&now, &local);
  char date[40];
  std::snprintf(date, sizeof date, "%02d-%02d-%04d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900);
  return paper_of_day(text, date);
}

std::string change_tag(const SpoolDir& dir) {
  std::string tag;
  for (const char* name : {"status.log", "content.log", "status.ini", "kwart.ini", "kwart.log"}) {
    const auto facts = dir.lstat_exact(name);
    if (!facts) {
      tag += "-.";
      continue;
    }
    tag += std::to_string(facts->st_mtim.tv_sec) + ":" + std::to_string(facts->st_mtim.tv_nsec) +
           ":" + std::to_string(facts->st_size) + ".";
  }
  return tag;
}

}  // namespace kwart
