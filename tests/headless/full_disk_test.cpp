// The real headless server on a spool directory that fills up to the last byte, and on one
// that is read-only: the settings file, "content.log" and "status.log" are never left
// empty or cut, the server keeps running and picks up again once it can write.
//
// The directory is a small tmpfs mounted in a mount namespace of the test process alone
// (as root, or as root of a user namespace); the server, started by the test, lives in it
// too, and the mount goes when the test process ends. Where neither namespace can be made
// the tests are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/kwart_process.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using test::FrontEnd;
using test::KwartProcess;
using test::TempDir;

bool write_id_map(const char* file, const std::string& line) {
  std::ofstream out(file);
  out << line;
  out.flush();
  return static_cast<bool>(out);
}

// A private mount namespace for this process; the reason when none can be made.
std::string enter_mount_namespace() {
  static std::string reason = [] {
    if (::unshare(CLONE_NEWNS) != 0) {
      const uid_t uid = ::getuid();
      const gid_t gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return std::string("no mount namespace: ") + std::strerror(errno);
      }
      write_id_map("/proc/self/setgroups", "deny");
      if (!write_id_map("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !write_id_map("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return std::string("no id map in the user namespace");
      }
    }
    // Mounts made here must not reach the rest of the machine.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("mounts cannot be made private: ") + std::strerror(errno);
    }
    return std::string();
  }();
  return reason;
}

// A tmpfs of `size` bytes on a directory, unmounted when it goes.
class SmallDisk {
 public:
  SmallDisk(const std::string& path, std::size_t size) : path_(path) {
    reason_ = enter_mount_namespace();
    if (!reason_.empty()) return;
    const std::string options = "size=" + std::to_string(size) + ",mode=0777";
    if (::mount("kwart-test", path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      reason_ = std::string("no tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  [[nodiscard]] bool ok() const { return mounted_; }
  [[nodiscard]] const std::string& reason() const { return reason_; }

  bool set_read_only(bool read_only) {
    const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
    return ::mount(nullptr, path_.c_str(), nullptr, flags, nullptr) == 0;
  }

  // Takes every free byte with the file `name`; false when the disk did not fill.
  bool fill(const std::string& name) const {
    const int fd = ::open((path_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return false;
    const std::vector<char> block(65536, 'f');
    bool full = false;
    for (std::size_t chunk : {std::size_t(65536), std::size_t(4096), std::size_t(1)}) {
      for (;;) {
        const ssize_t n = ::write(fd, block.data(), chunk);
        if (n < 0 && errno == ENOSPC) {
          full = true;
          break;
        }
        if (n <= 0) break;
      }
    }
    ::close(fd);
    return full;
  }

 private:
  std::string path_;
  std::string reason_;
  bool mounted_ = false;
};

class FullDiskTest : public ::testing::Test {
 protected:
  bool start() {
    return kwart.start(FrontEnd::headless, spool.path(), runtime.path(), tools.file("stderr.txt"));
  }
  bool wait_for(const std::function<bool()>& done, double seconds = 40) const {
    return test::wait_in_dir(spool.path(), done, seconds);
  }
  // Gives the server a few poll ticks (PLOTTIMER=1) in which it must not give up.
  void let_ticks_pass() const {
    test::wait_in_dir(
        spool.path(), [] { return false; }, 3.5);
  }
  std::string diagnostics() const {
    return "errors.log:\n" + spool.read("errors.log") + "\nstderr:\n" + tools.read("stderr.txt");
  }
  // Reports that speak of `what`. The headless server copies every line of errors.log to
  // standard error, which (unlike errors.log) can be written on a full or read-only disk.
  int reports_of(std::string_view what) const {
    int count = 0;
    const std::string text = tools.read("stderr.txt");
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++count;
    }
    return count;
  }
  bool temp_files_left() const {
    for (const auto& entry : std::filesystem::directory_iterator(spool.path())) {
      if (entry.path().filename().string().starts_with("~kw")) return true;
    }
    return false;
  }
  static bool is_status_text(const std::string& text) {
    // Three lines: the state in 5 columns, the job, the seconds in 20 columns.
    const auto first = text.find('\n');
    const auto second = text.find('\n', first + 1);
    return first == 5 && second != std::string::npos && text.size() == second + 1 + 21 &&
           text.back() == '\n';
  }

  TempDir spool;
  TempDir runtime;
  TempDir tools;
  KwartProcess kwart;
};

constexpr std::string_view settings_text = "[KWART]\r\nPLOTTIMER=1\r\nACTIVE=0\r\nNAME=Halle 4\r\n";

TEST_F(FullDiskTest, AFullDiskLeavesTheFilesWholeAndTheServerRecovers) {
  SmallDisk disk(spool.path(), 256 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.reason();
  spool.write("kwart.ini", settings_text);
  spool.write("A.PLT", "IN;SP1;PD100,100;");
  spool.set_mtime_epoch("A.PLT", 1700000000);
  spool.write("B.PLT", "IN;SP2;");
  spool.set_mtime_epoch("B.PLT", 1700000100);
  ASSERT_TRUE(start());
  ASSERT_TRUE(wait_for([&] {
    return spool.read("content.log") == "A.PLT\nB.PLT\n" && spool.exists("status.log");
  })) << diagnostics();
  const std::string status_before = spool.read("status.log");
  ASSERT_TRUE(is_status_text(status_before)) << status_before;

  ASSERT_TRUE(disk.fill("filler.dat"));
  spool.write("C.PLT", "");  // a new job: the queue to publish changes, but nothing fits
  let_ticks_pass();
  EXPECT_TRUE(kwart.running()) << diagnostics();
  EXPECT_EQ(spool.read("content.log"), "A.PLT\nB.PLT\n") << "the last queue, whole";
  EXPECT_EQ(spool.read("status.log"), status_before) << "the last status, whole";
  EXPECT_EQ(spool.read("kwart.ini"), settings_text);
  EXPECT_FALSE(temp_files_left()) << "a failed write leaves no temporary file";
  // The first failed write of status.log is tried for eleven seconds before it is told;
  // then once, not every tick.
  EXPECT_TRUE(wait_for([&] { return reports_of("status.log") > 0; }, 20)) << diagnostics();
  let_ticks_pass();
  EXPECT_EQ(reports_of("status.log"), 1) << diagnostics();
  EXPECT_EQ(reports_of("content.log"), 1) << diagnostics();

  ASSERT_EQ(::unlink(spool.file("filler.dat").c_str()), 0);
  EXPECT_TRUE(wait_for([&] { return spool.read("content.log") == "A.PLT\nB.PLT\nC.PLT\n"; }))
      << "published again once there is room\n"
      << diagnostics();
  EXPECT_TRUE(kwart.running());

  // Full again at the end: the settings cannot be saved, and must not be lost either.
  ASSERT_TRUE(disk.fill("filler.dat"));
  kwart.signal(SIGTERM);
  EXPECT_EQ(kwart.wait(40), 0) << diagnostics();
  EXPECT_EQ(spool.read("kwart.ini"), settings_text) << "the settings file stays as it was";
  EXPECT_NE(
      tools.read("stderr.txt").find("kwart.ini: settings not saved (No space left on device)"),
      std::string::npos)
      << "the lost settings are reported\n"
      << diagnostics();
  EXPECT_EQ(spool.read("content.log"), "A.PLT\nB.PLT\nC.PLT\n");
  EXPECT_FALSE(spool.exists("status.log")) << "deleting needs no room";
  EXPECT_FALSE(temp_files_left());
}

TEST_F(FullDiskTest, AReadOnlyDirectoryIsLeftAsItIsAndServedOnceWritable) {
  SmallDisk disk(spool.path(), 256 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.reason();
  spool.write("kwart.ini", settings_text);
  spool.write("content.log", "A.PLT\n");
  const std::string old_status = "    0\n \n                   0\n";
  spool.write("status.log", old_status);  // left by a server that was killed
  spool.write("A.PLT", "IN;");
  spool.set_mtime_epoch("A.PLT", 1700000000);
  spool.write("B.PLT", "IN;");
  spool.set_mtime_epoch("B.PLT", 1700000100);
  ASSERT_TRUE(disk.set_read_only(true)) << std::strerror(errno);
  ASSERT_NE(::access(spool.file("probe").c_str(), F_OK), 0);
  ASSERT_LT(::open(spool.file("probe").c_str(), O_WRONLY | O_CREAT, 0644), 0)
      << "the directory is read-only";

  ASSERT_TRUE(start());
  let_ticks_pass();
  EXPECT_TRUE(kwart.running()) << diagnostics();
  EXPECT_EQ(spool.read("content.log"), "A.PLT\n");
  EXPECT_EQ(spool.read("status.log"), old_status);
  EXPECT_EQ(spool.read("kwart.ini"), settings_text);
  EXPECT_NE(tools.read("stderr.txt").find("server.lock.log"), std::string::npos)
      << "says that it runs without the directory's lock\n"
      << diagnostics();
  // The first failed write of status.log is tried for eleven seconds before it is told;
  // then once, not every tick.
  EXPECT_TRUE(wait_for([&] { return reports_of("status.log") > 0; }, 20)) << diagnostics();
  let_ticks_pass();
  EXPECT_EQ(reports_of("status.log"), 1) << diagnostics();
  EXPECT_EQ(reports_of("content.log"), 1) << diagnostics();

  ASSERT_TRUE(disk.set_read_only(false)) << std::strerror(errno);
  EXPECT_TRUE(wait_for([&] { return spool.read("content.log") == "A.PLT\nB.PLT\n"; }))
      << "served once writable\n"
      << diagnostics();
  kwart.signal(SIGTERM);
  EXPECT_EQ(kwart.wait(40), 0) << diagnostics();
  EXPECT_FALSE(spool.exists("status.log"));
  const std::string ini = spool.read("kwart.ini");
  EXPECT_NE(ini.find("NAME=Halle 4\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("HIDEOUT=1\r\n"), std::string::npos) << "saved at the end\n" << ini;
}

}  // namespace
}  // namespace kwart
