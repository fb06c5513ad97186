// The estimate of a queued plot file: the learnt model, the statistics or "?", and the cache
// that keeps the totals from interpreting every file at every tick.
#include "common/plot_estimate.h"

#include <gtest/gtest.h>

#include <string>

#include "common/ini_file.h"
#include "common/job_file.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

// 100 mm drawn and 100 mm back with the pen up.
constexpr std::string_view line_plot = "IN;SP1;PU0,0;PD4000,0;PU0,0;";

TEST(DrawingCache, MeasuresAFileOnceUntilItChanges) {
  test::TempDir tmp;
  const SpoolDir dir = tmp.spool();
  tmp.write("A.PLT", line_plot);
  tmp.set_mtime_epoch("A.PLT", 1700000000);
  DrawingCache cache;
  for (int tick = 0; tick < 3; ++tick) {
    const std::optional<MeasuredDrawing> d = cache.get(dir, "A.PLT");
    ASSERT_TRUE(d.has_value());
    EXPECT_NEAR(d->features.pen_down_m, 0.1, 1e-9);
    EXPECT_NEAR(d->features.pen_up_m, 0.1, 1e-9);
    EXPECT_EQ(d->features.segments, 1);
  }
  EXPECT_EQ(cache.measurements(), 1u);
  tmp.write("A.PLT", "IN;SP1;PU0,0;PD8000,0;PU0,0;");  // same size, new time
  tmp.set_mtime_epoch("A.PLT", 1700000100);
  EXPECT_NEAR(cache.get(dir, "A.PLT")->features.pen_down_m, 0.2, 1e-9);
  EXPECT_EQ(cache.measurements(), 2u);
  EXPECT_FALSE(cache.get(dir, "MISSING.PLT").has_value());
  EXPECT_EQ(cache.size(), 1u);
}

TEST(EntryEstimate, ModelThenStatisticsThenNothing) {
  test::TempDir tmp;
  const SpoolDir dir = tmp.spool();
  tmp.write("A.PLT", line_plot);
  Settings settings;
  DrawingCache cache;
  const auto size = static_cast<std::int64_t>(line_plot.size());

  // Nothing known: "?".
  EXPECT_FALSE(
      entry_estimate(dir, settings, read_estimate_basis(dir, settings), cache, "A.PLT", size, 0.1f)
          .has_value());
  EXPECT_FALSE(has_plot_statistics(dir));

  // Statistics: their estimate.
  tmp.write("kwart.ini", "[KWART]\nPLOTBYTES=10\nPLOTSECONDS=1\n");
  settings.plot_bytes = 10;
  EXPECT_TRUE(has_plot_statistics(dir));
  EXPECT_EQ(
      entry_estimate(dir, settings, read_estimate_basis(dir, settings), cache, "A.PLT", size, 0.1f),
      time_estimate(settings, size, 0.1f));

  // A model: 20 s and 100 s per metre drawn.
  DrawingModel model;
  model.coefficients = {20, 100, 0, 0, 0, 0, 0};
  model.samples = kMinDrawingSamples;
  ASSERT_TRUE(ini_write_string(dir, "kwart.ini", "KWART", estimate_model_key, model_text(model)));
  const EstimateBasis basis = read_estimate_basis(dir, settings);
  ASSERT_TRUE(basis.model.has_value());
  EXPECT_EQ(entry_estimate(dir, settings, basis, cache, "A.PLT", size, 0.1f), 30);
  // A file that cannot be measured falls back on the statistics.
  EXPECT_EQ(entry_estimate(dir, settings, basis, cache, "GONE.PLT", -1, 0.1f),
            time_estimate(settings, -1, 0.1f));

  // A model on too few plots is none.
  model.samples = kMinDrawingSamples - 1;
  ASSERT_TRUE(ini_write_string(dir, "kwart.ini", "KWART", estimate_model_key, model_text(model)));
  EXPECT_FALSE(read_drawing_model(dir).has_value());
}

TEST(EntryEstimate, AFullEstimatorFitsItsKeyAndReadsBackWhole) {
  test::TempDir tmp;
  const SpoolDir dir = tmp.spool();
  DrawingEstimator estimator;
  for (std::size_t k = 0; k < kMaxDrawingSamples + 5; ++k) {
    const double down = 1.0 / 3.0 + static_cast<double>(k) * 1.2345678901;
    PlotSample sample{
        DrawingFeatures{down, down / 7.0, static_cast<double>(k % 4), 1,
                        1000.0 + static_cast<double>(k), 12345.0 + static_cast<double>(k)},
        30.0 + 60.123456789 * down, 0};
    ASSERT_TRUE(estimator.add(sample));
  }
  const std::string text = estimator.to_text();
  ASSERT_LT(text.size(), estimate_text_max);
  ASSERT_TRUE(ini_write_string(dir, "kwart.ini", "KWART", estimate_samples_key, text));
  EXPECT_EQ(ini_read_string(dir, "kwart.ini", "KWART", estimate_samples_key, "", estimate_text_max),
            text);
}

}  // namespace
}  // namespace kwart
