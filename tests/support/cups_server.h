// A private CUPS scheduler for tests: cupsd in the foreground with its own configuration,
// spool and state directories in a temporary directory, reached on a loopback socket that
// the test binds itself and hands over at start (socket activation), so the first request
// simply waits until the scheduler is ready. No browsing, no authentication.
//
// Queues print to a SocketPrinter: a loopback listener standing in for the printer, which
// collects the bytes of each job the socket backend delivers. (A file: device of a raw
// queue gets no process in current schedulers and stays empty.)
//
// start() gives false with reason() when cupsd is missing or cannot start; tests then skip.
// The scheduler ends with the object, and with the test program should that die first.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace kwart::test {

// A loopback listener bound to a free port.
inline int listen_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Runs a program and gives its exit status (-1 when it could not run).
inline int run_program(const std::vector<std::string>& args, bool quiet = true) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SocketPrinter {
 public:
  SocketPrinter() { fd_ = listen_loopback(port_); }
  ~SocketPrinter() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketPrinter(const SocketPrinter&) = delete;
  SocketPrinter& operator=(const SocketPrinter&) = delete;

  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  [[nodiscard]] std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }

  // The bytes of the next job: waits up to `wait_ms` for the backend to connect, then reads
  // until it closes its side. Empty when no job came.
  [[nodiscard]] std::string next_job(int wait_ms = 30000) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return {};
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return {};
    std::string got;
    std::array<char, 65536> buffer{};
    for (;;) {
      pollfd c{connection, POLLIN, 0};
      if (::poll(&c, 1, wait_ms) <= 0) break;
      const ssize_t n = ::read(connection, buffer.data(), buffer.size());
      if (n <= 0) break;
      got.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(connection);
    return got;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class CupsServer {
 public:
  CupsServer() = default;
  ~CupsServer() { stop(); }
  CupsServer(const CupsServer&) = delete;
  CupsServer& operator=(const CupsServer&) = delete;

  // `extra_conf`: further cupsd.conf lines, such as a limit the test needs.
  bool start(const std::string& extra_conf = {}) {
    const std::string cupsd = "/usr/sbin/cupsd";
    if (::access(cupsd.c_str(), X_OK) != 0) return fail("cupsd is not installed (" + cupsd + ")");
    // Backends run as an unprivileged user and must reach the spool directory.
    ::chmod(dir_.path().c_str(), 0755);
    for (const char* sub : {"spool", "cache", "state", "log"}) {
      ::mkdir(dir_.file(sub).c_str(), 0755);
    }
    dir_.write("cupsd.conf",
               "Browsing No\n"
               "BrowseLocalProtocols none\n"
               "DefaultAuthType None\n"
               "WebInterface No\n"
               "LogLevel warn\n"
               "IdleExitTimeout 86400\n"
               "MaxJobs 0\n"
               "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
               "<Policy default>\n  <Limit All>\n    Order deny,allow\n    Allow all\n"
               "  </Limit>\n</Policy>\n" +
                   extra_conf);
    dir_.write("cups-files.conf",
               "FileDevice Yes\nSandboxing Relaxed\nSystemGroup root\n"
               "ServerRoot " +
                   dir_.path() + "\n" + "RequestRoot " + dir_.file("spool") + "\n" + "TempDir " +
                   dir_.file("spool") + "\n" + "CacheDir " + dir_.file("cache") + "\n" +
                   "StateDir " + dir_.file("state") + "\n" + "ErrorLog " +
                   dir_.file("log/error_log") + "\n" + "AccessLog " + dir_.file("log/access_log") +
                   "\n" + "PageLog " + dir_.file("log/page_log") + "\n");
    int port = 0;
    const int listener = listen_loopback(port);
    if (listener < 0) return fail("no loopback socket for cupsd");
    address_ = "127.0.0.1:" + std::to_string(port);

    // Everything the child needs is made before the fork: it only duplicates, formats its
    // own pid and executes.
    const std::string conf = dir_.file("cupsd.conf");
    const std::string files = dir_.file("cups-files.conf");
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "LISTEN_", 7) != 0) env_strings.emplace_back(*e);
    }
    env_strings.emplace_back("LISTEN_FDS=1");
    std::array<char, 32> pid_var{};
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(pid_var.data());
    envp.push_back(nullptr);
    const std::array<const char*, 8> argv{cupsd.c_str(), "-l",          "-c",    conf.c_str(),
                                          "-s",          files.c_str(), nullptr, nullptr};
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // A test program that dies without its destructors (a crash, a timeout's kill) takes
      // its scheduler with it.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      if (listener == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else {
        ::dup2(listener, 3);
      }
      format_pid(pid_var.data(), ::getpid());
      ::execve(argv[0], const_cast<char* const*>(argv.data()), envp.data());
      ::_exit(127);
    }
    ::close(listener);
    if (pid_ < 0) return fail("fork failed");
    // A status request answers once the scheduler is up (the socket queues it until then).
    const std::string server = "CUPS_SERVER=" + address_;
    if (run_program({"env", server, "lpstat", "-r"}) != 0) {
      stop();
      return fail("cupsd did not answer on " + address_ + "; see " + dir_.file("log/error_log"));
    }
    return true;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  // A queue without driver ("-m raw") or with the given model.
  bool add_queue(const std::string& name, const std::string& uri,
                 const std::string& model = "raw") const {
    return run_program({"lpadmin", "-h", address_, "-p", name, "-E", "-v", uri, "-m", model}) == 0;
  }
  // `lp -o raw` of a file to a queue, as the reference for the benchmarks and tests.
  bool lp_raw(const std::string& queue, const std::string& file) const {
    return run_program({"lp", "-h", address_, "-d", queue, "-o", "raw", file}) == 0;
  }

  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] const std::string& reason() const { return reason_; }
  [[nodiscard]] std::string error_log() const { return dir_.read("log/error_log"); }

 private:
  bool fail(std::string reason) {
    reason_ = std::move(reason);
    return false;
  }
  static void format_pid(char* out, pid_t pid) {
    const char prefix[] = "LISTEN_PID=";
    std::memcpy(out, prefix, sizeof prefix - 1);
    char digits[16];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + pid % 10);
      pid /= 10;
    } while (pid > 0);
    char* p = out + sizeof prefix - 1;
    while (n > 0) *p++ = digits[--n];
    *p = '\0';
  }

  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
  std::string reason_;
};

}  // namespace kwart::test
