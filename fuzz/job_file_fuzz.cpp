// The job file reader and the displays built on it. Input: the job file's content; the plot
// file beside it holds the same bytes, so sizes vary too.
#include <cstring>

#include "common/control_ids.h"
#include "common/job_display.h"
#include "common/job_file.h"
#include "fuzz_spool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kwart;
  const std::string_view text = fuzz::as_text(data, size);
  const fuzz::FuzzSpool& spool = fuzz::FuzzSpool::instance();
  spool.write("A.job", text);
  spool.write("A.PLT", text);

  const JobData job = read_job_data(spool.dir(), "A.PLT");
  Settings settings;
  (void)time_estimate(settings, job.size, job.paper_length_m);
  (void)length_text(job.paper_length_m, 5);

  Window window;
  ListBox& list = window.list(ctl::queue_list);
  list.add("A.PLT");
  list.add("B.PLT");
  list.select(0);
  show_job_details(window, spool.dir(), settings);
  show_queue_totals(window, spool.dir(), settings);

  // Numbers as they come from a file: any 32-bit duration, any float length.
  if (size >= 8) {
    std::int32_t seconds = 0;
    float metres = 0.0f;
    std::memcpy(&seconds, data, sizeof seconds);
    std::memcpy(&metres, data + 4, sizeof metres);
    (void)duration_text(seconds);
    (void)length_text(metres, 5);
    (void)length_text(metres, 8);
    (void)time_estimate(settings, seconds, metres);
  }
  return 0;
}
