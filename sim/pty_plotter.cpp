#include "sim/pty_plotter.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

#include "hpgl/drawing.h"
#include "hpgl/interpreter.h"
#include "hpgl/svg_writer.h"
#include "sim/output_instructions.h"
#include "sim/virtual_plot.h"

namespace kwart::sim {

namespace {

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;
// Real seconds of line time that may be caught up after the loop slept: the line's speed
// holds over the long run without the plotter taking a burst when a sender starts.
constexpr double kSlackRealSeconds = 0.02;
// Unread bytes in the sender's input queue beyond which old answers are dropped.
constexpr int kUnreadLimit = 3072;
constexpr int kIdlePollMs = 50;

using Clock = std::chrono::steady_clock;

speed_t speed_constant(std::uint32_t baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B9600;
  }
}

int first_free_number(const std::filesystem::path& dir) {
  int highest = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    int n = 0;
    if (std::sscanf(name.c_str(), "plot-%d.svg", &n) == 1) highest = std::max(highest, n);
  }
  return highest + 1;
}

std::string number_text(int n) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%04d", n);
  return text.data();
}

std::string fixed(double v, int decimals) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.*f", decimals, v);
  return text.data();
}

}  // namespace

std::string report_line(const PlotReport& r) {
  std::string line =
      "plot " + std::to_string(r.number) + ": " + std::to_string(r.bytes) + " bytes in " +
      fixed(r.seconds, 1) + " s (line " + fixed(r.line_seconds, 1) + " s, mechanics " +
      fixed(r.mechanics.seconds, 1) + " s, virtual " + fixed(r.virtual_seconds, 1) +
      " s), pen-down " + fixed(r.mechanics.pen_down_mm / 1000, 3) + " m, pen-up " +
      fixed(r.mechanics.pen_up_mm / 1000, 3) + " m, " + std::to_string(r.mechanics.pen_changes) +
      " pen changes, " + std::to_string(r.mechanics.frames) + " frames, " +
      std::to_string(r.xoffs) + " XOFF, " + std::to_string(r.lost) + " lost";
  line += r.paper.empty() ? ", no paper written" : " -> " + r.paper;
  return line;
}

struct PtyPlotter::Plot {
  explicit Plot(const PlotterParams& p) : mechanics(p, &recorder), interpreter(mechanics) {}
  hpgl::DrawingRecorder recorder;
  Mechanics mechanics;
  hpgl::Interpreter interpreter;
  OutputInstructionScanner scanner;
  double start = 0;  // simulated time at which the first byte began on the line
  std::uint64_t lost = 0;
  std::int64_t xoffs = 0;
  std::string received;
};

PtyPlotter::PtyPlotter(PlotterParams params) : params_(std::move(params)) {}

PtyPlotter::~PtyPlotter() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  if (!params_.link.empty()) {
    std::error_code ec;
    if (std::filesystem::is_symlink(params_.link, ec)) std::filesystem::remove(params_.link, ec);
  }
}

bool PtyPlotter::open(std::string& error) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  std::array<char, 128> name{};
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name.data(), name.size()) != 0) {
    error = std::string("no pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  line_path_ = name.data();
  // Held open so that the line stays up while no sender has it.
  slave_ = ::open(line_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    error = "cannot open " + line_path_ + ": " + std::strerror(errno);
    return false;
  }
  termios t{};
  ::tcgetattr(slave_, &t);
  ::cfmakeraw(&t);
  ::cfsetspeed(&t, speed_constant(params_.baud));
  ::tcsetattr(slave_, TCSANOW, &t);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

  const std::filesystem::path paper = params_.paper_dir.empty() ? "." : params_.paper_dir;
  std::error_code ec;
  std::filesystem::create_directories(paper, ec);
  next_number_ = first_free_number(paper);
  if (!params_.link.empty()) {
    if (std::filesystem::is_symlink(params_.link, ec)) std::filesystem::remove(params_.link, ec);
    std::filesystem::create_symlink(line_path_, params_.link, ec);
    if (ec) {
      error = "cannot link " + params_.link + ": " + ec.message();
      return false;
    }
  }
  return true;
}

void PtyPlotter::run(const std::atomic<bool>& stop,
                     const std::function<void(const PlotReport&)>& on_plot) {
  const PlotterParams& p = params_;
  const auto t0 = Clock::now();
  const auto sim_now = [&] {
    return std::chrono::duration<double>(Clock::now() - t0).count() * p.speed;
  };
  const double rate = line_bytes_per_second(p);
  const double slack = kSlackRealSeconds * p.speed;
  const bool xon_kind = p.handshake == Handshake::xon || p.handshake == Handshake::both;
  const bool cts_kind = p.handshake == Handshake::cts || p.handshake == Handshake::both;
  const std::size_t xoff_level = p.buffer_bytes - p.xoff_free;

  struct Buffered {
    char byte;
    double arrival;  // simulated time at which its last bit came
  };
  std::deque<Buffered> buffer;
  DeviceControlFilter filter;
  std::unique_ptr<Plot> plot;
  double line_clock = 0;  // when the line has delivered every byte read so far
  double busy_until = 0;  // when the mechanics finish what they run
  bool xoff_sent = false;
  bool honoured = false;  // the sender's line stops on XOFF
  auto last_input = Clock::now();
  std::array<char, 4096> chunk{};
  std::string pass;

  const auto send = [&](std::string_view bytes) {
    int unread = 0;
    if (::ioctl(slave_, FIONREAD, &unread) == 0 && unread > kUnreadLimit) {
      ::tcflush(slave_, TCIFLUSH);
    }
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < static_cast<ssize_t>(bytes.size())) {
      ::tcflush(slave_, TCIFLUSH);
      const std::size_t done = n > 0 ? static_cast<std::size_t>(n) : 0;
      n = ::write(master_, bytes.data() + done, bytes.size() - done);
    }
  };
  const auto sender_stops_on_xoff = [&] {
    termios t{};
    return ::tcgetattr(slave_, &t) == 0 && (t.c_iflag & IXON) != 0;
  };
  const auto flow = [&] {
    if (!xon_kind) return;
    const std::size_t free = p.buffer_bytes - std::min(buffer.size(), p.buffer_bytes);
    if (!xoff_sent && free <= p.xoff_free) {
      send(std::string_view(&kXoff, 1));
      xoff_sent = true;
      honoured = sender_stops_on_xoff();
      if (plot) ++plot->xoffs;
    } else if (xoff_sent && free >= p.xon_free) {
      send(std::string_view(&kXon, 1));
      xoff_sent = false;
    }
  };
  const auto answer_device = [&](DeviceQuery q, double now) {
    const std::size_t free = p.buffer_bytes - std::min(buffer.size(), p.buffer_bytes);
    switch (q) {
      case DeviceQuery::buffer_space:
        send(std::to_string(free) + "\r");
        break;
      case DeviceQuery::buffer_size:
        send(std::to_string(p.buffer_bytes) + "\r");
        break;
      case DeviceQuery::extended_status:
        send(buffer.empty() && now >= busy_until ? "8\r" : "0\r");
        break;
      case DeviceQuery::error:
        send("0\r");
        break;
      case DeviceQuery::none:
        break;
    }
  };
  const auto answer_output = [&](OutputQuery q) {
    const MechanicsTotals& m = plot->mechanics.totals();
    switch (q) {
      case OutputQuery::identification:
        send(p.identity + "\r");
        break;
      case OutputQuery::status:
        send(m.pen_down ? "25\r" : "24\r");
        break;
      case OutputQuery::error:
        send("0\r");
        break;
      case OutputQuery::position:
        send(std::to_string(std::lround(m.position.x / hpgl::kPlotterUnitMm)) + "," +
             std::to_string(std::lround(m.position.y / hpgl::kPlotterUnitMm)) + "," +
             (m.pen_down ? "1" : "0") + "\r");
        break;
      case OutputQuery::none:
        break;
    }
  };
  const auto finish_plot = [&] {
    const double before = plot->mechanics.totals().seconds;
    plot->interpreter.finish();
    busy_until += plot->mechanics.totals().seconds - before;
    PlotReport report;
    report.number = next_number_++;
    report.bytes = plot->received.size();
    report.lost = plot->lost;
    report.xoffs = plot->xoffs;
    report.seconds = busy_until - plot->start;
    report.line_seconds = static_cast<double>(report.bytes) / rate;
    report.virtual_seconds = virtual_plot(plot->received, p).timing.seconds;
    report.mechanics = plot->mechanics.totals();
    const std::filesystem::path dir = p.paper_dir.empty() ? "." : p.paper_dir;
    const std::filesystem::path base = dir / ("plot-" + number_text(report.number));
    std::ofstream svg(base.string() + ".svg", std::ios::binary);
    if (svg && hpgl::write_svg(plot->recorder.drawing(), svg))
      report.paper = base.string() + ".svg";
    if (p.keep_input) {
      std::ofstream input(base.string() + ".plt", std::ios::binary);
      input.write(plot->received.data(), static_cast<std::streamsize>(plot->received.size()));
    }
    report.received = std::move(plot->received);
    plot.reset();
    if (on_plot) on_plot(report);
  };

  while (!stop.load()) {
    const double now = sim_now();
    // The line: the bytes it can have delivered by now, no more than the plotter takes.
    line_clock = std::max(line_clock, now - slack);
    double allowed = std::floor((now - line_clock) * rate);
    if (xon_kind && xoff_sent && honoured) allowed = 0;
    if (cts_kind) {
      allowed = std::min(allowed, static_cast<double>(p.buffer_bytes) -
                                      static_cast<double>(std::min(buffer.size(), p.buffer_bytes)));
    }
    if (xon_kind && !xoff_sent && buffer.size() < xoff_level) {
      allowed = std::min(allowed, static_cast<double>(xoff_level - buffer.size()));
    }
    if (allowed >= 1) {
      const auto want = static_cast<std::size_t>(std::min(allowed, double(chunk.size())));
      const ssize_t n = ::read(master_, chunk.data(), want);
      if (n > 0) {
        if (!plot) {
          plot = std::make_unique<Plot>(p);
          plot->start = line_clock;
        }
        last_input = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
          const char byte = chunk[static_cast<std::size_t>(i)];
          line_clock += 1.0 / rate;
          plot->received += byte;
          pass.clear();
          answer_device(filter.feed(byte, pass), now);
          for (char c : pass) {
            if (buffer.size() < p.buffer_bytes) {
              buffer.push_back({c, line_clock});
            } else {
              ++plot->lost;
            }
          }
        }
        flow();
      }
    }
    // The mechanics: the parser takes bytes while they are idle.
    while (plot && !buffer.empty() && busy_until <= now) {
      const Buffered b = buffer.front();
      buffer.pop_front();
      answer_output(plot->scanner.feed(b.byte));
      const double before = plot->mechanics.totals().seconds;
      plot->interpreter.feed(std::string_view(&b.byte, 1));
      const double work = plot->mechanics.totals().seconds - before;
      if (work > 0) busy_until = std::max(busy_until, b.arrival) + work;
    }
    flow();
    if (plot && buffer.empty() && busy_until <= now &&
        std::chrono::duration<double>(Clock::now() - last_input).count() >= p.idle_gap_s) {
      finish_plot();
    }

    // Sleep until the next thing can happen: a byte on the line, the end of a move.
    double wake = kIdlePollMs / 1000.0;
    const double after = sim_now();
    // Bytes wait in the buffer: wake when the mechanics are free (at once if they already are).
    if (!buffer.empty()) wake = std::min(wake, std::max(0.0, busy_until - after) / p.speed);
    const bool line_blocked =
        (xon_kind && xoff_sent && honoured) || (cts_kind && buffer.size() >= p.buffer_bytes);
    pollfd fd{master_, POLLIN, 0};
    int fds = 0;
    if (!line_blocked) {
      const double next_byte = (line_clock + 1.0 / rate - after) / p.speed;
      if (next_byte > 0) {
        wake = std::min(wake, next_byte);
      } else {
        fds = 1;  // a byte may come now: wait for it
      }
    }
    if (plot && buffer.empty() && busy_until <= after) {
      wake = std::min(wake, p.idle_gap_s);
    }
    const int timeout_ms = static_cast<int>(std::ceil(std::max(0.0, wake) * 1000));
    ::poll(&fd, static_cast<nfds_t>(fds), timeout_ms);
  }
  if (plot) finish_plot();
}

}  // namespace kwart::sim
