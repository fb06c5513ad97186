// The routes of kwartweb through the library's own client: the JSON is kwartctl's, names
// from URLs never reach a file that is no current job, and a spool directory that is broken
// or gone is answered, not crashed on.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string_view>
#include <vector>

#include "client/kwartctl.h"
#include "common/job_history.h"
#include "common/spool_dir.h"
#include "web_fixture.h"

namespace kwart {
namespace {

std::string kwartctl_output(const std::string& dir, std::vector<std::string_view> words) {
  std::vector<std::string_view> args = {"-C", dir};
  args.insert(args.end(), words.begin(), words.end());
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  kwartctl_main(args, out, err, in, false);
  return out.str();
}

// The age of status.log moves with the clock; every other value must be the same.
// The age and the estimated clock times depend on the second of the reading.
std::string without_age(const std::string& json) {
  const std::string aged = std::regex_replace(json, std::regex("\"status_age_seconds\":-?[0-9]+"),
                                              "\"status_age_seconds\":AGE");
  return std::regex_replace(aged, std::regex("\"(start|end)\":\"[-0-9T:]+\""), "\"$1\":TIME");
}

class WebRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    spool.write("kwart.ini", "[KWART]\nNAME=Halle 2\nACTIVE=1\nPLOTTIMER=2\n");
    spool.write("A.PLT", std::string(4000, 'x'));
    spool.write("A.job", "[DATA]\nUSER=anna\nPAPERLENGTH=1200\n");
    spool.write("B.PLT", std::string(1500, 'y'));
    spool.write("B.job", "[DATA]\nUSER=Bärbel\nPAPERLENGTH=800\n");
    spool.write("C.PLT", "not queued");
    spool.write("content.log", "A.PLT\n--------- Stop\nB.PLT\n");
    spool.write("status.log", "    0\nA.PLT\n                  42\n");
    spool.write("status.ini", "[STATUS]\nRETRY=0\nRETRYLIMIT=10\n");
  }

  test::TempDir spool;
};

TEST_F(WebRoutes, StatusAndQueueAreKwartctlsJsonByteForByte) {
  test::ServedWeb web({spool.path()}, std::nullopt);
  ASSERT_TRUE(web.serving());
  httplib::Client client = web.client();
  for (const char* command : {"queue", "status"}) {
    const auto answer = client.Get((std::string("/api/") + command).c_str());
    ASSERT_TRUE(answer) << command;
    EXPECT_EQ(answer->status, 200) << command;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(without_age(answer->body),
              without_age(kwartctl_output(spool.path(), {"--json", command})))
        << command;
  }
  // The queue is kept between requests, but a changed queue or a new job shows at once.
  spool.write("D.PLT", std::string(900, 'z'));
  spool.write("D.job", "[DATA]\nUSER=dora\nPAPERLENGTH=300\n");
  spool.write("content.log", "D.PLT\nA.PLT\n--------- Stop\nB.PLT\n");
  const auto changed = client.Get("/api/queue");
  ASSERT_TRUE(changed);
  EXPECT_EQ(without_age(changed->body),
            without_age(kwartctl_output(spool.path(), {"--json", "queue"})));
  EXPECT_NE(changed->body.find("dora"), std::string::npos);

  // The page's summary embeds the same two objects under the room's name.
  const auto rooms = client.Get("/api/plotters");
  ASSERT_TRUE(rooms);
  const std::string queue = without_age(kwartctl_output(spool.path(), {"--json", "queue"}));
  EXPECT_NE(rooms->body.find("\"name\":\"Halle 2\""), std::string::npos) << rooms->body;
  EXPECT_NE(without_age(rooms->body).find("\"queue\":" + queue.substr(0, queue.size() - 1)),
            std::string::npos)
      << rooms->body;
  EXPECT_NE(rooms->body.find("\"current_estimate_seconds\":"), std::string::npos);
}

TEST_F(WebRoutes, SeveralDirectoriesShowEachUnderItsName) {
  test::TempDir second;
  second.write("kwart.ini", "[KWART]\nNAME=Halle 2\n");
  second.write("content.log", "Z.PLT\n");
  test::ServedWeb web({spool.path(), second.path()}, std::nullopt);
  httplib::Client client = web.client();
  const auto rooms = client.Get("/api/plotters");
  ASSERT_TRUE(rooms);
  EXPECT_NE(rooms->body.find("\"name\":\"Halle 2 (2)\""), std::string::npos) << rooms->body;
  const auto queue = client.Get("/api/queue?plotter=Halle%202%20%282%29");
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->body, kwartctl_output(second.path(), {"--json", "queue"}));
  const auto unknown = client.Get("/api/queue?plotter=nobody");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(unknown->body, "{\"error\":\"no such plotter\"}\n");
}

TEST_F(WebRoutes, ThePageIsSelfContainedAndSpeaksTheBrowsersLanguage) {
  test::ServedWeb web({spool.path()}, std::nullopt);
  httplib::Client client = web.client();
  for (const char* path : {"/", "/page.js", "/page.css"}) {
    const auto answer = client.Get(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 200) << path;
    EXPECT_EQ(answer->body.find("http:"), std::string::npos) << path << ": fetches from elsewhere";
    EXPECT_EQ(answer->body.find("https:"), std::string::npos) << path;
  }
  const auto german = client.Get("/");
  EXPECT_NE(german->body.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(german->body.find("Ausstehende Plotaufträge"), std::string::npos);
  EXPECT_NE(german->get_header_value("Content-Security-Policy").find("default-src 'none'"),
            std::string::npos);
  const auto slovak = client.Get("/", httplib::Headers{{"Accept-Language", "sk-SK,sk;q=0.9"}});
  EXPECT_NE(slovak->body.find("<html lang=\"sk\">"), std::string::npos);
  EXPECT_NE(slovak->body.find("Čakajúce úlohy kreslenia"), std::string::npos);
}

TEST_F(WebRoutes, HistoryIsKwartctlsJsonAndThePageShowsTheLastAttempts) {
  SpoolDir dir = spool.spool();
  HistoryEntry plotted;
  plotted.entry = "A.PLT";
  plotted.user = "anna";
  plotted.paper_m = 1.2;
  plotted.seconds = 300;
  plotted.start = "2026-12-22T10:00:00";
  plotted.end = "2026-12-22T10:05:00";
  HistoryEntry failed = plotted;
  failed.entry = "B.PLT";
  failed.user = "Bärbel";
  failed.outcome = PlotOutcome::failed;
  failed.error = "error.log found";
  failed.start = "2026-12-23T09:00:00";
  failed.end = "2026-12-23T09:00:02";
  ASSERT_TRUE(append_history(dir, plotted));
  ASSERT_TRUE(append_history(dir, failed));

  test::ServedWeb web({spool.path()}, std::nullopt);
  httplib::Client client = web.client();
  struct Row {
    std::string_view query;
    std::vector<std::string_view> kwartctl_words;
  };
  const std::array rows = {
      Row{"", {"--json", "history"}},
      Row{"?by=user", {"--json", "history", "--by", "user"}},
      Row{"?by=day&since=2026-12-23",
          {"--json", "history", "--by", "day", "--since", "2026-12-23"}},
  };
  for (const Row& row : rows) {
    const auto answer = client.Get("/api/history" + std::string(row.query));
    ASSERT_TRUE(answer) << row.query;
    EXPECT_EQ(answer->status, 200) << row.query;
    EXPECT_EQ(answer->body, kwartctl_output(spool.path(), row.kwartctl_words)) << row.query;
  }
  for (const char* bad : {"/api/history?by=weekday", "/api/history?since=23.12.2026"}) {
    const auto answer = client.Get(bad);
    ASSERT_TRUE(answer) << bad;
    EXPECT_EQ(answer->status, 400) << bad;
  }
  const auto rooms = client.Get("/api/plotters");
  ASSERT_TRUE(rooms);
  const std::size_t history = rooms->body.find("\"history\":{\"groups\":");
  ASSERT_NE(history, std::string::npos) << rooms->body;
  // Newest first: the failed attempt of B before the plot of A.
  const std::size_t b = rooms->body.find("\"entry\":\"B.PLT\"", history);
  const std::size_t a = rooms->body.find("\"entry\":\"A.PLT\"", history);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(b, a);
}

TEST_F(WebRoutes, PicturesWithoutAPainterAndUnknownPagesAnswerWithJsonErrors) {
  test::ServedWeb web({spool.path()}, std::nullopt);
  httplib::Client client = web.client();
  const auto picture = client.Get("/preview/B.PLT.png?width=200");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->status, 501);
  const auto nothing = client.Get("/no/such/page");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->status, 404);
  EXPECT_EQ(nothing->body, "{\"error\":\"not found\"}\n");
}

// Names in URLs: only a current job of the queue is ever looked up.
struct NameCase {
  std::string_view what;
  std::string_view path;
  int status;
};
constexpr std::array name_cases{
    NameCase{"a current job", "/preview/A.PLT.svg", 200},
    NameCase{"a current job in other case", "/preview/a.plt.svg", 200},
    NameCase{"a file that is not queued", "/preview/C.PLT.svg", 404},
    NameCase{"the settings file", "/preview/kwart.ini.svg", 404},
    NameCase{"a stop marker", "/preview/---------%20Stop.svg", 404},
    NameCase{"plain ..", "/preview/../kwart.ini.svg", 404},
    NameCase{"encoded dots", "/preview/%2e%2e.svg", 404},
    NameCase{"encoded slash", "/preview/..%2fkwart.ini.svg", 404},
    NameCase{"all encoded", "/preview/%2e%2e%2f%2e%2e%2fetc%2fpasswd.svg", 404},
    NameCase{"encoded backslash", "/preview/..%5ckwart.ini.svg", 404},
    NameCase{"encoded zero byte", "/preview/A.PLT%00.svg", 404},
    NameCase{"zero byte inside", "/preview/A%00.PLT.svg", 404},
    NameCase{"encoded line feed", "/preview/A.PLT%0a.svg", 404},
    NameCase{"a queued entry that is a path", "/preview/..%2fescape.plt.svg", 404},
    NameCase{"an absolute path", "/preview/%2fetc%2fpasswd.svg", 404},
};

TEST_F(WebRoutes, UnsafeOrUnqueuedNamesGive404) {
  // The queue itself names a path: still no picture of it.
  spool.write("content.log", "A.PLT\n--------- Stop\nB.PLT\n../escape.plt\n");
  test::ServedWeb web({spool.path()}, std::nullopt);
  httplib::Client client = web.client();
  for (const NameCase& row : name_cases) {
    const auto answer = client.Get(std::string(row.path).c_str());
    ASSERT_TRUE(answer) << row.what;
    EXPECT_EQ(answer->status, row.status) << row.what << ": " << answer->body;
    EXPECT_EQ(answer->body.find("[KWART]"), std::string::npos) << row.what;
  }
  const std::string long_url = "/preview/" + std::string(20000, 'A') + ".svg";
  const auto long_answer = client.Get(long_url.c_str());
  ASSERT_TRUE(long_answer);
  EXPECT_EQ(long_answer->status, 414);
}

TEST_F(WebRoutes, ABrokenOrVanishedSpoolDirectoryIsAnsweredNotCrashedOn) {
  test::TempDir gone;
  gone.write("content.log", "A.PLT\n");
  const std::string gone_path = gone.path() + "/spool";
  std::filesystem::create_directory(gone_path);
  test::ServedWeb web({spool.path(), gone_path}, std::nullopt);
  httplib::Client client = web.client();

  // Half-written files: a status.log cut after its first line, junk in content.log.
  spool.write("status.log", "    0\n");
  spool.write("content.log", std::string("A.PLT\n\x01\xff\xfe", 9));
  std::filesystem::remove_all(gone_path);
  for (const char* path :
       {"/", "/api/plotters", "/api/status", "/api/queue", "/events", "/api/queue?plotter=spool",
        "/api/status?plotter=spool", "/preview/A.PLT.svg?plotter=spool"}) {
    const auto answer = client.Get(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_TRUE(answer->status == 200 || answer->status == 503 || answer->status == 501)
        << path << ": " << answer->status << " " << answer->body;
  }
  const auto rooms = client.Get("/api/plotters");
  ASSERT_TRUE(rooms);
  EXPECT_NE(rooms->body.find("the spool directory cannot be opened"), std::string::npos)
      << rooms->body;
  const auto status = client.Get("/api/status?plotter=spool");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 503);
}

TEST_F(WebRoutes, EventsTagChangesWhenTheQueueChanges) {
  test::ServedWeb web({spool.path()}, std::nullopt);
  httplib::Client client = web.client();
  const auto before = client.Get("/events");
  ASSERT_TRUE(before);
  EXPECT_EQ(client.Get("/events")->body, before->body) << "nothing changed";
  spool.write("content.log", "B.PLT\n");
  const auto after = client.Get("/events");
  ASSERT_TRUE(after);
  EXPECT_NE(after->body, before->body);
}

TEST_F(WebRoutes, AJobFileRewrittenInPlaceShowsWithinAPollPeriod) {
  WebLimits limits;
  limits.poll_ms = 20;
  test::ServedWeb web({spool.path()}, std::nullopt, limits);
  httplib::Client client = web.client();
  ASSERT_TRUE(client.Get("/api/queue"));
  // Same directory, same content.log: only the refresher can notice.
  spool.write("A.job", "[DATA]\nUSER=arno\nPAPERLENGTH=1200\n");
  std::string body;
  for (int i = 0; i < 500 && body.find("arno") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto answer = client.Get("/api/queue");
    ASSERT_TRUE(answer);
    body = answer->body;
  }
  EXPECT_EQ(without_age(body), without_age(kwartctl_output(spool.path(), {"--json", "queue"})));
}

TEST_F(WebRoutes, PaperOfTodayCountsTheLinesOfThatDay) {
  const std::string log =
      "22-12-2026 23:59 -> OLD.PLT\t(00:01:00, L=0001.00m, Lpu=0000.50m, SP=0001, FR=00, "
      "Lpap=009.00m)\r\n"
      "23-12-2026 08:10 -> A.PLT\t(00:02:00, L=0001.00m, Lpu=0000.50m, SP=0001, FR=00, "
      "Lpap=001.20m)\r\n"
      "23-12-2026 09:00 -> B.PLT\t(00:03:00)\r\n"
      "23-12-2026 10:00 -> C.PLT\t(00:01:00, L=0001.00m, Lpu=0000.50m, SP=0001, FR=00, "
      "Lpap=000.80m)\r\n";
  const PaperToday today = paper_of_day(log, "23-12-2026");
  EXPECT_EQ(today.plots, 3);
  EXPECT_NEAR(today.paper_m, 2.0, 1e-9);
  EXPECT_EQ(paper_of_day(log, "24-12-2026").plots, 0);
}

TEST_F(WebRoutes, ASlowClientDoesNotBlockTheOthers) {
  WebLimits limits;
  limits.threads = 4;
  test::ServedWeb web({spool.path()}, std::nullopt, limits);
  // Three connections that send half a request and then nothing.
  std::vector<int> slow;
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(web.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string_view half = "GET /api/queue HTTP/1.1\r\nHost: x\r\n";
    ASSERT_EQ(::write(fd, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    slow.push_back(fd);
  }
  httplib::Client client = web.client();
  for (int i = 0; i < 5; ++i) {
    const auto answer = client.Get("/api/queue");
    ASSERT_TRUE(answer) << i;
    EXPECT_EQ(answer->status, 200);
  }
  for (const int fd : slow) ::close(fd);
}

}  // namespace
}  // namespace kwart
