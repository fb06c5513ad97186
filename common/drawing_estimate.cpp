#include "common/drawing_estimate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace kwart {

namespace {

constexpr std::size_t kTerms = kDrawingTerms;
// A plot within this factor of its line time was held by the line, not by the mechanics.
constexpr double kLineBound = 1.05;
constexpr double kHuber = 1.345;
constexpr double kMadToSigma = 1.4826;
// Relative error below which two fits count as the same; keeps the scale of an exact fit
// from collapsing to zero.
constexpr double kScaleFloor = 1e-4;
constexpr double kRejectSigmas = 3.0;
// Makes the fit unique when the samples cannot tell the terms apart (all plots alike):
// the time is then shared out among the terms in proportion to their size.
constexpr double kRidge = 1e-9;
constexpr int kMaxIterations = 50;

using Row = std::array<double, kTerms>;

Row terms(const DrawingFeatures& d) {
  return {1.0, d.pen_down_m, d.pen_up_m, d.pen_changes, d.frames, d.runs, d.segments};
}

bool finite_non_negative(double v) {
  return std::isfinite(v) && v >= 0;
}

// Solves the n x n system in place by Gaussian elimination with partial pivoting; false
// when it is singular.
bool solve(std::array<std::array<double, kTerms>, kTerms>& a, std::array<double, kTerms>& b,
           std::size_t n) {
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < n; ++r) {
      if (std::abs(a[r][col]) > std::abs(a[pivot][col])) pivot = r;
    }
    if (std::abs(a[pivot][col]) < 1e-300) return false;
    std::swap(a[pivot], a[col]);
    std::swap(b[pivot], b[col]);
    for (std::size_t r = col + 1; r < n; ++r) {
      const double f = a[r][col] / a[col][col];
      for (std::size_t k = col; k < n; ++k) a[r][k] -= f * a[col][k];
      b[r] -= f * b[col];
    }
  }
  for (std::size_t i = n; i-- > 0;) {
    double s = b[i];
    for (std::size_t k = i + 1; k < n; ++k) s -= a[i][k] * b[k];
    b[i] = s / a[i][i];
  }
  return true;
}

// Weighted non-negative least squares of rows * c = 1 with a tiny ridge, over the columns
// in `present`. Seven terms make 128 subsets: each is solved and the best one with no
// negative coefficient wins, which is the exact non-negative solution.
Row nnls(const std::vector<Row>& rows, const std::vector<double>& weights,
         const std::array<bool, kTerms>& present) {
  std::array<std::array<double, kTerms>, kTerms> gram{};
  Row rhs{};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < kTerms; ++j) {
      rhs[j] += weights[i] * rows[i][j];
      for (std::size_t k = 0; k < kTerms; ++k) gram[j][k] += weights[i] * rows[i][j] * rows[i][k];
    }
  }
  double weight_sum = 0;
  for (double w : weights) weight_sum += w;

  Row best{};
  double best_objective = weight_sum;  // all coefficients 0: every residual is -1
  for (unsigned mask = 1; mask < (1u << kTerms); ++mask) {
    std::array<std::size_t, kTerms> index{};
    std::size_t n = 0;
    bool allowed = true;
    for (std::size_t j = 0; j < kTerms; ++j) {
      if ((mask & (1u << j)) == 0) continue;
      if (!present[j]) allowed = false;
      index[n++] = j;
    }
    if (!allowed) continue;
    std::array<std::array<double, kTerms>, kTerms> a{};
    Row b{};
    for (std::size_t p = 0; p < n; ++p) {
      b[p] = rhs[index[p]];
      for (std::size_t q = 0; q < n; ++q) a[p][q] = gram[index[p]][index[q]];
      a[p][p] += kRidge * weight_sum;
    }
    if (!solve(a, b, n)) continue;
    Row c{};
    bool feasible = true;
    for (std::size_t p = 0; p < n; ++p) {
      if (!(b[p] >= 0)) feasible = false;
      c[index[p]] = b[p];
    }
    if (!feasible) continue;
    // Objective: sum w (row.c - 1)^2 + ridge |c|^2, from the normal equations' parts.
    double objective = weight_sum;
    for (std::size_t j = 0; j < kTerms; ++j) {
      objective -= 2 * c[j] * rhs[j];
      objective += kRidge * weight_sum * c[j] * c[j];
      for (std::size_t k = 0; k < kTerms; ++k) objective += c[j] * gram[j][k] * c[k];
    }
    if (objective < best_objective) {
      best_objective = objective;
      best = c;
    }
  }
  return best;
}

double dot(const Row& a, const Row& b) {
  double s = 0;
  for (std::size_t j = 0; j < kTerms; ++j) s += a[j] * b[j];
  return s;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  const std::size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  double m = v[mid];
  if (v.size() % 2 == 0) {
    m = (m + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid))) / 2;
  }
  return m;
}

void append_number(std::string& out, double v) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  if (ec == std::errc()) out.append(buffer, end);
}

// Splits `text` at `sep`; empty pieces are kept.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::optional<double> parse_number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

template <std::size_t N>
std::optional<std::array<double, N>> parse_numbers(std::string_view text) {
  const auto parts = split(text, ',');
  if (parts.size() != N) return std::nullopt;
  std::array<double, N> values{};
  for (std::size_t i = 0; i < N; ++i) {
    const auto v = parse_number(parts[i]);
    if (!v) return std::nullopt;
    values[i] = *v;
  }
  return values;
}

constexpr std::string_view kVersion = "1";
constexpr std::size_t kSampleNumbers = 2 + kTerms - 1;

}  // namespace

double line_seconds(std::uint64_t bytes, std::uint32_t baud, int data_bits, bool parity,
                    int stop_bits) {
  if (baud == 0) return 0;
  const int bits = 1 + data_bits + (parity ? 1 : 0) + stop_bits;
  return static_cast<double>(bytes) * bits / baud;
}

bool valid_sample(const PlotSample& s) {
  return std::isfinite(s.seconds) && s.seconds > 0 && finite_non_negative(s.line_seconds) &&
         finite_non_negative(s.drawing.pen_down_m) && finite_non_negative(s.drawing.pen_up_m) &&
         finite_non_negative(s.drawing.pen_changes) && finite_non_negative(s.drawing.frames) &&
         finite_non_negative(s.drawing.runs) && finite_non_negative(s.drawing.segments);
}

DrawingModel fit_drawing_model(std::span<const PlotSample> samples) {
  // Each row is divided by its seconds, so the fit is of relative errors: row * c = 1.
  std::vector<Row> rows;
  for (const PlotSample& s : samples) {
    if (!valid_sample(s) || s.seconds <= kLineBound * s.line_seconds) continue;
    Row r = terms(s.drawing);
    for (double& v : r) v /= s.seconds;
    rows.push_back(r);
  }
  DrawingModel model;
  model.samples = rows.size();
  if (rows.size() < kMinDrawingSamples) return model;

  // Columns are scaled to a common size so that the ridge treats the terms alike.
  std::array<double, kTerms> scale{};
  std::array<bool, kTerms> present{};
  for (std::size_t j = 0; j < kTerms; ++j) {
    double sum = 0;
    for (const Row& r : rows) sum += r[j] * r[j];
    scale[j] = std::sqrt(sum / static_cast<double>(rows.size()));
    present[j] = scale[j] > 0 && std::isfinite(scale[j]);
    for (Row& r : rows) r[j] = present[j] ? r[j] / scale[j] : 0;
  }

  std::vector<double> weights(rows.size(), 1.0);
  std::vector<double> residual(rows.size());
  Row c = nnls(rows, weights, present);
  // Start from least absolute deviations (reweighted by 1/|r|): plain least squares is
  // pulled so far by a bad sample that the Huber steps could settle beside it.
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      weights[i] = 1.0 / std::max(std::abs(dot(rows[i], c) - 1), kScaleFloor);
    }
    c = nnls(rows, weights, present);
  }
  double sigma = kScaleFloor;
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    for (std::size_t i = 0; i < rows.size(); ++i) residual[i] = std::abs(dot(rows[i], c) - 1);
    sigma = std::max(kMadToSigma * median(residual), kScaleFloor);
    const double k = kHuber * sigma;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      weights[i] = residual[i] <= k ? 1.0 : k / residual[i];
    }
    const Row next = nnls(rows, weights, present);
    double change = 0;
    for (std::size_t j = 0; j < kTerms; ++j) change = std::max(change, std::abs(next[j] - c[j]));
    c = next;
    if (change < 1e-12) break;
  }

  // Samples still far off are not plots of this plotter as it usually runs: drop them.
  for (std::size_t i = 0; i < rows.size(); ++i) residual[i] = std::abs(dot(rows[i], c) - 1);
  sigma = std::max(kMadToSigma * median(residual), kScaleFloor);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    weights[i] = residual[i] <= kRejectSigmas * sigma ? 1.0 : 0.0;
    kept += weights[i] > 0 ? 1 : 0;
  }
  if (kept >= kMinDrawingSamples) {
    c = nnls(rows, weights, present);
  } else {
    kept = rows.size();
  }
  for (std::size_t j = 0; j < kTerms; ++j) {
    model.coefficients[j] = present[j] ? c[j] / scale[j] : 0;
  }
  model.samples = kept;
  return model;
}

double mechanical_seconds(const DrawingModel& model, const DrawingFeatures& drawing) {
  return dot(model.coefficients, terms(drawing));
}

double estimate_seconds(const DrawingModel& model, const DrawingFeatures& drawing, double line) {
  return std::max(line, mechanical_seconds(model, drawing));
}

std::string model_text(const DrawingModel& model) {
  std::string out(kVersion);
  out += ';';
  for (std::size_t j = 0; j < kTerms; ++j) {
    if (j > 0) out += ',';
    append_number(out, model.coefficients[j]);
  }
  out += ';';
  out += std::to_string(model.samples);
  return out;
}

std::optional<DrawingModel> parse_model_text(std::string_view text) {
  const auto parts = split(text, ';');
  if (parts.size() != 3 || parts[0] != kVersion) return std::nullopt;
  const auto c = parse_numbers<kTerms>(parts[1]);
  const auto n = parse_number(parts[2]);
  if (!c || !n || !finite_non_negative(*n)) return std::nullopt;
  DrawingModel model;
  for (std::size_t j = 0; j < kTerms; ++j) {
    if (!finite_non_negative((*c)[j])) return std::nullopt;
    model.coefficients[j] = (*c)[j];
  }
  model.samples = static_cast<std::size_t>(*n);
  return model;
}

bool DrawingEstimator::add(const PlotSample& sample) {
  if (!valid_sample(sample)) return false;
  if (samples_.size() >= kMaxDrawingSamples) samples_.erase(samples_.begin());
  samples_.push_back(sample);
  model_ = fit_drawing_model(samples_);
  return true;
}

std::optional<double> DrawingEstimator::estimate(const DrawingFeatures& drawing,
                                                 double line) const {
  if (!model_.usable()) return std::nullopt;
  return estimate_seconds(model_, drawing, line);
}

std::string DrawingEstimator::to_text() const {
  std::string out(kVersion);
  for (const PlotSample& s : samples_) {
    out += ';';
    for (double v : {s.seconds, s.line_seconds, s.drawing.pen_down_m, s.drawing.pen_up_m,
                     s.drawing.pen_changes, s.drawing.frames, s.drawing.runs, s.drawing.segments}) {
      if (out.back() != ';') out += ',';
      append_number(out, v);
    }
  }
  return out;
}

std::optional<DrawingEstimator> DrawingEstimator::from_text(std::string_view text) {
  DrawingEstimator estimator;
  if (text.empty()) return estimator;
  const auto parts = split(text, ';');
  if (parts[0] != kVersion) return std::nullopt;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto v = parse_numbers<kSampleNumbers>(parts[i]);
    if (!v) continue;
    PlotSample s;
    s.seconds = (*v)[0];
    s.line_seconds = (*v)[1];
    s.drawing = {(*v)[2], (*v)[3], (*v)[4], (*v)[5], (*v)[6], (*v)[7]};
    if (!valid_sample(s)) continue;
    if (estimator.samples_.size() >= kMaxDrawingSamples) {
      estimator.samples_.erase(estimator.samples_.begin());
    }
    estimator.samples_.push_back(s);
  }
  estimator.model_ = fit_drawing_model(estimator.samples_);
  return estimator;
}

}  // namespace kwart
