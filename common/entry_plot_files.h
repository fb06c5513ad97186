// The plot files that make up the picture of a queue entry, in plot order: the entry's own
// file; for a chained entry NAME.001 its plot order file NAME.0$$ while that exists (the
// sub-pictures are being or have been joined into it), else the sub-pictures NAME.001 to
// NAME.100 that exist. A stop marker or "" has none. Every file is opened through the spool
// directory's own name checks, so nothing outside it is ever read.
//
// The identity of the opened files (device, inode, size, write time to the nanosecond, per
// file) is the key of a cached picture: a file rewritten under the same name gets a new key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/spool_dir.h"

namespace kwart {

[[nodiscard]] std::vector<std::string> entry_plot_files(const SpoolDir& dir,
                                                        std::string_view entry);

struct OpenedPlotFiles {
  std::vector<int> fds;  // open for reading, in plot order; the caller closes them
  std::string key;       // one line of identity per opened file
};
// Opens what entry_plot_files names; files that cannot be opened are left out.
[[nodiscard]] OpenedPlotFiles open_entry_plot_files(const SpoolDir& dir, std::string_view entry);

// Closes every descriptor of `files` and empties the list.
void close_plot_files(OpenedPlotFiles& files);

}  // namespace kwart
