#include "sim/virtual_plot.h"

#include <algorithm>
#include <limits>

#include "hpgl/interpreter.h"

namespace kwart::sim {

namespace {

// Moves are known to the byte within this many bytes; a fraction of any buffer.
constexpr std::size_t kFeedChunk = 8;

}  // namespace

PlotTiming simulate_transfer(std::span<const Move> moves, std::uint64_t bytes,
                             const PlotterParams& params) {
  PlotTiming timing;
  timing.bytes = bytes;
  const double rate = line_bytes_per_second(params);
  timing.line_seconds = static_cast<double>(bytes) / rate;
  for (const Move& m : moves) timing.mechanical_seconds += m.seconds;

  const double total = static_cast<double>(bytes);
  const double capacity = static_cast<double>(params.buffer_bytes);
  const double stop_level = capacity - static_cast<double>(params.xoff_free);
  const double go_level = capacity - static_cast<double>(params.xon_free);
  double t = 0;
  double received = 0;  // bytes off the line
  double parsed = 0;    // bytes the parser has taken out of the buffer
  double busy_until = 0;
  bool stopped = false;
  std::size_t next = 0;

  for (;;) {
    const bool idle = t >= busy_until;
    if (idle) {
      if (next < moves.size() && received >= static_cast<double>(moves[next].end_byte)) {
        parsed = static_cast<double>(moves[next].end_byte);
        busy_until = t + moves[next].seconds;
        ++next;
        if (stopped && received - parsed <= go_level) stopped = false;
        continue;
      }
      // Nothing to run yet: the parser takes in whatever has come.
      parsed = received;
      if (stopped && received - parsed <= go_level) stopped = false;
    }
    const bool sending = !stopped && received < total;
    if (!sending && idle) break;  // everything received and run

    double dt = std::numeric_limits<double>::infinity();
    if (!idle) dt = busy_until - t;
    if (sending) {
      double target = total;
      if (idle) {
        if (next < moves.size())
          target = std::min(target, static_cast<double>(moves[next].end_byte));
      } else {
        target = std::min(target, parsed + stop_level);
      }
      dt = std::min(dt, std::max(0.0, (target - received) / rate));
    }
    t += dt;
    if (sending) {
      received = std::min(total, received + dt * rate);
      if (idle && next < moves.size()) {
        // Land exactly on the byte aimed at, whatever the rounding of the division.
        const double end = static_cast<double>(moves[next].end_byte);
        if (received > end - 1e-6) received = std::max(received, end);
      }
      if (idle) parsed = received;
      if (!idle && received - parsed >= stop_level - 1e-9) {
        stopped = true;
        ++timing.xoffs;
      }
    }
  }
  timing.seconds = std::max(t, timing.line_seconds);
  return timing;
}

namespace {

// Collects the moves: after each chunk fed, the seconds the mechanics gained.
class MoveCollector {
 public:
  MoveCollector(const Mechanics& mechanics, std::vector<Move>& moves)
      : mechanics_(mechanics), moves_(moves) {}
  void after(std::uint64_t bytes_fed) {
    const double now = mechanics_.totals().seconds;
    if (now > last_) moves_.push_back({bytes_fed, now - last_});
    last_ = now;
  }

 private:
  const Mechanics& mechanics_;
  std::vector<Move>& moves_;
  double last_ = 0;
};

}  // namespace

VirtualPlot virtual_plot(std::string_view bytes, const PlotterParams& params) {
  Mechanics mechanics(params);
  std::vector<Move> moves;
  MoveCollector collector(mechanics, moves);
  {
    hpgl::Interpreter interpreter(mechanics);
    for (std::size_t at = 0; at < bytes.size(); at += kFeedChunk) {
      const std::size_t n = std::min(kFeedChunk, bytes.size() - at);
      interpreter.feed(bytes.substr(at, n));
      collector.after(at + n);
    }
    interpreter.finish();
    collector.after(bytes.size());
  }
  VirtualPlot plot;
  plot.timing = simulate_transfer(moves, bytes.size(), params);
  plot.mechanics = mechanics.totals();
  return plot;
}

}  // namespace kwart::sim
