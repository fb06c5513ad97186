// The headless server under a service manager: with NOTIFY_SOCKET set, it says READY=1
// once it serves its directory (not before: a refused second server never does), pings
// the watchdog while it runs, and says STOPPING=1 when a stop signal closes it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "support/kwart_process.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using test::FrontEnd;
using test::KwartProcess;
using test::TempDir;

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ =
        fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] bool bound() const { return bound_; }
  // Every message that came within `seconds`, or until one contains `until`.
  std::string receive_until(std::string_view until, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (received_.find(until) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) received_.append(buffer, static_cast<std::size_t>(n)).push_back('|');
    }
    return received_;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
  std::string received_;
};

bool built_with_systemd() {
#ifdef KWART_TEST_WITH_SYSTEMD
  return true;
#else
  return false;
#endif
}

TEST(ServiceNotify, ReadyWhileServingStoppingOnSignal) {
  if (!built_with_systemd()) GTEST_SKIP() << "built without libsystemd";
  TempDir spool;
  TempDir runtime;
  TempDir tools;
  NotifySocket socket(tools.file("notify"));
  ASSERT_TRUE(socket.bound());
  KwartProcess kwart;
  ASSERT_TRUE(kwart.start(FrontEnd::headless, spool.path(), runtime.path(),
                          tools.file("stderr.txt"), {"NOTIFY_SOCKET=" + tools.file("notify")}));
  std::string got = socket.receive_until("READY=1", 30);
  ASSERT_NE(got.find("READY=1"), std::string::npos) << got << "\n" << tools.read("stderr.txt");
  // The server holds its lock by now: a second one is refused and never says ready.
  EXPECT_TRUE(spool.exists("server.lock.log"));
  got = socket.receive_until("WATCHDOG=1", 30);
  EXPECT_NE(got.find("WATCHDOG=1"), std::string::npos) << got;

  TempDir runtime2;
  NotifySocket second_socket(tools.file("notify2"));
  KwartProcess second;
  ASSERT_TRUE(second.start(FrontEnd::headless, spool.path(), runtime2.path(),
                           tools.file("stderr2.txt"), {"NOTIFY_SOCKET=" + tools.file("notify2")}));
  EXPECT_EQ(second.wait(30), 1) << tools.read("stderr2.txt");
  EXPECT_EQ(second_socket.receive_until("READY=1", 0.2).find("READY=1"), std::string::npos);

  kwart.signal(SIGTERM);
  got = socket.receive_until("STOPPING=1", 30);
  EXPECT_NE(got.find("STOPPING=1"), std::string::npos) << got;
  EXPECT_EQ(kwart.wait(30), 0) << tools.read("stderr.txt");
}

}  // namespace
}  // namespace kwart
