// The entries of a directory, read afresh on each call in the order the file system gives
// them ("." and ".." included): the one place that opens a second stream on a directory
// descriptor that stays open for other uses.
#pragma once

#include <dirent.h>

#include <functional>

namespace kwart {

// Calls `visit` for each entry of the directory open at `dir_fd` until it returns false.
// False when the directory cannot be read.
bool for_each_dir_entry(int dir_fd, const std::function<bool(const dirent&)>& visit);

}  // namespace kwart
