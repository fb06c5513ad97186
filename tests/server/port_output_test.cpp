/*
 * Drives the port output routines copy_nw and copy_nw_fw against real devices: pseudo-terminals,
 * regular files, FIFOs and a device that refuses writes. The usual path is that a test writes the
 * port mapping into kwart.ini and a plot file into the spool, calls a routine with a target name,
 * and then compares the received bytes, the PortResult, the error log, the prompter's boxes and
 * the recorded progress. Behaviour during a transfer is steered through callbacks that run inside
 * pumps, window closings and device questions. A transfer larger than the line's buffer needs a
 * reader started before the call, or it waits for room. The recording window and the server's port
 * state live as long as the fixture, so tests with several transfers reset what they count.
 */
#include "server/port_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/error_log.h"
#include "common/prompter.h"
#include "common/timer_service.h"
#include "common/window_model.h"
#include "server/serial_line.h"
#include "server/server.h"
#include "support/no_free_descriptors.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using test::PtyPair;
using test::TempDir;

// No result yet: a value no routine gives.
constexpr auto no_result = static_cast<PortResult>(-99);

// The progress window as a test sees it: what was shown, how often the pump ran, and an
// "Abbruch" pressed during a chosen pump.
class RecordingUi final : public OutputUi {
 public:
  // Counts the attempt even when fail_open makes it fail. Clearing the values here means that
  // after a switch to the fallback, which opens a second window, the record holds the fallback's
  // progress alone. The counters opened, closed and pumps are not reset and run on over several
  // transfers.
  bool open_progress() override {
    ++opened;
    pressed_ = false;
    values.clear();
    return !fail_open;
  }
  void set_progress(int permille) override { values.push_back(permille); }
  // The count goes up before the callback runs, so a callback that tests for closed == 1 acts at
  // the end of the first window. Tests use that moment to change kwart.ini between the first
  // routine and its fallback.
  void close_progress() override {
    ++closed;
    if (on_close) on_close();
  }
  // The press is recorded before on_pump runs, so a callback in the same pump already acts after
  // the abort. The comparison is with the running total of pumps: "the next pump" is pumps + 1,
  // not 1. Once pressed, the button stays pressed until a window is opened again.
  void pump_one() override {
    ++pumps;
    if (abort_at_pump != 0 && pumps == abort_at_pump) pressed_ = true;
    if (on_pump) on_pump(pumps);
  }
  bool abort_requested() override { return pressed_; }

  // Stands for a window that could not be created. This differs from having no OutputUi at all: a
  // failed window is logged by copy_nw, a null pointer in the server's environment is not.
  bool fail_open = false;
  int abort_at_pump = 0;  // 0: never
  std::function<void(int pump)> on_pump;
  std::function<void()> on_close;
  // The first entry is the 0 shown at the start and each block adds one, so size() - 1 is the
  // number of blocks reported so far.
  std::vector<int> values;
  int opened = 0;
  int closed = 0;
  int pumps = 0;

 private:
  bool pressed_ = false;
};

// Bytes that a terminal left in its usual mode would change: line ends, XON/XOFF,
// interrupt characters, every byte value.
std::string plot_bytes(std::size_t size) {
  std::string data(size, '\0');
  // Since 7 is odd, 256 bytes in a row take every byte value once, and i / 256 shifts each block
  // by one against the block before. Byte 0 is 0 and byte 256 is (1792 + 1) % 256 = 1. A lost,
  // doubled or swapped block therefore shows as well as a changed byte. The pattern repeats after
  // 65,536 bytes.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 256) % 256);
  return data;
}

class PortOutputTest : public ::testing::Test {
 protected:
  PortOutputTest()
      : server(ServerEnv{window, dir, clock, timers, prompter, errors, &ui, [](int) {}}) {}

  // Waits of no length: a device that takes nothing brings the question at once. (With a
  // reader on the far side the real step is kept: a wait then lasts until there is room.)
  void waits_take_no_time() { server.port_state.wait_step_ms = 0; }

  // kwart.ini with [PORTS] and [SERIALPORT] lines ("KEY=value\n...").
  void settings(std::string_view ports, std::string_view serial = "") const {
    // Replaces the whole kwart.ini, so settings of an earlier call do not linger. Without serial
    // lines the [SERIALPORT] section is left out entirely, which is the case the "no section" row
    // needs. The port lines must end in a newline, or the next section header would join them.
    std::string text = "[KWART]\nCOMMAND=COM1:\n[PORTS]\n" + std::string(ports);
    if (!serial.empty()) text += "[SERIALPORT]\n" + std::string(serial);
    spool.write("kwart.ini", text);
  }
  void on_pty(std::string_view key, std::string_view serial = "") const {
    settings(std::string(key) + "=" + pty.slave_path() + "\n", serial);
  }
  // Writes the file into the spool and hands back the same bytes for comparison with what the
  // device received. An earlier file of that name is replaced.
  std::string plot(std::size_t size, std::string_view name = "T1.PLT") const {
    std::string data = plot_bytes(size);
    spool.write(name, data);
    return data;
  }
  bool logged(std::string_view line) const {
    for (const auto& l : errors.lines()) {
      if (l == line) return true;
    }
    return false;
  }
  std::string log_text() const {
    std::string all;
    for (const auto& l : errors.lines()) all += l + "\n";
    return all;
  }
  speed_t line_speed() const {
    const termios t = pty.slave_termios();
    return ::cfgetospeed(&t);
  }
  // A private node of the device that is always full: its lock is ours alone, while other
  // test programs may use /dev/full at the same time.
  std::string full_device() const {
    // Creating a device node needs privileges. Where mknod is refused, the shared device is used,
    // and the test then relies on no other program holding its lock at that moment.
    const std::string node = devices.file("full");
    if (::mknod(node.c_str(), S_IFCHR | 0600, ::makedev(1, 7)) == 0) return node;
    return "/dev/full";
  }
  // A line in a known state that differs from every default: 2400 baud, 7E1, CTS and
  // XON/XOFF flow, and the output processing of a fresh terminal.
  void preset_line() const {
    // Starts from the current settings and changes chosen bits, so that later checks can tell
    // "left alone" from "set to the default": 2400 baud is not the default 9600, and flow control
    // starts switched on. ONLCR would turn each line feed into two bytes, so a transfer that
    // forgets to switch output processing off fails the byte comparison.
    termios t = pty.slave_termios();
    ::cfsetispeed(&t, B2400);
    ::cfsetospeed(&t, B2400);
    // The old size, parity and stop bits have to be cleared first. CSIZE is a field of several
    // bits, so merely adding CS7 to a line set to CS8 would leave CS8 in place.
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARODD | CMSPAR | CSTOPB)) | CS7 |
                PARENB | CRTSCTS;
    t.c_iflag |= IXON | IXOFF;
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    t.c_oflag |= OPOST | ONLCR;
    pty.set_slave_termios(t);
  }

  TempDir spool;
  TempDir devices;
  // Built from spool, which must therefore be declared before it; in the same way timers needs
  // clock. Members are initialised in the order of declaration.
  SpoolDir dir = spool.spool();
  VirtualClock clock;
  TimerQueue timers{clock};
  ScriptedPrompter prompter;
  ErrorLog errors;
  Window window;
  RecordingUi ui;
  PtyPair pty;
  // Declared after everything its ServerEnv is built from: members are initialised in declaration
  // order whatever the constructor's list says, and destroyed in reverse, so the server goes
  // before the window, the clock and the terminal.
  Server server;
  // The routines write their outcome here. Tests that call them more than once set it back to
  // no_result, so that an ok left from the call before cannot pass for a new one.
  PortResult result = no_result;
};

// --- Transfers that reach the device ------------------------------------------------

TEST_F(PortOutputTest, SendsEveryByteUnchangedToASerialLine) {
  ASSERT_TRUE(pty.ok());
  preset_line();
  on_pty("COM1");
  const std::string data = plot(200000);
  // The reader has to run before the transfer starts. 200,000 bytes are more than the terminal
  // buffers, and with nobody reading, the transfer would stand waiting for room and end in the
  // device question.
  auto far_side = pty.read_in_background(data.size());

  EXPECT_TRUE(copy_nw(server.port_output(), "T1.PLT", output_target_of("COM1:"), result));
  EXPECT_EQ(result, PortResult::ok);
  const std::string got = far_side.get();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "bytes changed on the way";
  EXPECT_EQ(ui.opened, 1);
  EXPECT_EQ(ui.closed, 1);
  EXPECT_EQ(ui.values.back(), 1000);
  EXPECT_TRUE(prompter.device_dialogs.empty());
}

// A kB figure of /proc/self/status ("VmRSS", "VmHWM"); -1 when it cannot be read.
std::int64_t memory_kb(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon after the key keeps a key from matching a longer one that merely begins with it,
    // and the length check comes first so that the index is valid. For a line such as "VmRSS:
    // 5120 kB", strtoll skips the blanks and stops at the unit, giving 5120.
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::strtoll(line.c_str() + key.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// The hash so far goes in and the new one comes out, so the result does not depend on how the
// stream is cut up: the file read in 1 MB chunks and the terminal read in small pieces give the
// same value. The cast to unsigned char keeps bytes above 127 from being sign-extended into the
// upper bits.
std::uint64_t fnv1a(std::uint64_t hash, const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
  }
  return hash;
}
constexpr std::uint64_t fnv_start = 14695981039346656037ull;

TEST_F(PortOutputTest, AHugePlotFileGoesOutByteForByteWithBoundedMemory) {
  ASSERT_TRUE(pty.ok());
  on_pty("LPT1");
  // 64 MB, mostly holes, with every byte value written at the start, in the middle, at a
  // window boundary and at the end.
  constexpr std::int64_t size = std::int64_t{64} << 20;
  {
    const int fd =
        ::open(spool.file("BIG.PLT").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Stretching the empty file gives it its full size without writing 64 MB; unwritten parts read
    // as zero bytes and are sent like any others.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    const std::string marks = plot_bytes(5000);
    // The third offset puts 2,500 bytes on each side of the 1 MB mark, so a slip where one window
    // ends and the next begins would damage the pattern. The last one ends exactly with the file.
    for (std::int64_t at : {std::int64_t{0}, size / 2 - 77, (std::int64_t{1} << 20) - 2500,
                            size - static_cast<std::int64_t>(marks.size())}) {
      ASSERT_EQ(::pwrite(fd, marks.data(), marks.size(), at), static_cast<ssize_t>(marks.size()));
    }
    ::close(fd);
  }
  std::uint64_t expected = fnv_start;
  {
    const int fd = ::open(spool.file("BIG.PLT").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The expected hash is taken from the file itself, holes included. The chunk lives inside this
    // block and is released before the memory figure is first read.
    std::vector<char> chunk(1 << 20);
    ssize_t n = 0;
    while ((n = ::read(fd, chunk.data(), chunk.size())) > 0) {
      expected = fnv1a(expected, chunk.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  // The far side hashes what it gets instead of keeping it.
  const int master = pty.master();
  auto far_side = std::async(std::launch::async, [master] {
    std::uint64_t hash = fnv_start;
    std::int64_t count = 0;
    std::array<char, 65536> buffer{};
    while (count < size) {
      // The wait for data is limited to ten seconds, so if the transfer stops early the reader
      // ends with a short count and the test fails instead of hanging on the future.
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = ::read(master, buffer.data(), buffer.size());
      if (n <= 0) break;
      hash = fnv1a(hash, buffer.data(), static_cast<std::size_t>(n));
      count += n;
    }
    return std::pair{count, hash};
  });
  // 64 MB make 262,144 blocks, plus the 0 at the start. The reservation survives open_progress,
  // because clearing a vector keeps its capacity, so the record does not grow during the measured
  // transfer.
  ui.values.reserve((size / 256) + 2);  // the test's own record, kept out of the figure
  const std::int64_t before = memory_kb("VmRSS");
  ASSERT_GT(before, 0);

  EXPECT_TRUE(copy_nw(server.port_output(), "BIG.PLT", output_target_of("LPT1:"), result))
      << log_text();
  EXPECT_EQ(result, PortResult::ok);
  // VmHWM is the highest resident size the process has reached, so the test's own allocations
  // count too. A routine that loaded the whole 64 MB would go far beyond the 16 MB allowed.
  const std::int64_t peak = memory_kb("VmHWM");
  const auto [count, hash] = far_side.get();
  EXPECT_EQ(count, size);
  EXPECT_EQ(hash, expected) << "bytes changed on the way";
  EXPECT_LT(peak - before, 16 * 1024) << "kB more at the peak than before the transfer";
  EXPECT_EQ(ui.values.size(), static_cast<std::size_t>(size / 256 + 1));
  // The record has 262,145 entries, so the middle one has index 131,072: exactly half of the
  // blocks and thus 500 permille.
  EXPECT_EQ(ui.values[ui.values.size() / 2], 500);
  EXPECT_EQ(ui.values.back(), 1000);
}

TEST_F(PortOutputTest, SendsUnchangedToAParallelPortThatIsATerminal) {
  ASSERT_TRUE(pty.ok());
  // The preset has output processing on, and the data contains line feeds. That the bytes still
  // arrive unchanged shows that it is switched off for a terminal used as a parallel port too,
  // while the speed stays at the preset 2400 baud.
  preset_line();
  on_pty("LPT2");
  const std::string data = plot(5000);
  auto far_side = pty.read_in_background(data.size());
  EXPECT_TRUE(copy_nw(server.port_output(), "t1.plt", output_target_of("LPT2:"), result))
      << "the plot file resolves without case";
  EXPECT_EQ(result, PortResult::ok);
  EXPECT_TRUE(far_side.get() == data);
  // No line settings for a parallel port.
  EXPECT_EQ(line_speed(), B2400);
}

TEST_F(PortOutputTest, WritesPlainlyToARegularFileAsPort) {
  devices.write("lpt1.out", "");
  settings("LPT1=" + devices.file("lpt1.out") + "\n");
  const std::string data = plot(600);
  EXPECT_TRUE(copy_nw(server.port_output(), "T1.PLT", output_target_of("LPT1:"), result));
  EXPECT_EQ(result, PortResult::ok);
  EXPECT_EQ(devices.read("lpt1.out"), data);
  // The values are rounded down: 256 * 1000 / 600 = 426, 512 * 1000 / 600 = 853, and the last,
  // short block brings exactly 1000. The leading 0 is shown before the first block.
  EXPECT_EQ(ui.values, (std::vector<int>{0, 426, 853, 1000})) << "blocks of 256, 256 and 88";
  EXPECT_EQ(ui.pumps, 3) << "one pump per block";
}

TEST_F(PortOutputTest, ProgressOfALargeFileNeedsNoMoreThanItsShare) {
  devices.write("lpt1.out", "");
  settings("LPT1=" + devices.file("lpt1.out") + "\n");
  constexpr std::int64_t size = 3000000;
  plot(size);
  EXPECT_TRUE(copy_nw(server.port_output(), "T1.PLT", output_target_of("LPT1:"), result));
  // 3,000,000 / 256 is 11,718.75, so there are 11,719 blocks, the last one short, plus the 0 at
  // the start.
  ASSERT_EQ(ui.values.size(), static_cast<std::size_t>(1 + (size + 255) / 256));
  bool half = false;
  for (std::size_t k = 1; k < ui.values.size(); ++k) {
    const std::int64_t sent = std::min<std::int64_t>(static_cast<std::int64_t>(k) * 256, size);
    // The product needs 64 bits: near the end, sent * 1000 is about 3,000,000,000, beyond the
    // 2,147,483,647 of a signed 32-bit integer. The first block past the middle is number 5,860,
    // with 1,500,160 bytes sent, which still rounds down to 500.
    ASSERT_EQ(ui.values[k], sent * 1000 / size) << "after block " << k;
    if (sent >= size / 2 && !half) {
      EXPECT_EQ(ui.values[k], 500) << "when half of the bytes are out";
      half = true;
    }
  }
  EXPECT_EQ(ui.values.back(), 1000);
}

TEST_F(PortOutputTest, AnEmptyFileOpensTheDeviceAndSendsNothing) {
  ASSERT_TRUE(pty.ok());
  on_pty("COM1");
  plot(0);
  EXPECT_TRUE(copy_nw(server.port_output(), "T1.PLT", output_target_of("COM1:"), result));
  EXPECT_EQ(result, PortResult::ok);
  EXPECT_EQ(ui.opened, 1);
  EXPECT_EQ(ui.closed, 1);
  // With no block there is no progress step, so the window shows its 0 and never reaches 1000. The
  // transfer counts as successful all the same.
  EXPECT_EQ(ui.values, (std::vector<int>{0}));
  EXPECT_EQ(pty.read(1, 100), "");
  // The device was opened and configured.
  EXPECT_EQ(line_speed(), B9600);
}

TEST_F(PortOutputTest, RunsWithoutAnyProgressWindow) {
  devices.write("lpt1.out", "");
  settings("LPT1=" + devices.file("lpt1.out") + "\n");
  const std::string data = plot(1000);
  // A server without an OutputUi is a normal way to run: nothing is logged, and the file goes out
  // in full with no pump and no way to abort.
  server.env.output_ui = nullptr;
  EXPECT_TRUE(copy_nw(server.port_output(), "T1.PLT", output_target_of("LPT1:"), result));
  EXPECT_EQ(result, PortResult::ok);
  EXPECT_EQ(devices.read("lpt1.out"), data);
  EXPECT_TRUE(errors.lines().empty()) << log_text();
}

// --- Serial line settings -------------------------------------------------------------

TEST_F(PortOutputTest, AppliesTheSerialSettingsToTheLine) {
  ASSERT_TRUE(pty.ok());
  // Each row gives the [SERIALPORT] lines and the state the line must have afterwards. STOPBIT 1
  // and 2 both end up as CSTOPB, since termios knows no separate setting for one and a half.
  // FLOW=768 is 0x300, the two XON/XOFF bits together. Any FLOW other than 0 drops the preset's
  // own flow control first, which is why FLOW=2 leaves CTS and XON/XOFF off.
  struct Row {
    std::string_view name;
    std::string_view serial;
    speed_t speed;
    tcflag_t parity;  // PARODD | CMSPAR as set (a pseudo-terminal always reports CS8 and no
                      // PARENB; the mapping test below covers those)
    bool two_stop;
    bool cts;
    bool xon;
    bool xoff;
    bool parity_check;
  };
  static constexpr std::array rows{
      // FLOW 0 keeps the line's own flow control (CTS and XON/XOFF of the preset).
      Row{"no section", "", B9600, 0, false, true, true, true, false},
      Row{"FLOW=4 is CTS only", "FLOW=4\n", B9600, 0, false, true, false, false, false},
      Row{"XON/XOFF both ways", "FLOW=768\n", B9600, 0, false, false, true, true, false},
      Row{"parity check, no flow", "FLOW=2\n", B9600, 0, false, false, false, false, true},
      Row{"odd, 7 bits, two stop bits", "BAUDRATE=19200\nPARITY=1\nDATABIT=7\nSTOPBIT=2\n", B19200,
          PARODD, true, true, true, true, false},
      Row{"even", "PARITY=2\nFLOW=4\n", B9600, 0, false, true, false, false, false},
      Row{"mark", "PARITY=3\n", B9600, PARODD | CMSPAR, false, true, true, true, false},
      Row{"space", "PARITY=4\n", B9600, CMSPAR, false, true, true, true, false},
      Row{"one and a half stop bits", "DATABIT=5\nSTOPBIT=1\nBAUDRATE=1200\n", B1200, 0, true, true,
          true, true, false},
      Row{"fast line", "BAUDRATE=115200\n", B115200, 0, false, true, true, true, false},
  };
  for (const auto& row : rows) {
    // Needed for every row: the terminal keeps the settings of the row before, and the rows with
    // FLOW 0 expect the flow control of the preset.
    preset_line();
    on_pty("COM1", row.serial);
    // 300 bytes fit into the terminal's buffer, so they can be read after the transfer and no
    // background reader is needed.
    const std::string data = plot(300);
    result = no_result;
    EXPECT_TRUE(copy_nw(server.port_output(), "T1.PLT", output_target_of("COM1:"), result))
        << row.name << "\n"
        << log_text();
    EXPECT_EQ(result, PortResult::ok) << row.name;
    EXPECT_TRUE(pty.read(data.size()) == data) << row.name;
    const termios t = pty.slave_termios();
    EXPECT_EQ(::cfgetospeed(&t), row.speed) << row.name;
    EXPECT_EQ(::cfgetispeed(&t), row.speed) << row.name;
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), row.parity) << row.name;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, row.two_stop) << row.name;
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, row.cts) << row.name;
    EXPECT_EQ((t.c_iflag & IXON) != 0, row.xon) << row.name;
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, row.xoff) << row.name;
    EXPECT_EQ((t.c_iflag & INPCK) != 0, row.parity_check) << row.name;
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << row.name << ": output processing would change bytes";
  }
}

TEST(SerialSettings, MapToTheTerminalLine) {
  struct Row {
    std::string_view name;
    SerialSettings serial;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;
    bool two_stop;
  };
  static constexpr tcflag_t parity_bits = PARENB | PARODD | CMSPAR;
  static constexpr std::array rows{
      Row{"defaults", {}, B9600, CS8, 0, false},
      Row{"odd 7 two", {0, 19200, 1, 7, 2}, B19200, CS7, PARENB | PARODD, true},
      Row{"even 6", {0, 4800, 2, 6, 0}, B4800, CS6, PARENB, false},
      Row{"mark 5", {0, 300, 3, 5, 1}, B300, CS5, PARENB | PARODD | CMSPAR, true},
      Row{"space 8", {0, 38400, 4, 8, 0}, B38400, CS8, PARENB | CMSPAR, false},
  };
  for (const auto& [name, serial, speed, size, parity, two_stop] : rows) {
    termios t{};
    // The starting line has bits set that most rows expect to be gone, so a mapping that adds bits
    // without clearing the old ones fails. The first row, for instance, must get from 7 bits with
    // parity and two stop bits to plain CS8.
    t.c_cflag = CS7 | PARENB | PARODD | CMSPAR | CSTOPB;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG;
    t.c_iflag = ICRNL;
    ASSERT_TRUE(apply_serial_settings(t, serial, flow_bit::binary)) << name;
    EXPECT_EQ(::cfgetospeed(&t), speed) << name;
    EXPECT_EQ(t.c_cflag & CSIZE, size) << name;
    EXPECT_EQ(t.c_cflag & parity_bits, parity) << name;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, two_stop) << name;
    EXPECT_EQ(t.c_oflag & OPOST, 0u) << name;
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << name;
    EXPECT_EQ(t.c_iflag & ICRNL, 0u) << name;
  }
  struct Refused {
    std::string_view name;
    SerialSettings serial;
  };
  // Each entry has a single bad value among otherwise valid ones, so a refusal can be put down to
  // that value. 14400 baud is refused because termios has no speed constant for it.
  static constexpr std::array refused{
      Refused{"14400 baud", {0, 14400, 0, 8, 0}}, Refused{"no baud", {0, 0, 0, 8, 0}},
      Refused{"parity 5", {0, 9600, 5, 8, 0}},    Refused{"4 bits", {0, 9600, 0, 4, 0}},
      Refused{"9 bits", {0, 9600, 0, 9, 0}},      Refused{"stop 3", {0, 9600, 0, 8, 3}},
  };
  for (const auto& [name, serial] : refused) {
    termios t{};
    EXPECT_FALSE(apply_serial_settings(t, serial, 0)) << name;
  }
}

TEST(SerialSettings, FlowAddsDsrOrReplacesBitsTwoToFourteen) {
  // With FLOW 0 the line's flags stay and the DSR bit 0x8 is added: 0x1015 becomes 0x101D. Any
  // other FLOW clears bits 2 to 14 (0x7FFC) and then adds its own bits: 0xFFFFF becomes 0xF8003,
  // and with FLOW 4 that gives 0xF8007.
  struct Row {
    std::string_view name;
    std::uint32_t line;
    std::uint32_t flow;
    std::uint32_t flags;
  };
  static constexpr std::array rows{
      Row{"FLOW 0 adds DSR output flow", 0x1015u, 0, 0x101Du},
      Row{"FLOW 4: CTS only", 0x1315u, 4, 0x0005u},
      Row{"bits 0, 1 and 15 up stay", 0xFFFFFu, 4, 0xF8007u},
      Row{"FLOW sets DTR and RTS", 0x0001u, 0x1010u, 0x1011u},
  };
  for (const auto& [name, line, flow, flags] : rows) {
    EXPECT_EQ(flags_with_flow(line, flow), flags) << name;
  }
  termios t{};
  t.c_cflag = CRTSCTS;
  t.c_iflag = IXON | INPCK;
  // The opposite direction, from a terminal line to flags. With only RTS raised, no DTR bit
  // appears, and IXON without IXOFF gives the output half of XON/XOFF alone. The binary bit is
  // there even for an empty termios.
  EXPECT_EQ(line_flags(t, TIOCM_RTS), flow_bit::binary | flow_bit::parity_check |
                                          flow_bit::cts_out | flow_bit::xon_out |
                                          (1u << flow_bit::rts_shift));
  EXPECT_EQ(line_flags(termios{}, std::nullopt),
            flow_bit::binary | (1u << flow_bit::dtr_shift) | (1u << flow_bit::rts_shift))
      << "a device without modem lines counts as having both raised";
}

TEST_F(PortOutputTest, ReportsTheMissingDsrFlowControlOnce) {
  ASSERT_TRUE(pty.ok());
  on_pty("COM1");
  plot(10);
  // Without a FLOW setting, DSR flow control is added to the flags, and a terminal line cannot
  // provide it, hence the message. Both transfers use the same server, and the second one must
  // work without logging it again.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(copy_nw(server.port_output(), "T1.PLT", output_target_of("COM1:"), result)) << i;
    EXPECT_EQ(pty.read(10), plot_bytes(10)) << i;
  }
  ASSERT_EQ(errors.lines().size(), 1u) << log_text();
  EXPECT_EQ(errors.lines()[0], "copy_nw: DSR output flow control not available on COM1:");
}

TEST_F(PortOutputTest, ALineThatRefusesItsSettingsIsADeviceFailure) {
  ASSERT_TRUE(pty.ok());
  struct Row {
    std::string_view name;
    std::string_view serial;
  };
  static constexpr std::array rows{
      Row{"baud rate the line lacks", "BAUDRATE=14400\n"},
      Row{"nine data bits", "DATABIT=9\n"},
      Row{"parity code 5", "PARITY=5\n"},
      Row{"stop bit code 3", "STOPBIT=3\n"},
  };
  for (const auto& [name, serial] : rows) {
    // Puts the line at 2400 baud before each refusal. Finding that speed afterwards shows that a
    // refused setting leaves the line as it was, even where the speed itself was acceptable and
    // something else was at fault.
    preset_line();
    on_pty("COM1", serial);
    plot(300);
    const std::size_t before = errors.lines().size();
    result = no_result;
    EXPECT_FALSE(copy_nw(server.port_output(), "T1.PLT", output_target_of("COM1:"), result))
        << name;
    EXPECT_EQ(result, PortResult::device_problem) << name;
    ASSERT_GT(errors.lines().size(), before) << name;
    EXPECT_EQ(errors.lines().back(), "F000022:copy_nw-9") << name;
    EXPECT_EQ(pty.read(1, 100), "") << name << ": nothing sent";
    EXPECT_EQ(line_speed(), B2400) << name;
  }
  EXPECT_EQ(ui.opened, 0) << "no progress window for a device that failed";
}

TEST_F(PortOutputTest, ANameInLowerCaseIsNoSerialPort) {
  ASSERT_TRUE(pty.ok());
  // The name still finds the device entry for COM1, but is not taken for a serial port. So neither
  // the 19200 baud nor the report about DSR flow control appears, while the bytes must arrive
  // unchanged over a line preset to change them.
  preset_line();
  on_pty("COM1", "BAUDRATE=19200\n");
  const std::string data = plot(700);
  EXPECT_TRUE(copy_nw(server.port_output(), "T1.PLT", output_target_of("com1:"), result));
  EXPECT_TRUE(pty.read(data.size()) == data);
  const termios t = pty.slave_termios();
  EXPECT_EQ(::cfgetospeed(&t), B2400) << "no line settings";
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  EXPECT_TRUE(errors.lines().empty()) << log_text();
}

// --- Devices that cannot be used ------------------------------------------------------

TEST_F(PortOutputTest, APortHeldByAnotherProgramGivesTheInUseBox) {
  ASSERT_TRUE(pty.ok());
  on_pty("COM1");
  plot(100);
  struct Row {
    std::string_view name;
    std::function<bool(int fd)> hold;
    std::function<void(int fd)> release;
  };
  // A flock belongs to the open file description, not to the process, so a second open in this
  // same test conflicts with it just as another program's would. The two rows are separate ways of
  // claiming a line, and each must be noticed by itself.
  const std::array rows{
      Row{"a lock on the device", [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; },
          [](int fd) { ::flock(fd, LOCK_UN); }},
      Row{"the line in exclusive mode", [](int fd) { return ::ioctl(fd, TIOCEXCL) == 0; },
          [](int fd) { ::ioctl(fd, TIOCNXCL); }},
  };
  for (const auto& row : rows) {
    prompter.boxes.clear();
    // The counter runs on over the rows and over the successful transfer at the end of each, so
    // the check compares with its value at the start of the row.
    const int windows_before = ui.opened;
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test program.
    const int holder = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0) << row.name;
    ASSERT_TRUE(row.hold(holder)) << row.name;

    result = no_result;
    EXPECT_FALSE(copy_nw(server.port_output(), "T1.PLT", output_target_of("COM1:"), result))
        << row.name;
    EXPECT_EQ(result, PortResult::device_problem) << row.name;
    ASSERT_EQ(prompter.boxes.size(), 1u) << row.name;
    EXPECT_EQ(prompter.boxes[0].caption, "KESTAL - Ausgabe") << row.name;
    EXPECT_EQ(prompter.boxes[0].text,
              "Die angegebene Schnittstelle wird gerade von einer anderen Anwendung genutzt.")
        << row.name;
    EXPECT_EQ(prompter.boxes[0].icon, MbIcon::warning) << row.name;
    EXPECT_EQ(pty.read(1, 100), "") << row.name;
    EXPECT_EQ(ui.opened, windows_before) << row.name;
    int exclusive = 0;
    ::ioctl(holder, TIOCGEXCL, &exclusive);
    EXPECT_EQ(exclusive != 0, row.name == rows[1].name) << row.name << ": the holder's mode stays";

    // Once the other program lets go, the port is ours, and it is left as it was found.
    row.release(holder);
    ::close(holder);
    // The same port must work as soon as it is released: a refused attempt may leave neither a
    // lock nor exclusive mode behind. The check after it asks the terminal again, since a finished
    // transfer must not leave it exclusive either.
    EXPECT_TRUE(copy_nw(server.port_output(), "T1.PLT", output_target_of("COM1:"), result))
        << row.name;
    EXPECT_EQ(pty.read(100), plot_bytes(100)) << row.name;
    ::ioctl(pty.slave(), TIOCGEXCL, &exclusive);
    EXPECT_EQ(exclusive, 0) << row.name;
  }
}

TEST_F(PortOutputTest, ADeviceThatCannotBeOpenedIsAnInvalidPort) {
  // The device row with a zero byte passes its length of 19 explicitly, because a string_view made
  // from a plain literal would end at the zero and never show the routine the characters behind
  // it. The log must name the port up to the zero only.
  struct Row {
    std::string_view name;
    std::string_view ports;
    std::string_view device;
    std::string_view line;
  };
  static constexpr std::array rows{
      Row{"missing path", "COM1=/nonexistent/kwart/ttyX\n", "COM1:", "copy_nw-6:InvalidPort=COM1:"},
      Row{"directory", "LPT3=/\n", "LPT3:", "copy_nw-6:InvalidPort=LPT3:"},
      Row{"no numbered port", "", "PRN:", "copy_nw-6:InvalidPort=PRN:"},
      Row{"name ends at its zero byte", "COM1=/nonexistent/kwart/ttyX\n",
          std::string_view("COM1:\0xxxxxxxxxxxxx", 19), "copy_nw-6:InvalidPort=COM1:"},
  };
  for (const auto& [name, ports, device, line] : rows) {
    settings(ports);
    plot(100);
    result = no_result;
    EXPECT_FALSE(copy_nw(server.port_output(), "T1.PLT", output_target_of(device), result)) << name;
    EXPECT_EQ(result, PortResult::device_problem) << name;
    ASSERT_FALSE(errors.lines().empty()) << name;
    EXPECT_EQ(errors.lines().back(), line) << name;
  }
  EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(PortOutputTest, AFifoWithoutAReaderIsAnInvalidPort) {
  const std::string fifo = devices.file("plotter.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  settings("LPT1=" + fifo + "\n");
  plot(600);
  // Opening a FIFO for writing waits for a reader unless it is done without blocking. The call has
  // to come back with a failure here; a blocking open would hang the test, and in use the server
  // with it.
  EXPECT_FALSE(copy_nw(server.port_output(), "T1.PLT", output_target_of("LPT1:"), result));
  EXPECT_EQ(result, PortResult::device_problem);
  EXPECT_EQ(errors.lines(), std::vector<std::string>{"copy_nw-6:InvalidPort=LPT1:"});
  EXPECT_EQ(ui.opened, 0) << "nothing to show: the device did not open";
  // Nothing waits in the pipe for a reader that comes later.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(PtyPair::read_from(reader, 1, 50), "");
  ::close(reader);
}

TEST_F(PortOutputTest, ANetworkPrinterNameGivesTheNetworkBox) {
  settings("");
  plot(100);
  EXPECT_FALSE(
      copy_nw(server.port_output(), "T1.PLT", output_target_of("\\\\PLOTSRV\\HPGL"), result));
  EXPECT_EQ(result, PortResult::device_problem);
  ASSERT_EQ(prompter.boxes.size(), 1u);
  EXPECT_EQ(prompter.boxes[0].caption, "Ausgabe...");
  EXPECT_EQ(prompter.boxes[0].text,
            "Netzwerk-Drucker nicht bereit oder Netzwerk nicht verfügbar !\r"
            "Druckername:  \\\\PLOTSRV\\HPGL");
  EXPECT_EQ(prompter.boxes[0].icon, MbIcon::error);
}

// --- Plot file problems ---------------------------------------------------------------

TEST_F(PortOutputTest, AMissingPlotFileIsAFileProblem) {
  ASSERT_TRUE(pty.ok());
  on_pty("COM1");
  // The log line has a field of 30 characters for the name: shorter names are padded on the left,
  // so T1.PLT gets 24 blanks, and longer ones lose their end. The port is valid throughout, so the
  // failure comes from the file alone, and nothing may reach the device.
  struct Row {
    std::string_view file;
    std::string_view line;
  };
  static constexpr std::array rows{
      Row{"T1.PLT", "copy_nw-3:name=                        T1.PLT"},
      Row{"a-name-that-is-longer-than-thirty-characters.plt",
          "copy_nw-3:name=a-name-that-is-longer-than-thi"},
      Row{"../T1.PLT", "copy_nw-3:name=                     ../T1.PLT"},
  };
  for (const auto& [file, line] : rows) {
    result = no_result;
    EXPECT_FALSE(copy_nw(server.port_output(), file, output_target_of("COM1:"), result)) << file;
    EXPECT_EQ(result, PortResult::file_problem) << file;
    ASSERT_FALSE(errors.lines().empty()) << file;
    EXPECT_EQ(errors.lines().back(), line) << file;
  }
  EXPECT_EQ(ui.opened, 0);
  EXPECT_EQ(pty.read(1, 100), "");
}

TEST_F(PortOutputTest, APlotFileThatDoesNotOpenIsAFileProblem) {
  devices.write("lpt1.out", "");
  settings("LPT1=" + devices.file("lpt1.out") + "\n");
  plot(300);
  using Output = bool (*)(const PortOutput&, std::string_view, const OutputTarget&, PortResult&);
  // Both routines have the same signature and run through the same steps; their log lines differ
  // in the width of the name field, which is 30 characters for copy_nw and 60 for copy_nw_fw.
  struct Row {
    std::string_view name;
    Output output;
    std::string line;
  };
  const std::array rows{
      Row{"copy_nw", copy_nw, "copy_nw-4:name=" + std::string(24, ' ') + "T1.PLT"},
      Row{"copy_nw_fw", copy_nw_fw, "copy_nw_fw-2:name=" + std::string(54, ' ') + "T1.PLT"},
  };
  for (const auto& row : rows) {
    // Starts as true, so that the check for false below can be met by the routine's own answer and
    // not by the initial value.
    bool sent = true;
    bool limited = false;
    result = no_result;
    {
      // The file is there, but no descriptor is left to open it with.
      const test::NoFreeDescriptors no_descriptors;
      // Descriptors are scarce only inside this block. The results are kept in variables and
      // checked after it, when files such as the output can be opened again.
      limited = no_descriptors.active();
      if (limited)
        sent = row.output(server.port_output(), "T1.PLT", output_target_of("LPT1:"), result);
    }
    ASSERT_TRUE(limited) << row.name;
    EXPECT_FALSE(sent) << row.name;
    EXPECT_EQ(result, PortResult::file_problem) << row.name;
    ASSERT_FALSE(errors.lines().empty()) << row.name;
    EXPECT_EQ(errors.lines().back(), row.line) << row.name;
  }
  EXPECT_EQ(ui.opened, 0);
  EXPECT_EQ(devices.read("lpt1.out"), "");
}

TEST_F(PortOutputTest, APlotFileShorterThanItsSizeIsAReadFailure) {
  // The kernel's attribute files report a whole page as their size and hold a few bytes:
  // a file that lost its end after its size was taken.
  std::optional<SpoolDir> kernel = SpoolDir::open("/sys/kernel");
  const std::optional<FileStat> st = kernel ? kernel->stat("uevent_seqnum") : std::nullopt;
  const std::optional<std::string> content =
      kernel ? kernel->read_file("uevent_seqnum") : std::nullopt;
  // The case needs a file whose stated size is larger than its content. Where the system offers
  // none, as without sysfs, the test is skipped and does not fail.
  if (!st || !content || static_cast<std::int64_t>(content->size()) >= st->size) {
    GTEST_SKIP() << "no sysfs attribute file to read";
  }
  // A second server whose spool is the kernel's directory, sharing this fixture's prompter, error
  // log and window, so the checks below look in the usual places.
  Server on_kernel(ServerEnv{window, *kernel, clock, timers, prompter, errors, &ui, [](int) {}});
  EXPECT_FALSE(
      copy_nw(on_kernel.port_output(), "uevent_seqnum", output_target_of("LPT1:"), result));
  EXPECT_EQ(result, PortResult::file_problem);
  EXPECT_TRUE(errors.lines().empty()) << "copy_nw reports it to the diagnostic sink\n"
                                      << log_text();
  result = no_result;
  EXPECT_FALSE(
      copy_nw_fw(on_kernel.port_output(), "uevent_seqnum", output_target_of("LPT1:"), result));
  EXPECT_EQ(result, PortResult::file_problem);
  EXPECT_EQ(errors.lines(), std::vector<std::string>{"copy_nw_fw-3:Lesefehler...     -1"});
  EXPECT_EQ(ui.opened, 0);
}

// --- A device that stops taking data ----------------------------------------------------

TEST_F(PortOutputTest, AskedAfterTheWaitAndCancelledItIsADeviceFailure) {
  ASSERT_TRUE(pty.ok());
  on_pty("COM1");
  const std::string data = plot(1 << 20);  // far more than the line buffers
  waits_take_no_time();
  // The answers are used in order: the first question is answered with Retry, so waiting goes on,
  // and the second with Cancel, which turns the stall into a device failure.
  prompter.answer_device_dialog(IDRETRY);
  prompter.answer_device_dialog(IDCANCEL);

  EXPECT_FALSE(copy_nw(server.port_output(), "T1.PLT", output_target_of("COM1:"), result));
  EXPECT_EQ(result, PortResult::device_problem);
  EXPECT_EQ(prompter.device_dialogs, (std::vector<int>{30, 30})) << "Retry, then Cancel";
  EXPECT_EQ(ui.closed, 1);
  // What had gone out is the start of the file, unchanged.
  const std::string got = pty.read(data.size(), 200);
  ASSERT_GT(got.size(), 0u);
  ASSERT_LT(got.size(), data.size());
  // The amount the line took before it filled up is up to the kernel, so the test asks that it is
  // a true beginning of the file and not for a fixed length.
  EXPECT_TRUE(got == data.substr(0, got.size()));
}

TEST_F(PortOutputTest, TheQuestionComesAfterAHundredWaitsAndThenEveryTwenty) {
  ASSERT_TRUE(pty.ok());
  on_pty("COM1");
  plot(1 << 20);
  waits_take_no_time();
  // The device holds the line from the start: every wait is one without room. (On a line
  // that is only full, the kernel makes room for a block at moments of its own choosing,
  // and each such block starts the count again.)
  ASSERT_TRUE(pty.hold_output());
  // Every wait pumps once, and so does every block: count the pumps at each question.
  std::vector<int> waits_at_question;
  // Pumps of blocks that went out, or are on their way, do not count as waits; the blocks
  // on their way are not known here, so the first count is an upper bound.
  auto note = [&] { waits_at_question.push_back(ui.pumps - static_cast<int>(ui.values.size())); };
  // Retry does not start the count of a hundred again: the next question comes twenty waits later.
  // As the held line finishes no block between the questions, the recorded numbers differ by the
  // waits alone.
  prompter.answer_device_dialog(IDRETRY, note);
  prompter.answer_device_dialog(IDRETRY, note);
  prompter.answer_device_dialog(IDCANCEL, note);
  EXPECT_FALSE(copy_nw(server.port_output(), "T1.PLT", output_target_of("COM1:"), result));
  EXPECT_EQ(result, PortResult::device_problem);
  ASSERT_EQ(waits_at_question.size(), 3u);
  // Waits in which the line took a few bytes but not the whole block do not count.
  EXPECT_GE(waits_at_question[0], 100);
  EXPECT_EQ(waits_at_question[1] - waits_at_question[0], 20);
  EXPECT_EQ(waits_at_question[2] - waits_at_question[1], 20);
}

TEST_F(PortOutputTest, RetryGoesOnWaitingUntilTheDeviceTakesDataAgain) {
  ASSERT_TRUE(pty.ok());
  on_pty("COM1");
  const std::string data = plot(1 << 20);
  waits_take_no_time();
  std::future<std::string> far_side;
  prompter.answer_device_dialog(IDRETRY, [&] {
    // The operator fixed the device: it reads again. Waits now last until it has room.
    server.port_state.wait_step_ms = 10000;
    // The reader is started from within the question, not earlier, because a line being read would
    // not have stalled. The wait step is raised first: with waits of no length, twenty of them
    // could pass before the reader makes room, and a second question would come.
    far_side = pty.read_in_background(data.size());
  });
  EXPECT_TRUE(copy_nw(server.port_output(), "T1.PLT", output_target_of("COM1:"), result));
  EXPECT_EQ(result, PortResult::ok);
  EXPECT_EQ(prompter.device_dialogs, (std::vector<int>{30}));
  const std::string got = far_side.get();
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST_F(PortOutputTest, AbortWhileWaitingEndsWithoutFailure) {
  ASSERT_TRUE(pty.ok());
  on_pty("COM1");
  plot(1 << 20);
  waits_take_no_time();
  // After the first question the operator presses "Abbruch" during the next wait.
  prompter.answer_device_dialog(IDRETRY, [&] { ui.abort_at_pump = ui.pumps + 1; });
  // An abort is told from a failure by the pair of values: the routine returns false because the
  // file did not go out in full, yet the result stays ok because nothing was wrong with the
  // device.
  EXPECT_FALSE(copy_nw(server.port_output(), "T1.PLT", output_target_of("COM1:"), result));
  EXPECT_EQ(result, PortResult::ok);
  EXPECT_EQ(prompter.device_dialogs.size(), 1u);
  EXPECT_FALSE(server.port_state.continue_flag);
  EXPECT_EQ(ui.closed, 1);
}

TEST_F(PortOutputTest, AnAbortWhileWaitingLetsOnlyThePendingBlockGo) {
  ASSERT_TRUE(pty.ok());
  on_pty("COM1");
  plot(1 << 20);
  waits_take_no_time();
  // After the first question the operator presses "Abbruch", and the device takes data
  // again in the same moment: the block on its way completes, no block after it.
  std::size_t blocks_at_abort = 0;
  std::string received;
  prompter.answer_device_dialog(IDRETRY, [&] { ui.abort_at_pump = ui.pumps + 1; });
  ui.on_pump = [&](int pump) {
    // Before the question abort_at_pump is 0 and pumps count from 1, so nothing matches. The
    // question sets the number of the following pump, and the code below runs once, in the pump in
    // which the button is pressed.
    if (pump != ui.abort_at_pump) return;
    blocks_at_abort = ui.values.size() - 1;
    // A device that reads again: its waits last until it has room, which the kernel makes
    // in its own time once the far side has read.
    server.port_state.wait_step_ms = 10000;
    received = pty.read(1 << 20, 200);
  };
  EXPECT_FALSE(copy_nw(server.port_output(), "T1.PLT", output_target_of("COM1:"), result));
  EXPECT_EQ(result, PortResult::ok);
  ASSERT_GT(blocks_at_abort, 0u);
  EXPECT_EQ(ui.values.size() - 1, blocks_at_abort + 1) << "one block after the abort";
  // The blocks already reported plus the pending one. With 20 blocks at the abort, for example, 21
  // * 256 = 5,376 bytes must have arrived in total. Part of them may still be in the line when the
  // callback's read ends, so the remainder is fetched below.
  const std::size_t expected = (blocks_at_abort + 1) * 256;
  ASSERT_LE(received.size(), expected);
  received += pty.read(expected - received.size());
  EXPECT_TRUE(received == plot_bytes(expected));
  EXPECT_EQ(pty.read(1, 200), "") << "nothing after the pending block";
}

// --- Abort and the continue flag ------------------------------------------------------

TEST_F(PortOutputTest, AbortAfterTheThirdBlockStopsAfterIt) {
  ASSERT_TRUE(pty.ok());
  on_pty("COM1");
  const std::string data = plot(2000);
  ui.abort_at_pump = 3;  // pressed while the third block is on its way
  EXPECT_FALSE(copy_nw(server.port_output(), "T1.PLT", output_target_of("COM1:"), result));
  EXPECT_EQ(result, PortResult::ok);
  EXPECT_EQ(pty.read(768), data.substr(0, 768));
  EXPECT_EQ(pty.read(1, 200), "") << "nothing after the third block";
  // 2,000 bytes in blocks of 256 give 128 permille each. The block during whose pump the button
  // was pressed is still sent and shown, and 768 bytes are out.
  EXPECT_EQ(ui.values, (std::vector<int>{0, 128, 256, 384}));
  EXPECT_EQ(ui.closed, 1);

  // The next transfer opens a new window and starts with the flag set again.
  ui.abort_at_pump = 0;
  EXPECT_TRUE(copy_nw(server.port_output(), "T1.PLT", output_target_of("COM1:"), result));
  EXPECT_EQ(result, PortResult::ok);
  EXPECT_TRUE(pty.read(data.size()) == data);
}

TEST_F(PortOutputTest, WithoutAWindowTheTransferGoesOnEvenAfterAnAbort) {
  devices.write("lpt1.out", "");
  settings("LPT1=" + devices.file("lpt1.out") + "\n");
  const std::string data = plot(1000);
  ui.abort_at_pump = 1;
  // This transfer serves to leave the continue flag off. The one below gets no window, so nobody
  // can have pressed a button in it, and it must not stop because of the old flag.
  EXPECT_FALSE(copy_nw(server.port_output(), "T1.PLT", output_target_of("LPT1:"), result));
  EXPECT_FALSE(server.port_state.continue_flag);

  ui.fail_open = true;
  ui.abort_at_pump = 0;
  devices.write("lpt1.out", "");
  EXPECT_TRUE(copy_nw(server.port_output(), "T1.PLT", output_target_of("LPT1:"), result));
  EXPECT_EQ(result, PortResult::ok);
  EXPECT_EQ(devices.read("lpt1.out"), data);
  EXPECT_TRUE(logged("copy_nw-7: Warte_ini=0!!!")) << log_text();
  EXPECT_TRUE(ui.values.empty()) << "no window to show progress in";
  EXPECT_EQ(ui.closed, 1) << "only the first window was closed";
}

// --- Devices that refuse a write outright ---------------------------------------------

TEST_F(PortOutputTest, ARefusedWriteSwitchesToTheFallbackWhichCanFailToo) {
  settings("LPT1=" + full_device() + "\n");
  plot(600);
  EXPECT_FALSE(copy_nw(server.port_output(), "T1.PLT", output_target_of("LPT1:"), result));
  EXPECT_EQ(result, PortResult::device_problem);
  // The order tells the course of events: the switch to the fallback, the fallback's own refused
  // write, then the summary of the failed job. The switch line gives the file's size, the bytes
  // still to send, the position of the next byte counted from 1, and the block size. Nothing was
  // taken here, so 600 bytes remain from position 1.
  const std::vector<std::string> expected{
      "copy_N_port: switch to copy_N_fw; osize,size,pos,nz=       600       600         1       "
      "256",
      "F000028:copy_nw_fw-4",
      "copy_nz-1: portname=LPT1:",
      "           filename=T1.PLT",
      "           pos,nz,size=        1      256      600",
  };
  EXPECT_EQ(errors.lines(), expected);
  EXPECT_EQ(ui.opened, 2) << "the fallback opens its own window";
  EXPECT_EQ(ui.closed, 2);
}

TEST_F(PortOutputTest, ARefusedWriteOnASerialPortHasNoFallback) {
  settings("COM1=" + full_device() + "\n");
  plot(600);
  EXPECT_FALSE(copy_nw(server.port_output(), "T1.PLT", output_target_of("COM1:"), result));
  EXPECT_EQ(result, PortResult::device_problem);
  // There is no switch line here, and one window is opened where the parallel port had two: a
  // refused write on a serial port ends the job at once.
  const std::vector<std::string> expected{
      "F000025:copy_nw-8",  // no terminal: the line keeps its settings
      "copy_nz-1: portname=COM1:",
      "           filename=T1.PLT",
      "           pos,nz,size=        1      256      600",
  };
  EXPECT_EQ(errors.lines(), expected);
  EXPECT_EQ(ui.opened, 1);
}

TEST_F(PortOutputTest, AFallbackThatSendsTheWholeFileIsASuccess) {
  settings("LPT1=" + full_device() + "\n");
  const std::string data = plot(1000);
  // When the fallback opens the port again by its name, the name leads to a device that
  // takes everything.
  devices.write("lpt1.out", "");
  // The first window is closed before the fallback looks up the port again, so an entry changed at
  // this moment applies to the fallback and not to the first attempt.
  ui.on_close = [&] {
    if (ui.closed == 1) settings("LPT1=" + devices.file("lpt1.out") + "\n");
  };
  EXPECT_TRUE(copy_nw(server.port_output(), "T1.PLT", output_target_of("LPT1:"), result));
  EXPECT_EQ(result, PortResult::ok);
  EXPECT_EQ(devices.read("lpt1.out"), data) << "the whole file, from its start";
  ASSERT_EQ(errors.lines().size(), 1u) << log_text();
  EXPECT_EQ(errors.lines()[0],
            "copy_N_port: switch to copy_N_fw; osize,size,pos,nz=      1000      1000         1"
            "       256");
  // These are the steps of the fallback alone, as its window cleared the record: seven blocks of
  // 128 bytes make 896, and the last 104 bytes bring 1000.
  EXPECT_EQ(ui.values, (std::vector<int>{0, 128, 256, 384, 512, 640, 768, 896, 1000}));
}

TEST_F(PortOutputTest, TheFallbackGoesOnFromTheFirstByteTheDeviceDidNotTake) {
  // A plotter behind a FIFO takes the first 4,096 bytes and goes away; when the port is
  // opened again by its name, the name leads to a device that takes everything.
  const std::string fifo = devices.file("plotter.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  settings("LPT1=" + fifo + "\n");
  const std::string data = plot(10000);
  devices.write("lpt1.out", "");
  // The reader must be there before the transfer, or the FIFO counts as an invalid port.
  // O_NONBLOCK lets this open return although no writer exists yet.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string first_part;
  ui.on_pump = [&](int pump) {
    // The first write gathers 16 blocks; during the pumps of the second the reader leaves.
    if (pump == 20 && reader >= 0) {
      first_part = PtyPair::read_from(reader, 65536, 50);
      ::close(reader);
      reader = -1;
    }
  };
  ui.on_close = [&] {
    if (ui.closed == 1) settings("LPT1=" + devices.file("lpt1.out") + "\n");
  };
  EXPECT_TRUE(copy_nw(server.port_output(), "T1.PLT", output_target_of("LPT1:"), result))
      << log_text();
  EXPECT_EQ(result, PortResult::ok);
  if (reader >= 0) ::close(reader);
  ASSERT_EQ(first_part.size(), 4096u);
  const std::string rest = devices.read("lpt1.out");
  // 10,000 - 4,096 = 5,904 bytes must come from the fallback, starting at byte 4,097 as the log
  // line says. A fallback that began at the start of the file again would plot the first part
  // twice.
  EXPECT_EQ(rest.size(), data.size() - first_part.size()) << "no byte sent twice";
  EXPECT_TRUE(first_part + rest == data) << "every byte once, in order";
  ASSERT_FALSE(errors.lines().empty());
  EXPECT_EQ(errors.lines()[0],
            "copy_N_port: switch to copy_N_fw; osize,size,pos,nz=     10000      5904      4097"
            "       256");
  ASSERT_FALSE(ui.values.empty());
  EXPECT_EQ(ui.values.back(), 1000);
}

TEST_F(PortOutputTest, AReaderThatGoesAwayEndsTheFallbackNotTheProgram) {
  const std::string fifo = devices.file("plotter.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  settings("LPT1=" + fifo + "\n");
  plot(1000);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  int reader_fd = reader;
  ui.on_pump = [&](int pump) {
    // Writing to a FIFO whose last reader has gone raises SIGPIPE, which by default ends the
    // process. Reaching the checks below shows that the routine turns it into an ordinary write
    // error. The descriptor is set to -1 so that it is not closed a second time at the end.
    if (pump == 3 && reader_fd >= 0) {
      ::close(reader_fd);
      reader_fd = -1;
    }
  };
  EXPECT_FALSE(copy_nw_fw(server.port_output(), "T1.PLT", output_target_of("LPT1:"), result));
  EXPECT_EQ(result, PortResult::device_problem);
  ASSERT_FALSE(errors.lines().empty());
  EXPECT_EQ(errors.lines().back(), "F000032:copy_nw_fw-4");
  if (reader_fd >= 0) ::close(reader_fd);
}

// --- The fallback on its own ----------------------------------------------------------

TEST_F(PortOutputTest, TheFallbackSendsTheFileInBlocksOf128) {
  const std::string fifo = devices.file("plotter.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  settings("LPT1=" + fifo + "\n");
  const std::string data = plot(600);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(copy_nw_fw(server.port_output(), "T1.PLT", output_target_of("LPT1:"), result));
  EXPECT_EQ(result, PortResult::ok);
  EXPECT_EQ(PtyPair::read_from(reader, data.size(), 1000), data);
  ::close(reader);
  // 600 bytes make four blocks of 128 and one of 88: 128 * 1000 / 600 = 213, then 426, 640, 853
  // and 1000, with one pump for each of the five blocks.
  EXPECT_EQ(ui.values, (std::vector<int>{0, 213, 426, 640, 853, 1000}));
  EXPECT_EQ(ui.pumps, 5);
}

// A line whose far side reads nothing until the fallback has waited `stalls` pumps for room;
// then, unless the operator aborts during the wait, it reads everything.
struct StalledLine {
  const char* name;
  bool abort_in_wait;
};

constexpr std::array<StalledLine, 2> stalled_lines{{
    {"the device takes the rest", false},
    {"the operator aborts the wait", true},
}};

TEST_F(PortOutputTest, TheFallbackWaitsForRoomWithThePumpGoingAndCanBeAbortedMeanwhile) {
  ASSERT_TRUE(pty.ok());
  server.port_state.wait_step_ms = 10;
  for (const StalledLine& row : stalled_lines) {
    on_pty("LPT1");
    const std::string data = plot(200000);
    std::size_t shown = 0;
    int stalled = 0;  // pumps without a block sent since the one before
    // Doubles as the mark that the far side has begun to read: while it is empty and no abort is
    // planned, the callback below may still act, so it acts once per row.
    std::optional<std::future<std::string>> line;
    // The abort number and the pump counter are left over from the row before. Without this reset
    // an old abort number could match a pump of the new transfer.
    ui.abort_at_pump = 0;
    ui.pumps = 0;
    ui.on_pump = [&](int pump) {
      // A pump with no new progress value since the one before means that no block went out in
      // between, so the routine is waiting for room. The count adds up over the transfer and is
      // not set back when a block gets through.
      if (ui.values.size() == shown) ++stalled;
      shown = ui.values.size();
      if (stalled < 3 || line || ui.abort_at_pump != 0) return;
      if (row.abort_in_wait) {
        ui.abort_at_pump = pump + 1;
      } else {
        line = pty.read_in_background(data.size());
      }
    };
    result = no_result;
    const bool sent = copy_nw_fw(server.port_output(), "T1.PLT", output_target_of("LPT1:"), result);
    // The callback refers to variables of this pass of the loop, so it must be gone before they
    // are.
    ui.on_pump = nullptr;
    EXPECT_GE(stalled, 3) << row.name << ": the line never ran full";
    EXPECT_EQ(result, PortResult::ok) << row.name;
    if (row.abort_in_wait) {
      EXPECT_FALSE(sent) << row.name;
      EXPECT_LT(ui.values.back(), 1000) << row.name;
      // What the line holds is the start of the file.
      const std::string got = pty.read(data.size(), 100);
      EXPECT_FALSE(got.empty()) << row.name;
      EXPECT_TRUE(data.starts_with(got)) << row.name;
      // No reader was started for an aborted transfer, so the checks below, which wait for its
      // data, do not apply.
      continue;
    }
    EXPECT_TRUE(sent) << row.name << " " << log_text();
    ASSERT_TRUE(line.has_value()) << row.name;
    EXPECT_TRUE(line->get() == data) << row.name << ": every byte once, in order";
    EXPECT_EQ(ui.values.back(), 1000) << row.name;
  }
}

TEST_F(PortOutputTest, TheFallbackReportsItsOwnFailures) {
  const std::string fifo = devices.file("nobody.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Row {
    std::string_view name;
    std::string ports;
    std::string_view file;
    PortResult result;
    std::string line;
  };
  // Each row has one thing wrong: the missing file goes to a device that takes anything, and the
  // bad devices get a file that exists. A FIFO without a reader fails at opening and is reported
  // just like a path that does not exist.
  const std::array rows{
      Row{"missing plot file", "LPT1=/dev/null\n", "GONE.PLT", PortResult::file_problem,
          "copy_nw_fw-1:name=" + std::string(52, ' ') + "GONE.PLT"},
      Row{"missing device", "LPT1=/nonexistent/kwart/lp\n", "T1.PLT", PortResult::device_problem,
          "copy_nw_fw-5:Open=LPT1:"},
      Row{"a FIFO nobody reads", "LPT1=" + fifo + "\n", "T1.PLT", PortResult::device_problem,
          "copy_nw_fw-5:Open=LPT1:"},
  };
  plot(300);
  for (const auto& row : rows) {
    settings(row.ports);
    result = no_result;
    EXPECT_FALSE(copy_nw_fw(server.port_output(), row.file, output_target_of("LPT1:"), result))
        << row.name;
    EXPECT_EQ(result, row.result) << row.name;
    ASSERT_FALSE(errors.lines().empty()) << row.name;
    EXPECT_EQ(errors.lines().back(), row.line) << row.name;
  }
  // Every one of these failures comes before the progress window would open.
  EXPECT_EQ(ui.opened, 0);
}

}  // namespace
}  // namespace kwart
