// The server's side of the drawing estimate and of the job history.
//
// At a job's start the plot file is measured (measure_job); the job's estimate is then the
// learnt model's once it rests on five plots, else the statistics' byte estimate, else none
// ("?": no statistics yet). After a successful plot that the device-not-ready question did
// not hold up, learn_from_job adds the plot to the estimator and writes ESTIMATESAMPLES and
// ESTIMATEMODEL to kwart.ini at once. While the built-in output sends, the remaining time
// follows the bytes the device has taken. Every finished attempt leaves one history line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/job_history.h"
#include "server/server.h"

namespace kwart {

// Reads the estimator's state from kwart.ini (nothing learnt when the key is missing or
// not of its format).
void load_estimator(Server& server);

// Measures the job's plot file and notes who sent it and when it started.
void measure_job(Server& server, std::string_view file, std::string_view entry);

// The estimate for the job being started: the model's, the byte rate's, or none.
[[nodiscard]] std::optional<std::int32_t> job_estimate(Server& server, std::int64_t size_bytes);

// After a successful plot of `seconds`: adds the sample unless the device was asked about or
// the time is shorter than the serial line needs for the bytes.
void learn_from_job(Server& server, double seconds);

// The remaining seconds of the running job: from the bytes the built-in output has sent
// when it runs, else the estimate less the elapsed time.
[[nodiscard]] std::int32_t job_remaining_seconds(Server& server);

// The outcome of the attempt that ends now, as finish_job decides it.
struct AttemptEnd {
  PlotOutcome outcome = PlotOutcome::plotted;
  std::string error;
  double seconds = 0;
};
// Appends the history line of the attempt (a failure to write is one errors.log line).
void record_attempt(Server& server, std::string_view entry, const AttemptEnd& end);

}  // namespace kwart
