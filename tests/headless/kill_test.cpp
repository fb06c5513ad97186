// The real headless server killed with SIGKILL at random moments, again and again, while it
// plots jobs through commands that succeed, fail and take time, and while a client sends
// requests. After each kill the spool directory must hold a whole settings file, every job
// that is gone must have been received by the plot command whole, every job that is left must
// be one that the next server finds again, no two plot commands may ever have run at once,
// and no temporary files may pile up. A last run without kills must plot what is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/change_request.h"
#include "common/spool_dir.h"
#include "support/child_env.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kwart {
namespace {

namespace fs = std::filesystem;

const std::string kwart_program = std::string(KWART_BINARY_DIR) + "/bin/kwart";

// The plot command: never two at once (a lock folder tells), a job named F... fails on its
// first attempt (error.log and exit status 1), T... takes 0.3 s, and what it was given is
// copied into got/ only once it has been sent in full.
constexpr std::string_view plot_script = R"(OUT="$1"; FILE="$2"
mkdir "$OUT/running" 2>/dev/null || echo "$FILE" >> "$OUT/overlap.log"
case "$FILE" in
  F*) if [ ! -e "$OUT/failed-$FILE" ]; then : > "$OUT/failed-$FILE"; : > error.log
        rmdir "$OUT/running"; exit 1; fi ;;
  T*) sleep 0.3 ;;
esac
cp -- "$FILE" "$OUT/got/$FILE.$$"
rmdir "$OUT/running"
)";

class ServerProcess {
 public:
  ServerProcess(const std::string& spool, const std::string& runtime, const std::string& temp,
                const std::string& log) {
    test::ChildEnv env({"XDG_RUNTIME_DIR=" + runtime, "TMP=" + temp}, {"TEMP", "TMPDIR"});
    std::vector<std::string> words = {kwart_program, "--headless", "-C", spool};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, kwart_program.c_str(), &actions, nullptr, argv.data(), env.envp()) !=
        0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServerProcess() { kill(SIGKILL); }
  void kill(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  [[nodiscard]] bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

struct Job {
  std::string name;                // the queue entry
  std::string sent;                // the file the command gets
  std::string data;                // what it must receive
  std::vector<std::string> parts;  // sub-pictures of a chained job
};

class KilledServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Jobs are written whole before a server starts, so they need no settle time.
    fs::create_directory(out.file("got"));
    tools.write("plot.sh", std::string(plot_script));
    spool.write("kwart.ini", "[KWART]\nCOMMAND=/bin/sh " + tools.file("plot.sh") + " " +
                                 out.path() +
                                 " %d\nACTIVE=1\nPLOTTIMER=0\nCHECKTIMER=0\nRETRYTIMER=0\n"
                                 "RETRYENDLESS=1\nMINSECONDS=0\nHIDEOUT=1\nSETTLESECONDS=0\n");
  }

  void add_job(char kind) {
    const int n = next_++;
    Job job;
    if (kind == 'K') {
      job.name = "K" + std::to_string(n) + ".001";
      job.sent = "K" + std::to_string(n) + ".0$$";
      for (int k = 1; k <= 2; ++k) {
        const std::string part = "K" + std::to_string(n) + ".00" + std::to_string(k);
        const std::string data = "PU" + std::to_string(n) + "," + std::to_string(k) + ";";
        spool.write(part, data);
        job.parts.push_back(part);
        job.data += data;
      }
    } else {
      job.name = std::string(1, kind) + std::to_string(n) + ".PLT";
      job.sent = job.name;
      job.data = "IN;PD" + std::to_string(n) + ";";
      spool.write(job.name, job.data);
    }
    spool.write(job.name.substr(0, job.name.size() - 3) + "job", "[DATA]\nPAPERLENGTH=100\n");
    jobs_.push_back(job);
  }

  // What the plot command received in full, per file name.
  std::map<std::string, std::vector<std::string>> received() const {
    std::map<std::string, std::vector<std::string>> got;
    for (const auto& item : fs::directory_iterator(out.file("got"))) {
      const std::string name = item.path().filename().string();
      got[name.substr(0, name.rfind('.'))].push_back(out.read("got/" + name));
    }
    return got;
  }

  bool job_left(const Job& job) const {
    if (spool.exists(job.sent)) return true;
    for (const auto& part : job.parts) {
      if (spool.exists(part)) return true;
    }
    return false;
  }

  void check_after_kill(const std::string& when) {
    const std::string ini = spool.read("kwart.ini");
    ASSERT_NE(ini.find("[KWART]\n"), std::string::npos) << when << ini;
    ASSERT_NE(ini.find("COMMAND=/bin/sh "), std::string::npos) << when << ini;
    ASSERT_NE(ini.find("PLOTTIMER=0\n"), std::string::npos) << when << ini;
    ASSERT_FALSE(out.exists("overlap.log")) << when << ": two plot commands at once";

    const auto got = received();
    const std::string content = spool.exists("content.log") ? spool.read("content.log") : "";
    for (const Job& job : jobs_) {
      if (!job_left(job)) {
        // Gone: sent in full before.
        auto it = got.find(job.sent);
        ASSERT_NE(it, got.end()) << when << ": " << job.name << " deleted, never sent";
        for (const auto& data : it->second) {
          EXPECT_EQ(data, job.data) << when << job.name;
        }
        continue;
      }
      // Left: the next server must find it again, by listing it, from content.log, or as a
      // joined chained job.
      const bool listed = spool.exists(job.name);
      const bool published = content.find(job.name + "\n") != std::string::npos;
      bool joined = false;
      if (!job.parts.empty() && spool.exists(job.sent)) {
        joined = true;
        for (const auto& part : job.parts) joined = joined && !spool.exists(part);
      }
      ASSERT_TRUE(listed || published || joined) << when << ": " << job.name << " lost";
      if (joined) {
        EXPECT_EQ(spool.read(job.sent), job.data) << when << job.name;
      }
    }

    // Temporary files of the killed server are cleared by the next; they never pile up.
    int temp_files = 0;
    for (const auto& item : fs::directory_iterator(spool.path())) {
      if (temp_file_owner(item.path().filename().string())) ++temp_files;
    }
    EXPECT_LE(temp_files, 2) << when;
    int private_folders = 0;
    for (const auto& item : fs::directory_iterator(temp.path())) {
      (void)item;
      ++private_folders;
    }
    EXPECT_LE(private_folders, 2) << when;
  }

  void client_moves_to_head(const std::string& entry) const {
    SpoolDir dir = spool.spool();
    append_change_request(dir, {RequestKind::move_to_head, entry}, [](int) {});
  }
  // A failure switches plotting off; a server killed before its retry leaves it off, and the
  // operator (here a client) switches it on again.
  void client_switches_plotting_on() const {
    SpoolDir dir = spool.spool();
    append_change_request(dir, {RequestKind::plotting_on, {}}, [](int) {});
  }

  ServerProcess start() const {
    return ServerProcess(spool.path(), runtime.path(), temp.path(), tools.file("stderr.txt"));
  }

  test::TempDir spool;
  test::TempDir out;
  test::TempDir tools;
  test::TempDir runtime;
  test::TempDir temp;
  std::vector<Job> jobs_;
  int next_ = 10;
};

TEST_F(KilledServerTest, KilledAHundredTimesLosesNothingAndPlotsNothingTwiceAtOnce) {
  constexpr std::string_view kinds = "SFTSKFTS";
  for (char kind : kinds) add_job(kind);
  std::mt19937 random(20261223);
  std::uniform_int_distribution<int> pause_ms(0, 500);
  for (int round = 0; round < 100; ++round) {
    if (round % 3 == 0) add_job(kinds[static_cast<std::size_t>(round / 3) % kinds.size()]);
    if (round % 4 == 1 && !jobs_.empty()) {
      client_moves_to_head(jobs_[static_cast<std::size_t>(round) % jobs_.size()].name);
    }
    if (round % 2 == 0) client_switches_plotting_on();
    ServerProcess server = start();
    ASSERT_TRUE(server.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
    server.kill(SIGKILL);
    check_after_kill("after kill " + std::to_string(round));
    if (HasFatalFailure()) return;
  }

  // A last server, never killed, plots all that is left.
  client_switches_plotting_on();
  ServerProcess server = start();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto all_gone = [&] {
    for (const Job& job : jobs_) {
      if (job_left(job)) return false;
    }
    return true;
  };
  while (!all_gone() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.kill(SIGTERM);
  std::string left;
  for (const Job& job : jobs_) {
    if (job_left(job)) left += job.name + " ";
  }
  const std::string log = tools.read("stderr.txt");
  EXPECT_TRUE(all_gone()) << "left: " << left << "\nqueue:\n"
                          << (spool.exists("content.log") ? spool.read("content.log") : "")
                          << "status:\n"
                          << (spool.exists("status.log") ? spool.read("status.log") : "")
                          << "\nsettings:\n"
                          << spool.read("kwart.ini") << "\nlog end:\n"
                          << log.substr(log.size() > 1500 ? log.size() - 1500 : 0);
  check_after_kill("after the last run");
  const auto got = received();
  for (const Job& job : jobs_) EXPECT_EQ(got.count(job.sent), 1u) << job.name;
  for (const auto& item : fs::directory_iterator(spool.path())) {
    EXPECT_FALSE(temp_file_owner(item.path().filename().string())) << item.path();
  }
  EXPECT_TRUE(fs::is_empty(temp.path())) << "the private folder goes with its server";
}

// What a server killed after its command had sent a chained job, but before it published
// the queue without the job, leaves behind: the joined plot order file, the entry in
// content.log and the record of a command that has ended. The next server completes the job
// once and sends nothing of it again; above all no empty plot order file.
TEST_F(KilledServerTest, AChainedJobSentJustBeforeTheKillIsNotSentAgainEmpty) {
  add_job('K');
  add_job('S');
  const Job& chained = jobs_[0];
  const Job& single = jobs_[1];
  for (const auto& part : chained.parts) fs::remove(spool.file(part));
  spool.write(chained.sent, chained.data);
  out.write("got/" + chained.sent + ".1", chained.data);
  spool.write("content.log", chained.name + "\n" + single.name + "\n");
  // A process group that has ended: a child of this test, reaped.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  spool.write("plotcmd.log",
              std::to_string(ended) + " 0\n" + chained.name + "\n" + chained.sent + "\n");

  ServerProcess server = start();
  ASSERT_TRUE(server.started());
  // The single job stands behind the chained one: once it is sent, the chained entry's turn
  // has passed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (received().count(single.sent) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server.kill(SIGTERM);
  const auto got = received();
  ASSERT_EQ(got.count(single.sent), 1u) << tools.read("stderr.txt");
  EXPECT_EQ(got.at(chained.sent), std::vector<std::string>{chained.data}) << "sent once, whole";
  EXPECT_FALSE(job_left(chained));
  EXPECT_FALSE(spool.exists("plotcmd.log"));
  check_after_kill("after the run");
}

}  // namespace
}  // namespace kwart
