// The real programs together: a headless kwart server on a temporary spool directory,
// kwartweb on a free loopback port, and Debian's headless Chromium loading the page. The
// queue must show with a thumbnail of each job, and a change made with kwartctl must show
// within a few seconds, on a page that stays open as well as on one loaded anew. A phone-sized
// screenshot of the page is left in the build tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include <atomic>

#include "support/child_env.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kwart {
namespace {

const std::string bin = std::string(KWART_BINARY_DIR) + "/bin/";

std::string find_chromium() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/chromium";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

pid_t spawn(std::vector<std::string> words, const std::string& runtime_dir,
            const std::string& output) {
  test::ChildEnv env({"XDG_RUNTIME_DIR=" + runtime_dir});
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (output + ".err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.envp()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool eventually(const std::function<bool()>& condition, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void write_job(const test::TempDir& spool, const std::string& name, const std::string& user,
               int length_mm) {
  spool.write(name + ".job", "[DATA]\nUSER=" + user + "\nPAPERLENGTH=" + std::to_string(length_mm) +
                                 "\nSCALE=1:50\n");
  // A frame and its diagonals in two pens: something to see in the thumbnails.
  spool.write(name + ".PLT",
              "IN;SP1;PU0,0;PD4000,0,4000,2800,0,2800,0,0;SP2;PD4000,2800;PU0,2800;PD4000,0;PU;"
              "SP0;");
}

class BrowserPage : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium = find_chromium();
    if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
    for (const char* program : {"kwart", "kwartctl", "kwartweb"}) {
      if (::access((bin + program).c_str(), X_OK) != 0) GTEST_SKIP() << program << " not built";
    }
  }
  void TearDown() override {
    for (pid_t pid : {web, server}) {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }

  // Chromium's arguments for one headless run against `url`.
  std::vector<std::string> browser(const std::vector<std::string>& extra,
                                   const std::string& url) const {
    std::vector<std::string> words = {chromium,
                                      "--headless",
                                      "--disable-gpu",
                                      "--no-first-run",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--user-data-dir=" + profile.path(),
                                      "--lang=de",
                                      "--accept-lang=de-DE,de"};
    // Chromium's sandbox refuses to start as root; only then is it switched off.
    if (::geteuid() == 0) words.push_back("--no-sandbox");
    words.insert(words.end(), extra.begin(), extra.end());
    words.push_back(url);
    return words;
  }

  std::string dump(const std::vector<std::string>& extra, const std::string& url) const {
    const pid_t pid = spawn(browser(extra, url), runtime.path(), runtime.file("dom.html"));
    EXPECT_GT(pid, 0);
    EXPECT_EQ(wait_for(pid), 0) << runtime.read("dom.html.err");
    return runtime.read("dom.html");
  }

  // Starts kwart on two jobs and kwartweb beside it; gives kwartweb's address.
  std::string start_room() {
    spool.write("kwart.ini",
                "[KWART]\nNAME=Testraum\nACTIVE=0\nPLOTTIMER=1\nSETTLESECONDS=0\n"
                "COMMAND=/bin/true %d\n");
    write_job(spool, "ERDGESCH", "Anna Berger", 1200);
    write_job(spool, "OBERGESCH", "Jan Novak", 900);
    server = spawn({bin + "kwart", "--headless", "-C", spool.path()}, runtime.path(),
                   runtime.file("server.out"));
    if (server <= 0) return "";
    EXPECT_TRUE(eventually([&] {
      const std::string queue = spool.exists("content.log") ? spool.read("content.log") : "";
      return queue.find("ERDGESCH.PLT") != std::string::npos &&
             queue.find("OBERGESCH.PLT") != std::string::npos;
    })) << runtime.read("server.out");

    web = spawn({bin + "kwartweb", "-C", spool.path(), "--listen", "127.0.0.1:0"}, runtime.path(),
                runtime.file("web.out"));
    if (web <= 0) return "";
    std::smatch found;
    std::string said;
    EXPECT_TRUE(eventually([&] {
      said = runtime.read("web.out");
      return std::regex_search(said, found,
                               std::regex("listening on (http://127\\.0\\.0\\.1:[0-9]+/)"));
    })) << said
        << runtime.read("web.out.err");
    return found.empty() ? std::string() : std::string(found[1]);
  }

  std::string chromium;
  test::TempDir spool;
  test::TempDir runtime;
  test::TempDir profile;
  pid_t server = -1;
  pid_t web = -1;
};

std::size_t where(const std::string& dom, const std::string& entry) {
  return dom.find("data-entry=\"" + entry + "\"");
}

// The entry's row of the queue table.
std::string row_of(const std::string& dom, const std::string& entry) {
  const std::size_t start = where(dom, entry);
  if (start == std::string::npos) return "";
  return dom.substr(start, dom.find("</tr>", start) - start);
}

TEST_F(BrowserPage, ShowsTheQueueAndFollowsAChangeMadeWithKwartctl) {
  const std::string url = start_room();
  ASSERT_FALSE(url.empty());

  // The page as loaded: both jobs with their creators, German texts.
  const std::string first = dump({"--virtual-time-budget=5000", "--dump-dom"}, url);
  ASSERT_NE(where(first, "ERDGESCH.PLT"), std::string::npos) << first;
  ASSERT_NE(where(first, "OBERGESCH.PLT"), std::string::npos) << first;
  EXPECT_NE(first.find("Anna Berger"), std::string::npos);
  EXPECT_NE(first.find("Ausstehende Plotaufträge"), std::string::npos);
  EXPECT_NE(first.find("Plotausgabe ausgeschaltet"), std::string::npos);
  // Each job's thumbnail, drawn by kwartweb and loaded by the browser (the page marks it
  // shown once the picture has arrived).
  for (const std::string entry : {"ERDGESCH.PLT", "OBERGESCH.PLT"}) {
    const std::string row = row_of(first, entry);
    EXPECT_NE(row.find("src=\"/preview/" + entry + "."), std::string::npos) << row;
    EXPECT_NE(row.find("class=\"thumb shown\""), std::string::npos) << row;
  }
  const bool erdgesch_first = where(first, "ERDGESCH.PLT") < where(first, "OBERGESCH.PLT");
  const std::string last = erdgesch_first ? "OBERGESCH.PLT" : "ERDGESCH.PLT";

  // The change made with kwartctl shows within a few seconds.
  const pid_t ctl = spawn({bin + "kwartctl", "-C", spool.path(), "top", last}, runtime.path(),
                          runtime.file("ctl.out"));
  ASSERT_EQ(wait_for(ctl), 0) << runtime.read("ctl.out.err");
  const std::string other = erdgesch_first ? "ERDGESCH.PLT" : "OBERGESCH.PLT";
  std::string shown;
  EXPECT_TRUE(eventually(
      [&] {
        shown = dump({"--virtual-time-budget=3000", "--dump-dom"}, url);
        return where(shown, last) < where(shown, other) && where(shown, other) != std::string::npos;
      },
      15))
      << shown;

  // A phone-sized picture of the page for the record.
  const std::string picture = std::string(KWART_BINARY_DIR) + "/kwartweb_page.png";
  ::unlink(picture.c_str());
  dump({"--virtual-time-budget=5000", "--hide-scrollbars", "--window-size=412,900",
        "--screenshot=" + picture},
       url);
  EXPECT_EQ(::access(picture.c_str(), R_OK), 0) << runtime.read("dom.html.err");
}

// The page left open: a loopback relay between browser and kwartweb tells when the page has
// drawn itself, and holds each /events answer back a little (as a slow network would), so
// that the browser's virtual time passes in real seconds in which the server works.
TEST_F(BrowserPage, AnOpenPageRedrawsItselfWithAChangeMadeWithKwartctl) {
  const std::string url = start_room();
  ASSERT_FALSE(url.empty());
  const std::smatch address = [&] {
    std::smatch m;
    std::regex_search(url, m, std::regex(":([0-9]+)/"));
    return m;
  }();
  const int web_port = std::stoi(address[1]);
  std::atomic<int> loads{0};
  httplib::Server relay;
  relay.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/events") std::this_thread::sleep_for(std::chrono::milliseconds(250));
    httplib::Client client("127.0.0.1", web_port);
    httplib::Headers headers;
    for (const char* name : {"Accept-Language"}) {
      if (req.has_header(name)) headers.emplace(name, req.get_header_value(name));
    }
    const auto answer = client.Get(req.target.c_str(), headers);
    if (!answer) {
      res.status = 502;
      return;
    }
    if (req.path == "/api/plotters") ++loads;
    res.status = answer->status;
    res.set_content(answer->body, answer->get_header_value("Content-Type").c_str());
  });
  const int relay_port = relay.bind_to_any_port("127.0.0.1");
  ASSERT_GT(relay_port, 0);
  std::thread relaying([&] { relay.listen_after_bind(); });
  const std::string relayed = "http://127.0.0.1:" + std::to_string(relay_port) + "/";

  const pid_t watching = spawn(browser({"--virtual-time-budget=20000", "--dump-dom"}, relayed),
                               runtime.path(), runtime.file("watched.html"));
  ASSERT_GT(watching, 0);
  const bool drawn = eventually([&] { return loads.load() > 0; });
  // The first drawing is there: now the queue changes under the open page.
  const std::string before = spool.read("content.log");
  const std::string last = before.rfind("ERDGESCH.PLT", 0) == 0 ? "OBERGESCH.PLT" : "ERDGESCH.PLT";
  const std::string other = last == "ERDGESCH.PLT" ? "OBERGESCH.PLT" : "ERDGESCH.PLT";
  const int loads_before = loads.load();
  const pid_t ctl = spawn({bin + "kwartctl", "-C", spool.path(), "top", last}, runtime.path(),
                          runtime.file("ctl.out"));
  EXPECT_EQ(wait_for(ctl), 0) << runtime.read("ctl.out.err");
  EXPECT_EQ(wait_for(watching), 0) << runtime.read("watched.html.err");
  relay.stop();
  relaying.join();
  ASSERT_TRUE(drawn) << "the page never asked for the plot rooms";
  const std::string watched = runtime.read("watched.html");
  ASSERT_NE(where(watched, last), std::string::npos) << watched;
  EXPECT_LT(where(watched, last), where(watched, other)) << watched;
  EXPECT_GT(loads.load(), loads_before) << "the page did not ask again";
  std::smatch renders;
  ASSERT_TRUE(std::regex_search(watched, renders, std::regex("data-renders=\"([0-9]+)\"")));
  EXPECT_GE(std::stoi(renders[1]), 2) << "the page did not redraw itself";
}

}  // namespace
}  // namespace kwart
