#include "common/drawing_estimate.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

namespace kwart {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

// A plotter that takes 20 s to start, 150 s per metre drawn, 60 s per metre travelled,
// 8 s per pen change, 30 s per frame, 0.05 s to lower and lift the pen, 0.01 s per vector.
constexpr std::array<double, kDrawingTerms> truth = {20, 150, 60, 8, 30, 0.05, 0.01};

double true_seconds(const DrawingFeatures& d) {
  return truth[0] + truth[1] * d.pen_down_m + truth[2] * d.pen_up_m + truth[3] * d.pen_changes +
         truth[4] * d.frames + truth[5] * d.runs + truth[6] * d.segments;
}

// Drawings unlike each other in every term.
constexpr std::array<DrawingFeatures, 20> drawings = {{
    {1.0, 0.5, 0, 1, 10, 200},    {5.2, 1.1, 2, 1, 300, 900},    {12.0, 3.0, 5, 2, 40, 5000},
    {0.4, 0.9, 1, 1, 800, 1600},  {30.0, 4.0, 3, 3, 120, 2400},  {7.5, 7.5, 7, 1, 60, 300},
    {2.2, 0.1, 0, 2, 5, 20000},   {18.0, 9.0, 1, 1, 1500, 3000}, {0.0, 0.0, 0, 1, 0, 0},
    {9.9, 2.5, 4, 4, 220, 700},   {55.0, 20.0, 6, 1, 90, 12000}, {3.3, 6.6, 2, 1, 2000, 4100},
    {14.0, 1.5, 3, 2, 700, 2200}, {0.8, 2.4, 0, 1, 30, 100},     {21.0, 11.0, 8, 1, 1000, 9000},
    {4.4, 0.3, 1, 3, 15, 450},    {40.0, 5.5, 2, 2, 350, 15000}, {6.1, 3.9, 5, 1, 2600, 5200},
    {1.7, 0.7, 1, 5, 80, 800},    {25.0, 14.0, 4, 1, 450, 1300},
}};

std::vector<PlotSample> exact_samples() {
  std::vector<PlotSample> samples;
  for (const auto& d : drawings) samples.push_back({d, true_seconds(d), 0});
  return samples;
}

void expect_truth(const DrawingModel& model, double tolerance, std::string_view what) {
  for (std::size_t j = 0; j < truth.size(); ++j) {
    EXPECT_NEAR(model.coefficients[j], truth[j], tolerance * truth[j]) << what << ", c" << j;
  }
}

TEST(DrawingEstimateFit, RecoversTheCoefficientsOfExactSamples) {
  const auto samples = exact_samples();
  const DrawingModel model = fit_drawing_model(samples);
  EXPECT_TRUE(model.usable());
  EXPECT_EQ(model.samples, samples.size());
  expect_truth(model, 1e-5, "exact samples");
}

TEST(DrawingEstimateFit, OutliersDoNotMoveTheFit) {
  struct Row {
    std::string_view name;
    std::array<double, 3> factor;  // seconds of three extra plots of drawings 1, 4 and 6
  };
  static constexpr std::array rows = {
      Row{"held by a question for ten times the plot", {10, 11, 9}},
      Row{"three plots that took three times as long", {3, 3, 3}},
      Row{"a plot cut short and two held", {0.2, 5, 8}},
  };
  for (const auto& row : rows) {
    auto samples = exact_samples();
    const std::array<std::size_t, 3> which = {1, 4, 6};
    for (std::size_t k = 0; k < which.size(); ++k) {
      const auto& d = drawings[which[k]];
      samples.push_back({d, true_seconds(d) * row.factor[k], 0});
    }
    const DrawingModel model = fit_drawing_model(samples);
    expect_truth(model, 1e-3, row.name);
    EXPECT_EQ(model.samples, drawings.size()) << row.name << ": the outliers are dropped";
  }
}

TEST(DrawingEstimateFit, NoisySamplesGiveEstimatesWithinTheNoise) {
  auto samples = exact_samples();
  // Deterministic noise of up to 4 %.
  constexpr std::array<double, 20> noise = {0.03, -0.02, 0.04,  -0.04, 0.01,  0.0,  -0.03,
                                            0.02, 0.04,  -0.01, 0.0,   -0.02, 0.01, -0.03,
                                            0.02, -0.01, 0.03,  -0.04, 0.0,   0.04};
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i].seconds *= 1 + noise[i];
  const DrawingModel model = fit_drawing_model(samples);
  for (const auto& d : drawings) {
    EXPECT_NEAR(estimate_seconds(model, d, 0) / true_seconds(d), 1.0, 0.05)
        << "drawing of " << d.pen_down_m << " m";
  }
}

TEST(DrawingEstimateFit, CoefficientsStayNonNegative) {
  // Pen-up travel that goes with shorter plots would get a negative rate from plain least
  // squares.
  std::vector<PlotSample> samples;
  for (int i = 0; i < 8; ++i) {
    const double down = 1.0 + i;
    const double up = 8.0 - i;
    samples.push_back({{down, up, 0, 1, 0, 0}, 100 * down - 3 * up + 10, 0});
  }
  const DrawingModel model = fit_drawing_model(samples);
  ASSERT_TRUE(model.usable());
  for (std::size_t j = 0; j < kDrawingTerms; ++j) EXPECT_GE(model.coefficients[j], 0.0) << "c" << j;
  EXPECT_EQ(model.coefficients[2], 0.0);
}

TEST(DrawingEstimateFit, AlikeOrEmptyDrawingsGiveTheirOwnTime) {
  struct Row {
    std::string_view name;
    DrawingFeatures drawing;
  };
  static constexpr std::array rows = {
      Row{"the same drawing every time", {4, 2, 3, 1, 50, 400}},
      Row{"drawings of zero length", {0, 0, 0, 0, 0, 0}},
      Row{"no frames and no pens", {2, 1, 0, 0, 7, 70}},
  };
  for (const auto& row : rows) {
    const std::vector<PlotSample> samples(6, PlotSample{row.drawing, 240, 0});
    const DrawingModel model = fit_drawing_model(samples);
    ASSERT_TRUE(model.usable()) << row.name;
    for (double c : model.coefficients) {
      EXPECT_TRUE(std::isfinite(c) && c >= 0) << row.name;
    }
    EXPECT_NEAR(estimate_seconds(model, row.drawing, 0), 240, 1e-3) << row.name;
    EXPECT_TRUE(std::isfinite(estimate_seconds(model, {100, 100, 100, 100, 100, 100}, 0)))
        << row.name;
  }
}

TEST(DrawingEstimateFit, PlotsHeldByTheLineTeachNothingAboutTheMechanics) {
  auto samples = exact_samples();
  // Plots written so verbosely that the line took longer than the drawing.
  for (const auto& d : drawings) {
    const double line = true_seconds(d) * 4;
    samples.push_back({d, line * 1.01, line});
  }
  const DrawingModel model = fit_drawing_model(samples);
  expect_truth(model, 1e-5, "line-bound plots left out");
  EXPECT_DOUBLE_EQ(estimate_seconds(model, drawings[0], 1000.0), 1000.0) << "the line's floor";
  EXPECT_NEAR(estimate_seconds(model, drawings[0], 1.0), true_seconds(drawings[0]), 1e-3);
}

TEST(DrawingEstimateFit, LineSecondsCountEveryBitOfACharacter) {
  EXPECT_DOUBLE_EQ(line_seconds(9600, 9600), 10.0) << "8N1";
  EXPECT_DOUBLE_EQ(line_seconds(9600, 9600, 7, true, 2), 11.0) << "7E2";
  EXPECT_DOUBLE_EQ(line_seconds(100, 0), 0.0);
}

// --- The estimator and its stored state ------------------------------------------------

TEST(DrawingEstimator, NeedsFivePlotsBeforeItEstimates) {
  DrawingEstimator estimator;
  const auto samples = exact_samples();
  for (std::size_t i = 0; i < kMinDrawingSamples; ++i) {
    EXPECT_FALSE(estimator.estimate(drawings[0], 0).has_value()) << "after " << i << " plots";
    EXPECT_TRUE(estimator.add(samples[i]));
  }
  ASSERT_TRUE(estimator.estimate(drawings[0], 0).has_value());
}

TEST(DrawingEstimator, RefusesSamplesThatAreNotNumbersOrNegative) {
  struct Row {
    std::string_view name;
    PlotSample sample;
  };
  static constexpr std::array rows = {
      Row{"no time", {{1, 1, 1, 1}, 0, 0}},
      Row{"negative time", {{1, 1, 1, 1}, -5, 0}},
      Row{"NaN time", {{1, 1, 1, 1}, not_a_number, 0}},
      Row{"infinite time", {{1, 1, 1, 1}, infinity, 0}},
      Row{"NaN length", {{not_a_number, 1, 1, 1}, 10, 0}},
      Row{"infinite pen-up length", {{1, infinity, 1, 1}, 10, 0}},
      Row{"negative pen changes", {{1, 1, -1, 1}, 10, 0}},
      Row{"NaN frames", {{1, 1, 1, not_a_number}, 10, 0}},
      Row{"NaN line time", {{1, 1, 1, 1}, 10, not_a_number}},
      Row{"negative runs", {{1, 1, 1, 1, -1, 0}, 10, 0}},
      Row{"infinite segments", {{1, 1, 1, 1, 1, infinity}, 10, 0}},
  };
  for (const auto& row : rows) {
    DrawingEstimator estimator;
    for (const auto& s : exact_samples()) ASSERT_TRUE(estimator.add(s));
    const DrawingModel before = estimator.model();
    EXPECT_FALSE(estimator.add(row.sample)) << row.name;
    EXPECT_EQ(estimator.samples().size(), drawings.size()) << row.name;
    EXPECT_EQ(estimator.model().coefficients, before.coefficients) << row.name;
  }
}

TEST(DrawingEstimator, KeepsTheLatestFortyPlots) {
  DrawingEstimator estimator;
  for (int i = 0; i < 45; ++i) {
    const auto& d = drawings[static_cast<std::size_t>(i) % drawings.size()];
    // The first five plots come from a slower plotter; they fall out of the window.
    const double slow = i < 5 ? 2.0 : 1.0;
    ASSERT_TRUE(estimator.add({d, true_seconds(d) * slow, 0}));
  }
  EXPECT_EQ(estimator.samples().size(), kMaxDrawingSamples);
  expect_truth(estimator.model(), 1e-5, "after the window moved on");
}

TEST(DrawingEstimator, StateSurvivesItsText) {
  DrawingEstimator estimator;
  for (const auto& s : exact_samples()) ASSERT_TRUE(estimator.add(s));
  ASSERT_TRUE(estimator.add({{2, 1, 0, 1, 3, 30}, 1e6, 12.5}));
  const auto restored = DrawingEstimator::from_text(estimator.to_text());
  ASSERT_TRUE(restored.has_value());
  ASSERT_EQ(restored->samples().size(), estimator.samples().size());
  for (std::size_t i = 0; i < estimator.samples().size(); ++i) {
    EXPECT_EQ(restored->samples()[i].seconds, estimator.samples()[i].seconds) << i;
    EXPECT_EQ(restored->samples()[i].line_seconds, estimator.samples()[i].line_seconds) << i;
    EXPECT_EQ(restored->samples()[i].drawing.pen_up_m, estimator.samples()[i].drawing.pen_up_m);
  }
  EXPECT_EQ(restored->model().coefficients, estimator.model().coefficients);

  const auto model = parse_model_text(model_text(estimator.model()));
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ(model->coefficients, estimator.model().coefficients);
  EXPECT_EQ(model->samples, estimator.model().samples);
}

TEST(DrawingEstimator, ReadsOnlyItsOwnText) {
  struct Row {
    std::string_view name;
    std::string_view text;
    bool accepted;
    std::size_t samples;
  };
  static constexpr std::array rows = {
      Row{"empty: nothing learnt yet", "", true, 0},
      Row{"version alone", "1", true, 0},
      Row{"one sample", "1;100,0,1,0.5,2,1,4,40", true, 1},
      Row{"another version", "2;100,0,1,0.5,2,1,4,40", false, 0},
      Row{"a sample too short is skipped", "1;100,0,1;50,0,1,1,1,1,1,1", true, 1},
      Row{"text in a number is skipped", "1;1e2,0,x,1,1,1,1,1;50,0,1,1,1,1,1,1", true, 1},
      Row{"NaN and negative samples are skipped", "1;nan,0,1,1,1,1,1,1;-5,0,1,1,1,1,1,1", true, 0},
      Row{"infinity is skipped", "1;inf,0,1,1,1,1,1,1;50,0,1,1,1,1,1,1", true, 1},
      Row{"no version", "100,0,1,0.5,2,1,4,40", false, 0},
  };
  for (const auto& row : rows) {
    const auto estimator = DrawingEstimator::from_text(row.text);
    EXPECT_EQ(estimator.has_value(), row.accepted) << row.name;
    if (estimator) {
      EXPECT_EQ(estimator->samples().size(), row.samples) << row.name;
    }
  }
  EXPECT_FALSE(parse_model_text("1;1,2,3;5").has_value());
  EXPECT_FALSE(parse_model_text("1;1,2,3,4,5,6,-7;5").has_value());
  EXPECT_FALSE(parse_model_text("1;1,2,3,4,5,6,nan;5").has_value());
}

}  // namespace
}  // namespace kwart
