// Work over the entries of a long queue spread over a few threads: each thread takes one
// contiguous slice of the indices, so the system calls of the many small job and plot files
// run on several cores at once. Short queues are done on the calling thread (starting threads
// costs more than it saves there).
//
// The work must be safe to run on several threads at once for disjoint slices (each index
// writes only its own slot). When a thread cannot be started, the calling thread does the
// slices that have none; every index is still done exactly once. No exception leaves.
#pragma once

#include <cstddef>
#include <functional>

#include "common/job_file.h"

namespace kwart {

struct SliceThreads {
  std::size_t min_count = 256;  // below this many indices: no threads
  unsigned max_threads = 8;     // at most this many, and no more than the cores
};

// Runs `work(begin, end)` over slices that together cover [0, count) once each, and returns
// when all are done.
void run_in_slices(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work,
                   const SliceThreads& threads = {});

// run_in_slices with `threads`, as the job readers take it.
[[nodiscard]] SliceRunner slice_runner(const SliceThreads& threads = {});

}  // namespace kwart
