#include "server/port_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "common/file_descriptor.h"
#include "common/number_format.h"
#include "common/settings.h"
#include "common/text_utils.h"
#include "server/serial_line.h"
#include "server/sigpipe_guard.h"

namespace kwart {

namespace {

constexpr std::size_t port_block = 256;
constexpr std::size_t fallback_block = 128;
constexpr int first_question_steps = 100;  // about 10 s without room before the first question
constexpr int later_question_steps = 20;   // about 2 s between further questions
constexpr int device_dialog_seconds = 30;
constexpr int blocks_per_write = 16;  // at most 4,096 bytes in one write

constexpr std::string_view in_use_text =
    "Die angegebene Schnittstelle wird gerade von einer anderen Anwendung genutzt.";

// The name in a field of `width`: blanks before a shorter name, a longer one cut.
std::string name_field(std::string_view name, std::size_t width) {
  if (name.size() >= width) return std::string(name.substr(0, width));
  return std::string(width - name.size(), ' ') + std::string(name);
}

// An open output device. Closing gives up the exclusive use taken at the open.
class Device {
 public:
  Device() = default;
  ~Device() { close(); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  void hold(int fd, bool exclusive_tty) {
    fd_ = fd;
    exclusive_tty_ = exclusive_tty;
  }
  [[nodiscard]] int fd() const { return fd_; }
  void close() {
    if (fd_ < 0) return;
    // Exclusive mode outlives our descriptor on some drivers; leave the line as we found it.
    if (exclusive_tty_) ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool exclusive_tty_ = false;
};

// The progress window of one transfer and the continue flag it sets.
class Progress {
 public:
  explicit Progress(const PortOutput& out) : out_(out) {}
  ~Progress() { close(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void open() {
    OutputUi* ui = out_.ui;
    if (ui && ui->open_progress()) {
      open_ = true;
      ui->set_progress(0);
    } else if (ui) {
      out_.errors.write_line("copy_nw-7: Warte_ini=0!!!");
    }
    // Without a window nobody can abort, so a stale false from an earlier abort must not
    // stop this transfer before it starts.
    out_.state.continue_flag = true;
  }
  // Lets one pending event through; an "Abbruch" pressed meanwhile clears the continue flag.
  void pump() {
    OutputUi* ui = out_.ui;
    if (!ui) return;
    ui->pump_one();
    if (open_ && ui->abort_requested()) out_.state.continue_flag = false;
  }
  void show(std::int64_t sent, std::int64_t size) {
    if (!open_ || size <= 0) return;
    out_.ui->set_progress(static_cast<int>(sent * 1000 / size));
    out_.ui->set_sent_bytes(sent, size);
  }
  void close() {
    if (!open_) return;
    open_ = false;
    out_.ui->close_progress();
  }
  [[nodiscard]] bool go_on() const { return out_.state.continue_flag; }

 private:
  const PortOutput& out_;
  bool open_ = false;
};

enum class ReadEnd { done, missing, open_failed, no_memory, read_failed };

struct ReadOutcome {
  ReadEnd end = ReadEnd::done;
  int status = 0;  // errno of a failed open or read; -1 for a file that got shorter
};

// The plot file, read in windows of stream_window bytes as its blocks go out, so that the
// memory a transfer needs stays the same whatever the file's size. Only the size taken at
// the start is sent: a file that ends before it is a read failure, as it was when the file
// was read whole, and bytes written after the start are not sent.
class PlotStream {
 public:
  static constexpr std::size_t stream_window = std::size_t{1} << 20;

  // Takes the size, opens the file and reads its first window before any device is opened,
  // so that a file that cannot be read sends nothing.
  ReadOutcome open(const SpoolDir& dir, std::string_view file) {
    auto st = dir.stat(file);
    if (!st || st->is_directory) return {ReadEnd::missing, ENOENT};
    fd_ = dir.open_read(file);
    if (fd_.get() < 0) return {ReadEnd::open_failed, errno};
    size_ = st->size;
    if (size_ > 0) {
      capacity_ = static_cast<std::size_t>(
          std::min<std::int64_t>(size_, static_cast<std::int64_t>(stream_window)));
      window_.reset(new (std::nothrow) char[capacity_]);
      if (!window_) return {ReadEnd::no_memory, ENOMEM};
      if (!at(0, capacity_)) return {ReadEnd::read_failed, status_};
    }
    return {};
  }

  [[nodiscard]] std::int64_t size() const { return size_; }
  // errno of the read that failed; -1 for a file that got shorter.
  [[nodiscard]] int status() const { return status_; }

  // The `n` bytes (at most one window) from `position` (0-based) on. Positions only move
  // forward: the window keeps what it holds from `position` on and reads the rest. nullptr
  // when the file cannot give them.
  const char* at(std::int64_t position, std::size_t n) {
    if (position < base_ || n > capacity_ || position + static_cast<std::int64_t>(n) > size_) {
      status_ = EINVAL;
      return nullptr;
    }
    const std::int64_t held_end = base_ + static_cast<std::int64_t>(held_);
    if (position + static_cast<std::int64_t>(n) <= held_end)
      return window_.get() + (position - base_);
    if (position > held_end) {
      status_ = EINVAL;
      return nullptr;
    }
    const auto keep = static_cast<std::size_t>(held_end - position);
    std::memmove(window_.get(), window_.get() + (position - base_), keep);
    base_ = position;
    held_ = keep;
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(capacity_), size_ - base_));
    while (held_ < wanted) {
      const ssize_t got = ::read(fd_.get(), window_.get() + held_, wanted - held_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        status_ = errno;
        return nullptr;
      }
      // A file that shrank since its size was taken would go out cut short.
      if (got == 0) {
        status_ = -1;
        return nullptr;
      }
      held_ += static_cast<std::size_t>(got);
    }
    return window_.get();
  }

 private:
  UniqueFd fd_;
  std::unique_ptr<char[]> window_;
  std::size_t capacity_ = 0;
  std::int64_t size_ = 0;
  std::int64_t base_ = 0;  // file position of the window's first byte
  std::size_t held_ = 0;   // bytes the window holds
  int status_ = 0;
};

// Marks the server as sending a plot file for as long as a transfer runs: the poll ticks
// that its pump delivers leave their directory work to the tick after it.
class TransferScope {
 public:
  explicit TransferScope(PortOutputState& state) : flag_(state.transfer_running), was_(flag_) {
    flag_ = true;
  }
  ~TransferScope() { flag_ = was_; }
  TransferScope(const TransferScope&) = delete;
  TransferScope& operator=(const TransferScope&) = delete;

 private:
  bool& flag_;
  bool was_;
};

bool held_elsewhere(int error) {
  return error == EBUSY || error == EACCES || error == EWOULDBLOCK || error == EAGAIN;
}

void make_terminal_transparent(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return;
  make_transparent(t);
  ::tcsetattr(fd, TCSANOW, &t);
}

// Raises or drops DTR and RTS as the flag word says, where the device has them.
void apply_lines(int fd, std::uint32_t flags) {
  auto line = [fd](int bit, std::uint32_t control) {
    ::ioctl(fd, control == 0 ? TIOCMBIC : TIOCMBIS, &bit);
  };
  line(TIOCM_DTR, (flags >> flow_bit::dtr_shift) & 3u);
  line(TIOCM_RTS, (flags >> flow_bit::rts_shift) & 3u);
}

// Configures a serial port from [SERIALPORT]. False (logged) when the port refuses.
bool configure_serial(const PortOutput& out, int fd, std::string_view device) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    const int error = errno;
    diag_sys(error, "copy_nw-8");
    log_code_line(out.errors, error, "copy_nw-8");
    return true;  // the port keeps its own settings
  }
  const SerialSettings serial = read_serial_settings(out.dir);
  int modem = 0;
  const bool has_modem_lines = ::ioctl(fd, TIOCMGET, &modem) == 0;
  const std::uint32_t flags = flags_with_flow(
      line_flags(t, has_modem_lines ? std::optional<int>(modem) : std::nullopt), serial.flow);
  if ((flags & flow_bit::dsr_out) && !out.state.dsr_flow_reported) {
    out.state.dsr_flow_reported = true;
    out.errors.write_line("copy_nw: DSR output flow control not available on " +
                          std::string(device));
  }
  bool accepted = apply_serial_settings(t, serial, flags);
  int error = EINVAL;
  if (accepted && ::tcsetattr(fd, TCSANOW, &t) != 0) {
    accepted = false;
    error = errno;
  }
  if (!accepted) {
    diag_sys(error, "copy_nw-9");
    log_code_line(out.errors, error, "copy_nw-9");
    return false;
  }
  if (serial.flow != 0) apply_lines(fd, flags);
  return true;
}

void show_in_use(const PortOutput& out) {
  out.prompter.message_box(
      {"KESTAL - Ausgabe", std::string(in_use_text), MbButtons::ok, MbIcon::warning});
}

enum class OpenEnd { open, network, in_use, invalid };

// Opens the device for copy_nw: write-only, non-blocking, for this program alone. Opened for
// reading too, a FIFO would have the server as its own reader and swallow the plot; write-
// only, a FIFO or device without a reader fails to open (ENXIO) like a missing port.
OpenEnd open_port(const PortOutput& output, const OutputTarget& target, Device& out) {
  if (target.kind == OutputKind::network_share) return OpenEnd::network;
  auto path = port_device_path(output.dir, target.device);
  if (!path) return OpenEnd::invalid;
  const int fd = ::open(path->c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return held_elsewhere(errno) ? OpenEnd::in_use : OpenEnd::invalid;
  const bool tty = ::isatty(fd) == 1;
  // Exclusive mode keeps others out but not root, which opens the line all the same: a
  // line already in that mode is in use. Other devices have only the lock.
  int exclusive = 0;
  const bool held = (tty && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) ||
                    (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK);
  if (held) {
    ::close(fd);
    return OpenEnd::in_use;
  }
  out.hold(fd, tty && ::ioctl(fd, TIOCEXCL) == 0);
  if (tty) make_terminal_transparent(fd);
  return OpenEnd::open;
}

enum class BlockEnd { sent, aborted, cancelled, failed, read_failed };

// The blocks of 256 bytes on their way to a non-blocking device. Every block has its own
// pump before it goes and its own step of the bar once the device has taken it, and a
// device that takes nothing is waited for block by block. When the device takes data at
// once, the blocks gathered since the last write leave in one write: one system call per
// 256 bytes costs more than a fast device needs to swallow them.
class BlockSender {
 public:
  BlockSender(const PortOutput& out, Progress& progress, int fd, PlotStream& data)
      : out_(out), progress_(progress), fd_(fd), data_(data) {}

  // Sends the next blocks, up to blocks_per_write of them; fewer when the operator aborts
  // during their pumps (the block whose pump saw the abort still goes).
  BlockEnd send_next() {
    std::int64_t end = shown_;
    int blocks = 0;
    do {
      progress_.pump();
      end = std::min<std::int64_t>(end + static_cast<std::int64_t>(port_block), data_.size());
      ++blocks;
    } while (blocks < blocks_per_write && end < data_.size() && progress_.go_on());
    return send_until(end);
  }

  [[nodiscard]] bool all_sent() const { return shown_ == data_.size(); }
  // Bytes the device has taken: the fallback goes on from the next one.
  [[nodiscard]] std::int64_t bytes_sent() const { return sent_; }
  // Position (1-based) and size of the first block not yet taken by the device.
  [[nodiscard]] std::int64_t block_position() const { return shown_ + 1; }
  [[nodiscard]] std::int64_t block_size() const {
    return std::min<std::int64_t>(data_.size() - shown_, static_cast<std::int64_t>(port_block));
  }
  [[nodiscard]] int error() const { return error_; }

 private:
  // Writes what the device takes now; false (with error_) when it refuses outright or the
  // plot file cannot give the bytes (read_failed_).
  bool write_some(std::int64_t end) {
    const auto n = static_cast<std::size_t>(end - sent_);
    const char* bytes = data_.at(sent_, n);
    if (!bytes) {
      read_failed_ = true;
      return false;
    }
    const ssize_t w = ::write(fd_, bytes, n);
    if (w > 0) {
      sent_ += w;
      out_.state.bytes_sent = sent_;  // the remaining time follows it
      while (shown_ < sent_ &&
             (sent_ - shown_ >= static_cast<std::int64_t>(port_block) || sent_ == data_.size())) {
        shown_ =
            std::min<std::int64_t>(shown_ + static_cast<std::int64_t>(port_block), data_.size());
        progress_.show(shown_, data_.size());
        steps_ = first_question_steps;  // each block has its own wait
      }
      return true;
    }
    if (w < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    error_ = w < 0 ? errno : EIO;
    return false;
  }

  BlockEnd send_until(std::int64_t end) {
    steps_ = first_question_steps;
    if (!write_some(end)) return read_failed_ ? BlockEnd::read_failed : BlockEnd::failed;
    while (sent_ < end) {
      progress_.pump();
      // After an abort only the block on its way is finished, not the rest of the write.
      if (!progress_.go_on()) {
        end = std::min(end, std::min<std::int64_t>(shown_ + static_cast<std::int64_t>(port_block),
                                                   data_.size()));
      }
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, out_.state.wait_step_ms);
      if (ready < 0 && errno != EINTR) {
        error_ = errno;
        return BlockEnd::failed;
      }
      if (ready > 0) {
        // A write that fails while a block is pending is a failed write, not a sent block.
        if (!write_some(end)) return read_failed_ ? BlockEnd::read_failed : BlockEnd::failed;
        continue;
      }
      if (ready < 0) continue;
      if (!progress_.go_on()) return BlockEnd::aborted;
      if (--steps_ > 0) continue;
      out_.state.device_asked = true;  // this plot's time is no plotter's time
      if (out_.prompter.device_not_ready(device_dialog_seconds, true) == IDCANCEL) {
        return BlockEnd::cancelled;
      }
      steps_ = later_question_steps;
    }
    return BlockEnd::sent;
  }

  const PortOutput& out_;
  Progress& progress_;
  int fd_;
  PlotStream& data_;
  bool read_failed_ = false;
  std::int64_t sent_ = 0;   // bytes the device has taken
  std::int64_t shown_ = 0;  // bytes of the blocks shown as sent
  int steps_ = first_question_steps;
  int error_ = 0;
};

enum class BlockWrite { written, aborted, failed };

// One block of the fallback, written whole before the next, as a blocking write would: while
// the device has no room the pump goes on in waits of wait_step_ms, and the operator's abort
// ends the wait. failed leaves errno set.
BlockWrite write_whole_block(const PortOutput& out, Progress& progress, int fd, const char* bytes,
                             std::size_t n) {
  std::size_t done = 0;
  int full_after_ready = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, bytes + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      full_after_ready = 0;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      if (w == 0) errno = EIO;
      return BlockWrite::failed;
    }
    progress.pump();
    if (!progress.go_on()) return BlockWrite::aborted;
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, out.state.wait_step_ms);
    if (ready < 0 && errno != EINTR) return BlockWrite::failed;
    // A driver without a wait of its own says "ready" at once (the parallel port does): it
    // gets a plain wait then, or the server would spin until the device takes data.
    if (ready > 0 && ++full_after_ready > 1) ::poll(nullptr, 0, out.state.wait_step_ms);
  }
  return BlockWrite::written;
}

// The sequential writes of copy_nw_fw: blocks of 128 bytes from byte `from` (0-based) of
// `data` on, each written whole before the next. The bar starts at the share already sent. A plot
// file that cannot give its bytes is a file problem with its errors.log line.
bool send_sequentially(const PortOutput& out, const OutputTarget& target, PlotStream& data,
                       std::int64_t from, PortResult& result) {
  const std::string_view device = target.device;
  ErrorLog& log = out.errors;
  SigpipeGuard sigpipe;
  UniqueFd fd;
  if (target.kind != OutputKind::network_share) {
    if (auto path = port_device_path(out.dir, device)) {
      // Opened without waiting (a FIFO without reader would block here for good), and
      // written without blocking too: a device without room is waited for with the pump
      // going, so that the server goes on watching and publishing the job meanwhile.
      fd.reset(::open(path->c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
      if (fd.get() >= 0 && ::isatty(fd.get()) == 1) make_terminal_transparent(fd.get());
    }
  }
  if (fd.get() < 0) {
    result = PortResult::device_problem;
    log.write_line("copy_nw_fw-5:Open=" + std::string(device));
    return false;
  }

  Progress progress(out);
  progress.open();
  if (from > 0) progress.show(from, data.size());
  if (data.size() <= from || !progress.go_on()) {
    result = PortResult::ok;
    return progress.go_on();
  }
  std::int64_t p = from + 1;
  std::int64_t r = data.size() - from;
  for (;;) {
    progress.pump();
    const std::int64_t n = std::min<std::int64_t>(r, fallback_block);
    const char* bytes = data.at(p - 1, static_cast<std::size_t>(n));
    if (!bytes) {
      result = PortResult::file_problem;
      log.write_line("copy_nw_fw-3:Lesefehler..." + fixed_int(data.status(), 7));
      return false;
    }
    const BlockWrite written =
        write_whole_block(out, progress, fd.get(), bytes, static_cast<std::size_t>(n));
    if (written == BlockWrite::aborted) {
      result = PortResult::ok;
      return false;
    }
    if (written == BlockWrite::failed) {
      const int error = errno;
      diag_sys(error, "copy_nw_fw-4");
      log_code_line(log, error, "copy_nw_fw-4");
      result = PortResult::device_problem;
      return false;
    }
    p += n;
    out.state.bytes_sent = p - 1;
    progress.show(p - 1, data.size());
    r -= n;
    if (r == 0 || !progress.go_on()) {
      result = PortResult::ok;
      return progress.go_on();
    }
  }
}

}  // namespace

bool copy_nw(const PortOutput& out, std::string_view file, const OutputTarget& target,
             PortResult& result) {
  const std::string_view device = target.device;
  const bool serial = target.kind == OutputKind::serial_port;
  ErrorLog& log = out.errors;
  const TransferScope transfer(out.state);

  PlotStream data;
  const ReadOutcome read = data.open(out.dir, file);
  switch (read.end) {
    case ReadEnd::done:
      break;
    case ReadEnd::missing:
      result = PortResult::file_problem;
      log.write_line("copy_nw-3:name=" + name_field(file, 30));
      return false;
    case ReadEnd::open_failed:
      result = PortResult::file_problem;
      log.write_line("copy_nw-4:name=" + name_field(file, 30));
      return false;
    case ReadEnd::no_memory:
      // Nothing is sent without room for the window that streams the file.
      result = PortResult::file_problem;
      diag_alloc("COPY_NW-5");
      return false;
    case ReadEnd::read_failed:
      result = PortResult::file_problem;
      diag_sys(read.status, "COPY_NW-5");
      return false;
  }

  SigpipeGuard sigpipe;
  Device port;
  switch (open_port(out, target, port)) {
    case OpenEnd::open:
      break;
    case OpenEnd::network:
      out.prompter.message_box({"Ausgabe...",
                                "Netzwerk-Drucker nicht bereit oder Netzwerk nicht verfügbar !"
                                "\rDruckername:  " +
                                    std::string(device),
                                MbButtons::ok, MbIcon::error});
      result = PortResult::device_problem;
      return false;
    case OpenEnd::in_use:
      show_in_use(out);
      result = PortResult::device_problem;
      return false;
    case OpenEnd::invalid:
      log.write_line("copy_nw-6:InvalidPort=" + std::string(device));
      result = PortResult::device_problem;
      return false;
  }
  if (serial && !configure_serial(out, port.fd(), device)) {
    port.close();
    result = PortResult::device_problem;
    return false;
  }

  Progress progress(out);
  progress.open();
  if (data.size() == 0 || !progress.go_on()) {
    result = PortResult::ok;
    return progress.go_on();
  }

  BlockSender sender(out, progress, port.fd(), data);
  for (;;) {
    const BlockEnd end = sender.send_next();
    if (end == BlockEnd::failed) break;
    if (end == BlockEnd::read_failed) {
      result = PortResult::file_problem;
      diag_sys(data.status(), "COPY_NW-5");
      return false;
    }
    if (end == BlockEnd::aborted) {
      result = PortResult::ok;
      return false;
    }
    if (end == BlockEnd::cancelled) {
      result = PortResult::device_problem;
      return false;
    }
    if (sender.all_sent() || !progress.go_on()) {
      result = PortResult::ok;
      return progress.go_on();
    }
  }

  // The device refused a write outright.
  const std::int64_t p = sender.block_position();
  const std::int64_t n = sender.block_size();
  const std::int64_t r = data.size() - p + 1;
  const int error = sender.error();
  progress.close();
  port.close();
  if (!serial) {
    log.write_line(
        "copy_N_port: switch to copy_N_fw; osize,size,pos,nz=" + fixed_int(data.size(), 10) +
        fixed_int(r, 10) + fixed_int(p, 10) + fixed_int(n, 10));
    // The fallback goes on with the stream from the first byte the device did not take: a
    // byte sent twice would have the plotter draw the start of the plot twice. A transfer
    // that the fallback completed is a complete transfer.
    if (send_sequentially(out, target, data, sender.bytes_sent(), result)) return true;
    // The operator's abort is no failure, in the fallback as anywhere; a plot file that
    // could not be read is a file problem, not a device one.
    if (result == PortResult::ok || result == PortResult::file_problem) return false;
  }
  diag_sys(error, "copy_nz-1");
  log.write_line("copy_nz-1: portname=" + std::string(device));
  log.write_line("           filename=" + std::string(file));
  log.write_line("           pos,nz,size=" + fixed_int(p, 9) + fixed_int(n, 9) + fixed_int(r, 9));
  result = PortResult::device_problem;
  return false;
}

bool copy_nw_fw(const PortOutput& out, std::string_view file, const OutputTarget& target,
                PortResult& result) {
  ErrorLog& log = out.errors;
  const TransferScope transfer(out.state);

  PlotStream data;
  const ReadOutcome read = data.open(out.dir, file);
  switch (read.end) {
    case ReadEnd::done:
      break;
    case ReadEnd::missing:
      result = PortResult::file_problem;
      log.write_line("copy_nw_fw-1:name=" + name_field(file, 60));
      return false;
    case ReadEnd::open_failed:
      result = PortResult::file_problem;
      log.write_line("copy_nw_fw-2:name=" + name_field(file, 60));
      return false;
    case ReadEnd::no_memory:
      result = PortResult::file_problem;
      diag_alloc("copy_nw_fw-3");
      return false;
    case ReadEnd::read_failed:
      result = PortResult::file_problem;
      log.write_line("copy_nw_fw-3:Lesefehler..." + fixed_int(read.status, 7));
      return false;
  }
  return send_sequentially(out, target, data, 0, result);
}

}  // namespace kwart
