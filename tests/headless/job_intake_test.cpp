// The real kwart program takes only complete files as jobs, never its own files or names that
// would be taken for something else, and hands a name that looks like an option to the plot
// command as a path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/child_env.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kwart {
namespace {

const std::string kwart_program = std::string(KWART_BINARY_DIR) + "/bin/kwart";

// A running kwart --headless on a spool directory; standard error goes to a file.
class Program {
 public:
  Program(const std::string& spool, const std::string& runtime_dir,
          const std::string& stderr_path) {
    test::ChildEnv env({"XDG_RUNTIME_DIR=" + runtime_dir});
    std::vector<std::string> words = {kwart_program, "--headless", "-C", spool};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, kwart_program.c_str(), &actions, nullptr, argv.data(), env.envp()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void signal(int sig) const { ::kill(pid_, sig); }
  // The exit code, or -1 when it has not ended within `seconds`.
  int wait(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  [[nodiscard]] bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

template <typename Condition>
bool eventually(Condition condition, double seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

class HeadlessJobIntake : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kwart_program.c_str(), X_OK) != 0) GTEST_SKIP() << "kwart is not built";
  }
  // The plot command copies the file it is given into `out`, without a shell and without "--".
  void write_settings(const std::string& extra = "") const {
    spool.write("kwart.ini", "[KWART]\n" + extra + "COMMAND=/bin/cp %d " + out.path() +
                                 "/\nACTIVE=1\nPLOTTIMER=1\n");
  }
  std::string stderr_text() const { return tools.read("stderr.txt"); }

  test::TempDir spool;
  test::TempDir out;
  test::TempDir tools;
  test::TempDir runtime;
};

TEST_F(HeadlessJobIntake, AFileStillBeingWrittenIsPlottedWholeAndAHyphenNameIsCopied) {
  write_settings();
  spool.write("-v.plt", "IN;SP1;");
  spool.set_mtime_epoch("-v.plt", 1700000000);
  Program kwart(spool.path(), runtime.path(), tools.file("stderr.txt"));
  ASSERT_TRUE(kwart.started());

  // A workstation writes its plot over about four seconds, a poll period being one.
  std::string whole;
  {
    const int fd = ::open(spool.file("SLOW.PLT").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    for (int chunk = 0; chunk < 14; ++chunk) {
      const std::string part = "PD" + std::to_string(chunk) + "," + std::string(100, 'x') + ";";
      ASSERT_EQ(::write(fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
      whole += part;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ::close(fd);
  }

  ASSERT_TRUE(eventually([&] { return out.exists("SLOW.PLT") && !spool.exists("SLOW.PLT"); }))
      << stderr_text();
  EXPECT_EQ(out.read("SLOW.PLT"), whole);
  ASSERT_TRUE(eventually([&] { return !spool.exists("-v.plt"); })) << stderr_text();
  EXPECT_EQ(out.read("-v.plt"), "IN;SP1;");
  EXPECT_EQ(stderr_text().find("invalid option"), std::string::npos) << stderr_text();
  const std::string log = spool.read("kwart.log");
  EXPECT_NE(log.find(" -> -v.plt\t("), std::string::npos) << log;
  EXPECT_NE(log.find(" -> SLOW.PLT\t("), std::string::npos) << log;

  kwart.signal(SIGTERM);
  EXPECT_EQ(kwart.wait(10), 0) << stderr_text();
}

TEST_F(HeadlessJobIntake, OwnFilesNamedInTheContentFileAndLookalikeNamesAreNeverPlotted) {
  write_settings("NAME=Halle 2\n");
  spool.write("kwart.ini", spool.read("kwart.ini") + "[PORTS]\nLPT2=/dev/null\n");
  spool.write("kwart.log", "earlier line\r\n");
  spool.write("errors.log", "");
  spool.write("A.PLT", "IN;A;");
  // Had these passed the filter, they would have been queued and sent before Z.PLT.
  spool.write("-------x.plt", "IN;stop;");
  spool.set_mtime_epoch("-------x.plt", 1700000001);
  spool.write("..job", "[DATA]\nPAPERLENGTH=1\n");
  spool.set_mtime_epoch("..job", 1700000002);
  spool.write("Z.PLT", "IN;Z;");
  spool.set_mtime_epoch("Z.PLT", 1700000003);
  spool.write("content.log", "kwart.ini\nkwart.log\nerrors.log\n..job\nA.PLT\n");
  Program kwart(spool.path(), runtime.path(), tools.file("stderr.txt"));
  ASSERT_TRUE(kwart.started());

  ASSERT_TRUE(eventually([&] { return out.exists("Z.PLT") && !spool.exists("Z.PLT"); }))
      << stderr_text();
  EXPECT_EQ(out.read("A.PLT"), "IN;A;");
  for (const char* kept : {"kwart.ini", "kwart.log", "errors.log", "..job", "-------x.plt"}) {
    EXPECT_TRUE(spool.exists(kept)) << kept;
    EXPECT_FALSE(out.exists(kept)) << kept;
  }
  const std::string ini = spool.read("kwart.ini");
  EXPECT_NE(ini.find("NAME=Halle 2\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("[PORTS]\nLPT2=/dev/null\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("ACTIVE=1\n"), std::string::npos) << ini;
  EXPECT_EQ(spool.read("kwart.log").rfind("earlier line\r\n", 0), 0u);

  kwart.signal(SIGTERM);
  EXPECT_EQ(kwart.wait(10), 0) << stderr_text();
}

}  // namespace
}  // namespace kwart
