// The plot rooms kwartweb shows: one spool directory per plotter, each under its name, read
// anew at every request (the directory is opened again each time, so one that goes away or
// is replaced shows as it now is, and nothing is shared between requests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/spool_dir.h"

namespace kwart {

struct PlotRoom {
  std::string name;  // NAME of kwart.ini, else the directory's own name; unique on the page
  std::string path;
};

// The rooms for the directories given, named; duplicate names get " (2)" and so on.
// nullopt (with `problem` set) when a directory cannot be opened.
[[nodiscard]] std::optional<std::vector<PlotRoom>> name_plot_rooms(
    const std::vector<std::string>& paths, std::string& problem);

// The current queue entry that `wanted` names (matched as kwartctl matches it, without
// regard to case), or nullopt for a name that is unsafe or no current job of the queue.
// Stop markers are no pictures: they are not found either when `jobs_only`.
[[nodiscard]] std::optional<std::string> current_entry(const SpoolDir& dir, std::string_view wanted,
                                                       bool jobs_only);

// The plots of the local day `date` ("dd-mm-yyyy") in kwart.log: how many, and the paper
// they took in metres (from the Lpap figure of lines written with the analysis on).
struct PaperToday {
  int plots = 0;
  double paper_m = 0.0;
};
[[nodiscard]] PaperToday paper_of_day(std::string_view log_text, std::string_view date);
[[nodiscard]] PaperToday paper_today(const SpoolDir& dir, std::int64_t now_seconds);

// A short text that changes whenever a file the page shows changes (status.log, content.log,
// status.ini, kwart.ini, kwart.log): modification times to the nanosecond and sizes.
[[nodiscard]] std::string change_tag(const SpoolDir& dir);

}  // namespace kwart
