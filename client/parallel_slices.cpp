#include "client/parallel_slices.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace kwart {

void run_in_slices(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work,
                   const SliceThreads& threads) {
  if (count == 0) return;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t wanted = std::min<std::size_t>(std::min(cores, threads.max_threads), count);
  if (count < threads.min_count || wanted < 2) {
    work(0, count);
    return;
  }
  // Slice 0 is the calling thread's own; slices differ in size by at most one index.
  const auto slice_begin = [count, wanted](std::size_t k) { return count * k / wanted; };
  std::vector<std::thread> helpers;
  std::size_t started = 1;
  try {
    helpers.reserve(wanted - 1);
    for (; started < wanted; ++started) {
      helpers.emplace_back([&work, begin = slice_begin(started), end = slice_begin(started + 1)] {
        work(begin, end);
      });
    }
  } catch (const std::system_error&) {
    // Too many threads on the machine: the slices without one are done here.
  } catch (const std::bad_alloc&) {
  }
  work(slice_begin(0), slice_begin(1));
  for (std::size_t k = started; k < wanted; ++k) work(slice_begin(k), slice_begin(k + 1));
  for (std::thread& helper : helpers) helper.join();
}

SliceRunner slice_runner(const SliceThreads& threads) {
  return [threads](std::size_t count, const std::function<void(std::size_t, std::size_t)>& work) {
    run_in_slices(count, work, threads);
  };
}

}  // namespace kwart
