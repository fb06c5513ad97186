#include "server/port_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "common/number_format.h"
#include "common/settings.h"
#include "common/text_utils.h"

namespace kwart {

namespace {

constexpr std::size_t port_block = 256;
constexpr std::size_t fallback_block = 128;
constexpr int first_question_steps = 100;  // about 10 s without room before the first question
constexpr int later_question_steps = 20;   // about 2 s between further questions
constexpr int device_dialog_seconds = 30;

constexpr std::string_view in_use_text =
    "Die angegebene Schnittstelle wird gerade von einer anderen Anwendung genutzt.";

// The name in a field of `width`: blanks before a shorter name, a longer one cut.
std::string name_field(std::string_view name, std::size_t width) {
  if (name.size() >= width) return std::string(name.substr(0, width));
  return std::string(width - name.size(), ' ') + std::string(name);
}

class FdCloser {
 public:
  explicit FdCloser(int fd = -1) : fd_(fd) {}
  ~FdCloser() { reset(); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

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

// A device without a reader (a FIFO) raises SIGPIPE on write; that must end the transfer
// with an error, not the program. SIGPIPE stays blocked for the transfer and one raised
// meanwhile is taken back before the old mask returns.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    pending_before_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    if (!pending_before_) {
      sigset_t pending;
      sigemptyset(&pending);
      ::sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec no_wait{0, 0};
        ::sigtimedwait(&pipe_, nullptr, &no_wait);
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool pending_before_ = false;
};

// The progress window of one transfer and the continue flag it sets.
class Progress {
 public:
  explicit Progress(Server& s) : s_(s) {}
  ~Progress() { close(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void open() {
    OutputUi* ui = s_.env.output_ui;
    if (ui && ui->open_progress()) {
      open_ = true;
      ui->set_progress(0);
    } else if (ui) {
      s_.env.errors.write_line("copy_nw-7: Warte_ini=0!!!");
    }
    // Without a window nobody can abort, so a stale false from an earlier abort must not
    // stop this transfer before it starts.
    s_.state.output_continue = true;
  }
  // Lets one pending event through; an "Abbruch" pressed meanwhile clears the continue flag.
  void pump() {
    OutputUi* ui = s_.env.output_ui;
    if (!ui) return;
    ui->pump_one();
    if (open_ && ui->abort_requested()) s_.state.output_continue = false;
  }
  void show(std::int64_t sent, std::int64_t size) {
    if (!open_ || size <= 0) return;
    s_.env.output_ui->set_progress(static_cast<int>(sent * 1000 / size));
  }
  void close() {
    if (!open_) return;
    open_ = false;
    s_.env.output_ui->close_progress();
  }
  [[nodiscard]] bool go_on() const { return s_.state.output_continue; }

 private:
  Server& s_;
  bool open_ = false;
};

// The plot file held whole in memory.
struct PlotData {
  std::unique_ptr<char[]> bytes;
  std::int64_t size = 0;
};

enum class ReadEnd { done, missing, open_failed, no_memory, read_failed };

struct ReadOutcome {
  ReadEnd end = ReadEnd::done;
  int status = 0;  // errno of a failed open or read; -1 for a file that got shorter
};

ReadOutcome read_plot_file(const SpoolDir& dir, std::string_view file, PlotData& data) {
  auto st = dir.stat(file);
  if (!st || st->is_directory) return {ReadEnd::missing, ENOENT};
  FdCloser fd(dir.open_read(file));
  if (fd.get() < 0) return {ReadEnd::open_failed, errno};
  data.size = st->size;
  if (data.size > 0) {
    data.bytes.reset(new (std::nothrow) char[static_cast<std::size_t>(data.size)]);
    if (!data.bytes) return {ReadEnd::no_memory, ENOMEM};
  }
  std::int64_t got = 0;
  while (got < data.size) {
    const ssize_t n =
        ::read(fd.get(), data.bytes.get() + got, static_cast<std::size_t>(data.size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {ReadEnd::read_failed, errno};
    // A file that shrank since its size was taken would go out cut short.
    if (n == 0) return {ReadEnd::read_failed, -1};
    got += n;
  }
  return {};
}

bool is_network_name(std::string_view device) {
  return device.starts_with("\\\\");
}

bool held_elsewhere(int error) {
  return error == EBUSY || error == EACCES || error == EWOULDBLOCK || error == EAGAIN;
}

// Byte transparency of a terminal: the plot data must reach the device unchanged, as a
// port opened as a file passes it on the system the programs come from.
void make_transparent(termios& t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
}

void make_terminal_transparent(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return;
  make_transparent(t);
  ::tcsetattr(fd, TCSANOW, &t);
}

std::optional<speed_t> speed_of(std::uint32_t baud) {
  struct Rate {
    std::uint32_t baud;
    speed_t speed;
  };
  static constexpr std::array rates{
      Rate{50, B50},           Rate{75, B75},           Rate{110, B110},
      Rate{134, B134},         Rate{150, B150},         Rate{200, B200},
      Rate{300, B300},         Rate{600, B600},         Rate{1200, B1200},
      Rate{1800, B1800},       Rate{2400, B2400},       Rate{4800, B4800},
      Rate{9600, B9600},       Rate{19200, B19200},     Rate{38400, B38400},
      Rate{57600, B57600},     Rate{115200, B115200},   Rate{230400, B230400},
      Rate{460800, B460800},   Rate{500000, B500000},   Rate{576000, B576000},
      Rate{921600, B921600},   Rate{1000000, B1000000}, Rate{1152000, B1152000},
      Rate{1500000, B1500000}, Rate{2000000, B2000000}, Rate{2500000, B2500000},
      Rate{3000000, B3000000}, Rate{3500000, B3500000}, Rate{4000000, B4000000},
  };
  for (const auto& rate : rates) {
    if (rate.baud == baud) return rate.speed;
  }
  return std::nullopt;
}

// Bits of the flag word as the settings give them.
namespace flow_bit {
constexpr std::uint32_t parity_check = 1u << 1;
constexpr std::uint32_t cts_out = 1u << 2;
constexpr std::uint32_t dsr_out = 1u << 3;
constexpr int dtr_shift = 4;
constexpr std::uint32_t xon_out = 1u << 8;
constexpr std::uint32_t xon_in = 1u << 9;
constexpr int rts_shift = 12;
constexpr std::uint32_t replaced = 0x7FFCu;  // bits 2 to 14
}  // namespace flow_bit

// The flag word the port has now, as far as the terminal can tell.
std::uint32_t port_flags(int fd, const termios& t) {
  std::uint32_t flags = 1;  // binary mode, always
  if (t.c_iflag & INPCK) flags |= flow_bit::parity_check;
  if (t.c_cflag & CRTSCTS) flags |= flow_bit::cts_out;
  if (t.c_iflag & IXON) flags |= flow_bit::xon_out;
  if (t.c_iflag & IXOFF) flags |= flow_bit::xon_in;
  int lines = 0;
  // A device without modem lines counts as having both raised.
  if (::ioctl(fd, TIOCMGET, &lines) != 0) lines = TIOCM_DTR | TIOCM_RTS;
  if (lines & TIOCM_DTR) flags |= 1u << flow_bit::dtr_shift;
  if (lines & TIOCM_RTS) flags |= 1u << flow_bit::rts_shift;
  return flags;
}

void set_flag(tcflag_t& field, tcflag_t bit, bool on) {
  field = on ? (field | bit) : (field & ~bit);
}

// Applies the settings to `t`; false for a value the line cannot take.
bool apply_line_settings(termios& t, const SerialSettings& serial, std::uint32_t flags) {
  auto speed = speed_of(serial.baud_rate);
  if (!speed) return false;
  ::cfsetispeed(&t, *speed);
  ::cfsetospeed(&t, *speed);

  t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
  switch (serial.parity) {
    case 0:
      break;
    case 1:
      t.c_cflag |= PARENB | PARODD;
      break;
    case 2:
      t.c_cflag |= PARENB;
      break;
    case 3:
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case 4:
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      return false;
  }
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
  switch (serial.data_bits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    case 8:
      t.c_cflag |= CS8;
      break;
    default:
      return false;
  }
  switch (serial.stop_bits) {
    case 0:
      t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
      break;
    case 1:  // one and a half: the nearest a POSIX line has
    case 2:
      t.c_cflag |= CSTOPB;
      break;
    default:
      return false;
  }
  set_flag(t.c_iflag, INPCK, flags & flow_bit::parity_check);
  set_flag(t.c_cflag, CRTSCTS, flags & flow_bit::cts_out);
  set_flag(t.c_iflag, IXON, flags & flow_bit::xon_out);
  set_flag(t.c_iflag, IXOFF, flags & flow_bit::xon_in);
  make_transparent(t);
  return true;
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
bool configure_serial(Server& s, int fd, std::string_view device) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    const int error = errno;
    diag_sys(error, "copy_nw-8");
    log_code_line(s.env.errors, error, "copy_nw-8");
    return true;  // the port keeps its own settings
  }
  const SerialSettings serial = read_serial_settings(s.dir());
  std::uint32_t flags = port_flags(fd, t);
  if (serial.flow == 0) {
    flags |= flow_bit::dsr_out;
  } else {
    flags = (flags & ~flow_bit::replaced) | serial.flow;
  }
  if ((flags & flow_bit::dsr_out) && !s.state.dsr_flow_reported) {
    s.state.dsr_flow_reported = true;
    s.env.errors.write_line("copy_nw: DSR output flow control not available on " +
                            std::string(device));
  }
  bool accepted = apply_line_settings(t, serial, flags);
  int error = EINVAL;
  if (accepted && ::tcsetattr(fd, TCSANOW, &t) != 0) {
    accepted = false;
    error = errno;
  }
  if (!accepted) {
    diag_sys(error, "copy_nw-9");
    log_code_line(s.env.errors, error, "copy_nw-9");
    return false;
  }
  if (serial.flow != 0) apply_lines(fd, flags);
  return true;
}

void show_in_use(Server& s) {
  s.env.prompter.message_box(
      {"KESTAL - Ausgabe", std::string(in_use_text), MbButtons::ok, MbIcon::warning});
}

enum class OpenEnd { open, network, in_use, invalid };

// Opens the device for copy_nw: read and write, non-blocking, for this program alone.
OpenEnd open_port(Server& s, std::string_view device, Device& out) {
  if (is_network_name(device)) return OpenEnd::network;
  auto path = port_device_path(s.dir(), device);
  if (!path) return OpenEnd::invalid;
  const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return held_elsewhere(errno) ? OpenEnd::in_use : OpenEnd::invalid;
  const bool tty = ::isatty(fd) == 1;
  const bool exclusive_tty = tty && ::ioctl(fd, TIOCEXCL) == 0;
  out.hold(fd, exclusive_tty);
  // TIOCEXCL does not hold against root, and other devices have nothing like it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    out.close();
    return OpenEnd::in_use;
  }
  if (tty) make_terminal_transparent(fd);
  return OpenEnd::open;
}

enum class BlockEnd { sent, aborted, cancelled, failed };

// Writes one block to the non-blocking device, waiting while it has no room.
BlockEnd send_block(Server& s, Progress& progress, int fd, const char* data, std::size_t n,
                    int& error) {
  std::size_t done = 0;
  auto write_some = [&]() {
    const ssize_t w = ::write(fd, data + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      return true;
    }
    if (w < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    error = w < 0 ? errno : EIO;
    return false;
  };
  if (!write_some()) return BlockEnd::failed;
  int steps = first_question_steps;
  while (done < n) {
    progress.pump();
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, s.state.port_wait_step_ms);
    if (ready < 0 && errno != EINTR) {
      error = errno;
      return BlockEnd::failed;
    }
    if (ready > 0) {
      // A write that fails while the block is pending is a failed write, not a sent block.
      if (!write_some()) return BlockEnd::failed;
      continue;
    }
    if (ready < 0) continue;
    if (!progress.go_on()) return BlockEnd::aborted;
    if (--steps > 0) continue;
    if (s.env.prompter.device_not_ready(device_dialog_seconds, true) == IDCANCEL) {
      return BlockEnd::cancelled;
    }
    steps = later_question_steps;
  }
  return BlockEnd::sent;
}

// Writes all of `n` bytes with blocking writes; false with `error` on a failure.
bool write_all(int fd, const char* data, std::size_t n, int& error) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error = w < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

bool copy_nw(Server& s, std::string_view file, std::string_view device_field, int& result) {
  const std::string_view device =
      device_field.substr(0, static_cast<std::size_t>(zstr_len(device_field)));
  const bool serial = device.starts_with("COM");
  ErrorLog& log = s.env.errors;

  PlotData data;
  const ReadOutcome read = read_plot_file(s.dir(), file, data);
  switch (read.end) {
    case ReadEnd::done:
      break;
    case ReadEnd::missing:
      result = 1;
      log.write_line("copy_nw-3:name=" + name_field(file, 30));
      return false;
    case ReadEnd::open_failed:
      result = 1;
      log.write_line("copy_nw-4:name=" + name_field(file, 30));
      return false;
    case ReadEnd::no_memory:
      // Nothing is sent of a file that cannot be held whole.
      result = 1;
      diag_alloc("COPY_NW-5");
      return false;
    case ReadEnd::read_failed:
      result = 1;
      diag_sys(read.status, "COPY_NW-5");
      return false;
  }

  SigpipeGuard sigpipe;
  Device port;
  switch (open_port(s, device, port)) {
    case OpenEnd::open:
      break;
    case OpenEnd::network:
      s.env.prompter.message_box({"Ausgabe...",
                                  "Netzwerk-Drucker nicht bereit oder Netzwerk nicht verfügbar !"
                                  "\rDruckername:  " +
                                      std::string(device),
                                  MbButtons::ok, MbIcon::error});
      result = 2;
      return false;
    case OpenEnd::in_use:
      show_in_use(s);
      result = 2;
      return false;
    case OpenEnd::invalid:
      log.write_line("copy_nw-6:InvalidPort=" + std::string(device));
      result = 2;
      return false;
  }
  if (serial && !configure_serial(s, port.fd(), device)) {
    port.close();
    result = 2;
    return false;
  }

  Progress progress(s);
  progress.open();
  if (data.size == 0 || !progress.go_on()) {
    result = 0;
    return progress.go_on();
  }

  std::int64_t p = 1;
  std::int64_t r = data.size;
  std::int64_t n = 0;
  int error = 0;
  for (;;) {
    progress.pump();
    n = std::min<std::int64_t>(r, port_block);
    const BlockEnd end = send_block(s, progress, port.fd(), data.bytes.get() + (p - 1),
                                    static_cast<std::size_t>(n), error);
    if (end == BlockEnd::failed) break;
    if (end == BlockEnd::aborted) {
      result = 0;
      return false;
    }
    if (end == BlockEnd::cancelled) {
      result = 2;
      return false;
    }
    p += n;
    r -= n;
    progress.show(p - 1, data.size);
    if (r == 0 || !progress.go_on()) {
      result = 0;
      return progress.go_on();
    }
  }

  // The device refused a write outright.
  progress.close();
  port.close();
  if (!serial) {
    log.write_line(
        "copy_N_port: switch to copy_N_fw; osize,size,pos,nz=" + fixed_int(data.size, 10) +
        fixed_int(r, 10) + fixed_int(p, 10) + fixed_int(n, 10));
    data.bytes.reset();
    // A transfer that the fallback completed is a complete transfer.
    if (copy_nw_fw(s, file, device, result)) return true;
    // The operator's abort is no failure, in the fallback as anywhere.
    if (result == 0) return false;
  }
  diag_sys(error, "copy_nz-1");
  log.write_line("copy_nz-1: portname=" + std::string(device));
  log.write_line("           filename=" + std::string(file));
  log.write_line("           pos,nz,size=" + fixed_int(p, 9) + fixed_int(n, 9) + fixed_int(r, 9));
  result = 2;
  return false;
}

bool copy_nw_fw(Server& s, std::string_view file, std::string_view device_field, int& result) {
  const std::string_view device =
      device_field.substr(0, static_cast<std::size_t>(zstr_len(device_field)));
  ErrorLog& log = s.env.errors;

  PlotData data;
  const ReadOutcome read = read_plot_file(s.dir(), file, data);
  switch (read.end) {
    case ReadEnd::done:
      break;
    case ReadEnd::missing:
      result = 1;
      log.write_line("copy_nw_fw-1:name=" + name_field(file, 60));
      return false;
    case ReadEnd::open_failed:
      result = 1;
      log.write_line("copy_nw_fw-2:name=" + name_field(file, 60));
      return false;
    case ReadEnd::no_memory:
      result = 1;
      diag_alloc("copy_nw_fw-3");
      return false;
    case ReadEnd::read_failed:
      result = 1;
      log.write_line("copy_nw_fw-3:Lesefehler..." + fixed_int(read.status, 7));
      return false;
  }

  SigpipeGuard sigpipe;
  FdCloser fd;
  if (!is_network_name(device)) {
    if (auto path = port_device_path(s.dir(), device)) {
      // Opened without waiting (a FIFO without reader would block here for good), then
      // written with blocking writes.
      fd.reset(::open(path->c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
      if (fd.get() >= 0) {
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
        if (::isatty(fd.get()) == 1) make_terminal_transparent(fd.get());
      }
    }
  }
  if (fd.get() < 0) {
    result = 2;
    log.write_line("copy_nw_fw-5:Open=" + std::string(device));
    return false;
  }

  Progress progress(s);
  progress.open();
  if (data.size == 0 || !progress.go_on()) {
    result = 0;
    return progress.go_on();
  }
  std::int64_t p = 1;
  std::int64_t r = data.size;
  for (;;) {
    progress.pump();
    const std::int64_t n = std::min<std::int64_t>(r, fallback_block);
    int error = 0;
    if (!write_all(fd.get(), data.bytes.get() + (p - 1), static_cast<std::size_t>(n), error)) {
      diag_sys(error, "copy_nw_fw-4");
      log_code_line(log, error, "copy_nw_fw-4");
      result = 2;
      return false;
    }
    p += n;
    progress.show(p - 1, data.size);
    r -= n;
    if (r == 0 || !progress.go_on()) {
      result = 0;
      return progress.go_on();
    }
  }
}

}  // namespace kwart
