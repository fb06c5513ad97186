/*
 * Runs the print path against a spool directory, a virtual clock and a prompter with prepared
 * answers, and checks the PrintResult, the error lines, the stored settings and the bytes that
 * arrive at a loopback printer. Two ways to a printer are told apart: copy_prn without one asks
 * and stores nothing, while printer_dc takes the stored name or asks, stores the choice and holds
 * the printer for later calls. The tests with a scheduler share one CUPS server, so a queue may
 * hold jobs of earlier tests. A build without CUPS checks instead that copy_prn ends with
 * not_started.
 */
#include "server/printer_output.h"
#include "server/server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/control_ids.h"
#include "common/error_log.h"
#include "common/ini_file.h"
#include "common/number_format.h"
#include "common/prompter.h"
#include "common/status_file.h"
#include "common/timer_service.h"
#include "common/window_model.h"
#include "pumping_ui.h"
#include "support/no_free_descriptors.h"
#include "support/temp_dir.h"

#ifdef KWART_WITH_CUPS
#include <cups/cups.h>

#include "support/cups_server.h"
#endif

namespace kwart {
namespace {

// WINSPOOL_DEVMOD as the settings file holds it for `record`.
std::string device_record(const std::string& record) {
  return encode_struct(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
}

using test::TempDir;

// The result is true for a failed call, which adds one line to the log; a call that worked leaves
// the log alone. The log is new for each row, so no line carries over.
TEST(WinprnReturnvals, WritesOneLinePerFailedEscape) {
  struct Row {
    std::string_view name;
    int answer;
    int escape_number;
    int last_error;
    bool failed;
    std::string_view line;  // empty: none
  };
  // The escape decides how an answer is read. An answer of 0 to the support query gives the
  // PASSTHROUGH line, which leaves out the last error 7, while 0 for start_doc gives the errno
  // line. Numbers after the arrow or the equals sign are right-aligned in nine columns, so 1286
  // has five blanks ahead of it.
  static constexpr std::array rows{
      Row{"support query answered", 1, escape::query_support, 0, false, ""},
      Row{"support query refused", 0, escape::query_support, 7, true,
          "F000000:copy_prn: PASSTHROUGH not supported"},
      Row{"passthrough sent", 2048, escape::passthrough, 0, false, ""},
      Row{"start with last error 5", -1, escape::start_doc, 5, true,
          "copy_prn: STARTDOC    failed; SP_ERROR ->        5"},
      Row{"end by user abort", -3, escape::end_doc, 0, true,
          "copy_prn: ENDDOC      failed (SP_USERABORT)"},
      Row{"passthrough out of disk", -4, escape::passthrough, 0, true,
          "copy_prn: PASSTHROUGH failed (SP_OUTOFDISK)"},
      Row{"eps out of memory", -5, escape::eps_printing, 0, true,
          "copy_prn: EPSPRINTING failed (SP_OUTOFMEMORY)"},
      Row{"other answer", -2, escape::passthrough, 1286, true,
          "copy_prn: PASSTHROUGH failed errno,GetLastError()=       -2     1286"},
      Row{"zero is a failure too", 0, escape::start_doc, 0, true,
          "copy_prn: STARTDOC    failed errno,GetLastError()=        0        0"},
      Row{"unknown escape", -1, 4711, 3, true,
          "copy_prn: TYPE   4711 failed; SP_ERROR ->        3"},
  };
  for (const auto& [name, answer, escape_number, last_error, failed, line] : rows) {
    ErrorLog log;
    EXPECT_EQ(winprn_returnvals(log, answer, escape_number, last_error), failed) << name;
    if (line.empty()) {
      EXPECT_TRUE(log.lines().empty()) << name;
    } else {
      ASSERT_EQ(log.lines().size(), 1u) << name;
      EXPECT_EQ(log.lines()[0], line) << name;
    }
  }
}

// A prompter whose printer dialog records the preset it opened with and can act while it
// is open.
class PrinterPrompter final : public Prompter {
 public:
  int message_box(const MessageBox& box) override {
    boxes.push_back(box);
    return IDOK;
  }
  int device_not_ready(int, bool) override { return IDRETRY; }
  // The list and the preset are recorded first, then while_open runs, and only then is an answer
  // taken, so a test can change files between the opening of the dialog and the choice. With no
  // answer left the dialog counts as cancelled, so a test cancels by preparing nothing.
  std::optional<PrinterChoice> choose_printer(const std::vector<std::string>& destinations,
                                              std::string_view preset) override {
    dialogs.push_back(destinations);
    presets.emplace_back(preset);
    if (while_open) while_open();
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  void beep(Beep) override {}

  // Used from the front, one for each dialog; a nullopt entry cancels that dialog and keeps the
  // later entries for the next ones.
  std::vector<std::optional<PrinterChoice>> answers;
  std::function<void()> while_open;
  std::vector<std::vector<std::string>> dialogs;
  std::vector<std::string> presets;
  std::vector<MessageBox> boxes;
};

// No result yet: a value no routine gives.
constexpr auto no_result = static_cast<PrintResult>(-99);

std::string plot_bytes(std::size_t size) {
  std::string data(size, '\0');
  // The i / 251 term keeps the blocks apart. With i * 13 alone the bytes repeat after 256, so all
  // blocks of 2048 would be equal and swapped ones would go unseen. With it, byte 0 is 0, byte
  // 2048 is (26624 + 8) % 256 = 8 and byte 4096 is 16.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 13 + i / 251) % 256);
  return data;
}

// Members are built in the order of declaration and destroyed in reverse, so server has to stay
// below the objects that ServerEnv is given. The fixture writes neither kwart.ini nor a plot file;
// a test adds them through settings and plot.
class PrinterOutputBase : public ::testing::Test {
 protected:
  PrinterOutputBase()
      : server(ServerEnv{window, dir, clock, timers, prompter, errors, nullptr, [](int) {}}) {}

  std::string plot(std::size_t size, std::string_view name = "T1.PLT") const {
    std::string data = plot_bytes(size);
    spool.write(name, data);
    return data;
  }
  void settings(std::string_view lines) const {
    spool.write("kwart.ini", "[KWART]\nCOMMAND=WINSPOOL:\n" + std::string(lines));
  }
  // Loads the file at each call, so it shows what has reached the disk and not what the server
  // holds in memory.
  std::optional<std::string> stored(std::string_view key) const {
    return IniDocument::load(dir, "kwart.ini").value("KWART", key);
  }
  std::string log_text() const {
    std::string all;
    for (const auto& l : errors.lines()) all += l + "\n";
    return all;
  }

  TempDir spool;
  SpoolDir dir = spool.spool();
  VirtualClock clock;
  TimerQueue timers{clock};
  PrinterPrompter prompter;
  ErrorLog errors;
  Window window;
  Server server;
  PrintResult result = no_result;
};

// No printer is passed, and still no dialog may appear: the file has to be opened before a printer
// is looked for, so nobody is asked to choose one for a job that cannot be read.
TEST_F(PrinterOutputBase, APlotFileThatDoesNotOpenIsLoggedWithItsStatus) {
  plot(5000);
  bool limited = false;
  {
    // The file is there, but no descriptor is left to open it with.
    const test::NoFreeDescriptors no_descriptors;
    limited = no_descriptors.active();
    if (limited) copy_prn(server.printer_output(), "T1.PLT", nullptr, "T1.PLT", result);
  }
  ASSERT_TRUE(limited);
  EXPECT_EQ(result, PrintResult::file_problem);
  // The status is the errno in six digits; EMFILE is 24 on Linux, which gives F000024. The name is
  // right-aligned in 30 columns, 24 blanks and the 6 characters of T1.PLT.
  const std::vector<std::string> expected{
      "F" + zero_padded(EMFILE, 6) + ":copy_prn-1",
      "copy_prn-1:name=" + std::string(24, ' ') + "T1.PLT",
  };
  EXPECT_EQ(errors.lines(), expected);
  EXPECT_TRUE(prompter.dialogs.empty()) << "no printer is asked for";
}

#ifdef KWART_WITH_CUPS

// One scheduler for the whole suite: a raw queue and a second one for new choices, both on
// loopback printers; a queue with a PostScript driver; and a raw queue that refuses jobs.
class PrinterOutputTest : public PrinterOutputBase {
 protected:
  // A failure here is only noted in skip_reason, and SetUp then skips each test with that text.
  static void SetUpTestSuite() {
    cups = new test::CupsServer;
    raw_printer = new test::SocketPrinter;
    other_printer = new test::SocketPrinter;
    if (!cups->start()) {
      skip_reason = cups->reason();
      return;
    }
    // Only kwart-raw feeds raw_printer, so a job read there came from that queue. The chain stops
    // at the first step that fails, and kwart-closed must exist before cupsreject can close it.
    const bool queues =
        cups->add_queue("kwart-raw", raw_printer->uri()) &&
        cups->add_queue("kwart-raw2", other_printer->uri()) &&
        cups->add_queue("kwart-ps", other_printer->uri(), "drv:///sample.drv/generic.ppd") &&
        cups->add_queue("kwart-closed", other_printer->uri()) &&
        test::run_program({"cupsreject", "-h", cups->address(), "kwart-closed"}) == 0;
    if (!queues) skip_reason = "lpadmin could not add the test queues:\n" + cups->error_log();
  }
  static void TearDownTestSuite() {
    delete cups;
    delete raw_printer;
    delete other_printer;
  }

  // The address is set before each test and not once for the suite, because the test with the
  // small scheduler points the CUPS client elsewhere.
  void SetUp() override {
    if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
    cupsSetServer(cups->address().c_str());
  }

  // Jobs the scheduler has seen for `queue`, in every state.
  static std::vector<std::string> job_titles(const char* queue) {
    // The 0 asks for the jobs of all users, and CUPS_WHICHJOBS_ALL includes finished ones, so a
    // job that is already printed can still be counted. Titles are copied before cupsFreeJobs
    // releases the array.
    cups_job_t* jobs = nullptr;
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue, 0, CUPS_WHICHJOBS_ALL);
    std::vector<std::string> titles;
    for (int i = 0; i < count; ++i) titles.emplace_back(jobs[i].title ? jobs[i].title : "");
    cupsFreeJobs(count, jobs);
    return titles;
  }

  static inline test::CupsServer* cups = nullptr;
  static inline test::SocketPrinter* raw_printer = nullptr;
  static inline test::SocketPrinter* other_printer = nullptr;
  static inline std::string skip_reason;
};

// The sizes end the block loop in different ways: 4096 stops exactly on a block, 2049 leaves one
// byte over, and 300000 makes 146 full blocks and a last one of 992 bytes.
TEST_F(PrinterOutputTest, TheBytesReachTheRawQueueUnchanged) {
  auto printer = open_printer("kwart-raw");
  ASSERT_NE(printer, nullptr);
  struct Row {
    std::string_view name;
    std::size_t size;
  };
  static constexpr std::array rows{
      Row{"blocks of 2048, 2048 and 904", 5000}, Row{"two full blocks", 4096}, Row{"one byte", 1},
      Row{"one byte over a block", 2049},        Row{"many blocks", 300000},
  };
  for (const auto& [name, size] : rows) {
    const std::string data = plot(size);
    result = no_result;
    copy_prn(server.printer_output(), "T1.PLT", printer.get(), "T1.PLT", result);
    EXPECT_EQ(result, PrintResult::sent) << name << "\n" << log_text();
    // Each row takes its own job off the printer, so the next row does not read it. Comparing
    // inside EXPECT_TRUE keeps a difference from printing the whole binary plot.
    const std::string got = raw_printer->next_job();
    EXPECT_EQ(got.size(), data.size()) << name;
    EXPECT_TRUE(got == data) << name;
  }
  EXPECT_TRUE(errors.lines().empty()) << log_text();
  EXPECT_TRUE(prompter.dialogs.empty());
}

// Unlike the open that fails for want of descriptors, these names give file_problem without a log
// line. They stand for a missing file, an empty one, a directory and a path that leads out of the
// spool directory.
TEST_F(PrinterOutputTest, AMissingOrEmptyFileLeavesThePrinterUntouched) {
  auto printer = open_printer("kwart-raw");
  ASSERT_NE(printer, nullptr);
  // The suite shares this queue, so the count is compared with the one from before and not with
  // zero.
  const std::size_t jobs_before = job_titles("kwart-raw").size();
  spool.write("EMPTY.PLT", "");
  ::mkdir(spool.file("DIR.PLT").c_str(), 0755);
  for (std::string_view file : {"GONE.PLT", "EMPTY.PLT", "DIR.PLT", "../T1.PLT"}) {
    result = no_result;
    copy_prn(server.printer_output(), file, printer.get(), file, result);
    EXPECT_EQ(result, PrintResult::file_problem) << file;
  }
  EXPECT_EQ(job_titles("kwart-raw").size(), jobs_before) << "no job was started";
  EXPECT_TRUE(errors.lines().empty()) << log_text();
}

TEST_F(PrinterOutputTest, AQueueWithADriverTakesNoRawData) {
  auto printer = open_printer("kwart-ps");
  ASSERT_NE(printer, nullptr);
  EXPECT_FALSE(takes_raw_data(*printer));
  EXPECT_TRUE(takes_raw_data(*open_printer("kwart-raw")));
  plot(5000);
  copy_prn(server.printer_output(), "T1.PLT", printer.get(), "T1.PLT", result);
  EXPECT_EQ(result, PrintResult::no_raw_data);
  EXPECT_EQ(errors.lines(),
            std::vector<std::string>{"F000000:copy_prn: PASSTHROUGH not supported"});
  EXPECT_TRUE(job_titles("kwart-ps").empty()) << "no document was started";
}

TEST_F(PrinterOutputTest, ARefusedStartEndsWithResult2) {
  auto printer = open_printer("kwart-closed");
  ASSERT_NE(printer, nullptr);
  plot(5000);
  copy_prn(server.printer_output(), "T1.PLT", printer.get(), "T1.PLT", result);
  EXPECT_EQ(result, PrintResult::not_started);
  // The spooler's status stands in nine columns; not accepting jobs is 0x0506 in IPP, thus 1286
  // after five blanks.
  const std::vector<std::string> expected{
      "copy_prn: STARTDOC    failed; SP_ERROR ->" +
          fixed_int(IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS, 9),
      "copy_prn-4: len_titel,titel=     6  T1.PLT",
  };
  EXPECT_EQ(errors.lines(), expected);
}

TEST_F(PrinterOutputTest, TheDocumentIsNamedAfterItsNameField) {
  auto printer = open_printer("kwart-raw");
  ASSERT_NE(printer, nullptr);
  struct Row {
    std::string_view name;
    std::string_view document;
    std::string_view title;
  };
  // The lengths are given because string_view would otherwise stop at the first zero byte: T2.PLT,
  // the zero byte and junk make 11. The title ends at that byte, and only one of length zero is
  // replaced by KESTAL-Plot, so six blanks stay as they are.
  static constexpr std::array rows{
      Row{"plain name", "T1.PLT", "T1.PLT"},
      Row{"ends at its zero byte", std::string_view("T2.PLT\0junk", 11), "T2.PLT"},
      Row{"a zero byte first", std::string_view("\0T3.PLT", 7), "KESTAL-Plot"},
      Row{"empty", "", "KESTAL-Plot"},
      Row{"blanks only are used whole", "      ", "      "},
  };
  const std::string data = plot(3000);
  for (const auto& [name, document, title] : rows) {
    copy_prn(server.printer_output(), "T1.PLT", printer.get(), document, result);
    EXPECT_EQ(result, PrintResult::sent) << name;
    EXPECT_TRUE(raw_printer->next_job() == data) << name;
    const auto titles = job_titles("kwart-raw");
    ASSERT_FALSE(titles.empty()) << name;
    EXPECT_EQ(titles.back(), title) << name;
  }
}

// The size of 5000 is taken before the dialog opens. The first block is complete; the second wants
// 2048 bytes from position 2049 and finds only 3000 - 2048 = 952. Those 952 still reach the
// printer, the failure is logged with position 2049, and the document is ended before send_failed
// is given.
TEST_F(PrinterOutputTest, AFileThatEndsEarlyIsAFailureAfterTheDocumentIsEnded) {
  const std::string data = plot(5000);
  // The dialog is open after the size was taken; meanwhile the file loses its end.
  prompter.while_open = [&] { spool.write("T1.PLT", data.substr(0, 3000)); };
  prompter.answers.push_back(PrinterChoice{"kwart-raw", ""});
  copy_prn(server.printer_output(), "T1.PLT", nullptr, "T1.PLT", result);
  EXPECT_EQ(result, PrintResult::send_failed) << "a short document is no printed job";
  const std::vector<std::string> expected{
      "F000000:copy_prn-3: hPrnDC=0",
      "copy_prn: read() e,wSize,i=     -1   2048   2049",
  };
  EXPECT_EQ(errors.lines(), expected);
  // The document was ended, so the spooler closed the job with what it got.
  EXPECT_TRUE(raw_printer->next_job() == data.substr(0, 3000));
}

TEST_F(PrinterOutputTest, ADocumentTheSpoolerRefusesIsAFailureAfterTheDocumentIsEnded) {
  // A scheduler that takes no request of more than 64 KB refuses the document on its way;
  // whether a block or only the end hears of it depends on when its answer arrives.
  test::CupsServer small;
  test::SocketPrinter small_printer;
  ASSERT_TRUE(small.start("LimitRequestBody 65536\n")) << small.reason();
  ASSERT_TRUE(small.add_queue("kwart-small", small_printer.uri())) << small.error_log();
  cupsSetServer(small.address().c_str());
  auto printer = open_printer("kwart-small");
  ASSERT_NE(printer, nullptr);
  // This is 16 times the limit, or 512 blocks of 2048, so the document cannot get through whole.
  plot(1 << 20);
  copy_prn(server.printer_output(), "T1.PLT", printer.get(), "T1.PLT", result);
  EXPECT_EQ(result, PrintResult::send_failed) << "a refused document is no printed job";
  // The spooler's status in the lines depends on which of its answers came first.
  ASSERT_FALSE(errors.lines().empty());
  // PASSTHROUGH lines may come first or be absent, but the last line has to be the one for ENDDOC:
  // the document is ended even after a block has failed.
  for (std::size_t i = 0; i < errors.lines().size(); ++i) {
    const std::string& line = errors.lines()[i];
    const std::string_view escape = i + 1 == errors.lines().size() ? "ENDDOC     " : "PASSTHROUGH";
    EXPECT_TRUE(line.starts_with("copy_prn: " + std::string(escape) + " failed; SP_ERROR ->"))
        << log_text();
    // The prefix has 10 characters, the padded escape name 11, the fixed text 20 and the status 9,
    // which makes 50.
    EXPECT_EQ(line.size(), 50u) << "the status in 9 columns: " << line;
  }
  cups_job_t* jobs = nullptr;
  const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "kwart-small", 0, CUPS_WHICHJOBS_ALL);
  for (int i = 0; i < count; ++i) {
    // In the IPP numbering canceled is followed by aborted and completed, and these three are
    // final; pending and held are lower.
    EXPECT_GE(jobs[i].state, IPP_JSTATE_CANCELED) << "a refused job is not left held";
  }
  cupsFreeJobs(count, jobs);
}

TEST_F(PrinterOutputTest, WithoutAPrinterTheDialogChoosesOne) {
  const std::string data = plot(5000);
  prompter.answers.push_back(PrinterChoice{"kwart-raw", ""});
  copy_prn(server.printer_output(), "T1.PLT", nullptr, "T1.PLT", result);
  EXPECT_EQ(result, PrintResult::sent);
  EXPECT_TRUE(raw_printer->next_job() == data);
  ASSERT_EQ(prompter.dialogs.size(), 1u);
  EXPECT_EQ(prompter.presets[0], "") << "no preset printer";
  const auto& offered = prompter.dialogs[0];
  for (std::string_view queue : {"kwart-raw", "kwart-raw2", "kwart-ps", "kwart-closed"}) {
    EXPECT_NE(std::find(offered.begin(), offered.end(), queue), offered.end()) << queue;
  }
  EXPECT_EQ(errors.lines(), std::vector<std::string>{"F000000:copy_prn-3: hPrnDC=0"});
  EXPECT_FALSE(stored("WINSPOOL_DEVNAM")) << "a choice here is not stored";
}

TEST_F(PrinterOutputTest, ACancelledDialogPrintsNothingAndKeepsTheJob) {
  plot(5000);
  const std::size_t jobs_before = job_titles("kwart-raw").size();
  copy_prn(server.printer_output(), "T1.PLT", nullptr, "T1.PLT", result);
  EXPECT_EQ(result, PrintResult::not_started) << "a success would delete the job unplotted";
  EXPECT_EQ(prompter.dialogs.size(), 1u);
  EXPECT_EQ(job_titles("kwart-raw").size(), jobs_before);
}

TEST_F(PrinterOutputTest, AJobSentToTheSpoolerIsWatchedAndPublishedWhileItGoes) {
  // 400,000 bytes at 10,000 a second: 40 s estimated, 5 s allowed; 13 pumps of 5 s.
  settings(
      "ACTIVE=1\nPLOTBYTES=10000\nPLOTSECONDS=1\nTIMEOUTSEC=5\nSETTLESECONDS=0\n"
      "WINSPOOL_DEVNAM=kwart-raw\n");
  const std::string data = plot(400000);
  spool.write("content.log", "T1.PLT\n");
  test::PumpingUi ui;  // each pump lets 5 s pass, as a slow spooler would
  server.env.output_ui = &ui;
  timers.set_handler([this](int id) { server.on_timer(id); });
  std::vector<std::optional<PublishedStatus>> seen;
  std::vector<std::size_t> queued;
  ui.on_pump = [&] {
    // NEW.PLT arrives during the first pump. The queue list must stay empty while T1.PLT is being
    // sent and must show the new file at the end, so the listing is held back and then taken up
    // again.
    if (seen.empty()) spool.write("NEW.PLT", "IN;");
    timers.advance(clock, 5000);
    // Taken away each time: only a publication during these five seconds brings it back.
    seen.push_back(parse_status_text(spool.read("status.log")));
    dir.remove("status.log");
    queued.push_back(window.list(ctl::queue_list).items().size());
  };
  ASSERT_TRUE(server.on_init());
  // The pumps advance the same clock from inside the server's work, so more than these ten seconds
  // go by: 13 pumps of 5 s alone make 65.
  timers.advance(clock, 10000);
  ui.on_pump = nullptr;

  EXPECT_TRUE(raw_printer->next_job() == data) << "the bytes reach the printer unchanged";
  ASSERT_EQ(seen.size(), 13u);
  // Pump k ends 5 * (k + 1) seconds after sending began: k = 8 at 45 s, just within 40 + 5, and k
  // = 9 at 50 s, the first one past it.
  std::optional<std::size_t> first_overdue;
  for (std::size_t k = 0; k < seen.size(); ++k) {
    ASSERT_TRUE(seen[k].has_value()) << "pump " << k << ": status.log not rewritten";
    EXPECT_EQ(seen[k]->job, "T1.PLT") << k;
    if (!first_overdue && seen[k]->state == ServerState::overdue) first_overdue = k;
    EXPECT_EQ(queued[k], 0u) << "pump " << k << ": the directory was listed";
  }
  // Past 45 s: the fifth second after the estimate ran out.
  EXPECT_EQ(first_overdue, std::optional<std::size_t>(9));
  EXPECT_FALSE(server.port_state.transfer_running);
  EXPECT_FALSE(spool.exists("T1.PLT"));
  EXPECT_EQ(window.list(ctl::queue_list).items(), std::vector<std::string>{"NEW.PLT"});
}

// --- The printer the server holds ------------------------------------------------------

TEST_F(PrinterOutputTest, AStoredNameNeedsNoDialog) {
  settings("WINSPOOL_DEVNAM=kwart-raw\n");
  PrinterHandle* printer = printer_dc(server.printer_output());
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(printer_name(*printer), "kwart-raw");
  EXPECT_TRUE(prompter.dialogs.empty());
  EXPECT_EQ(printer_dc(server.printer_output()), printer) << "the held printer is kept";

  const std::string data = plot(5000);
  copy_prn(server.printer_output(), "T1.PLT", printer, "T1.PLT", result);
  EXPECT_EQ(result, PrintResult::sent);
  EXPECT_TRUE(raw_printer->next_job() == data);
}

TEST_F(PrinterOutputTest, WithoutAStoredNameTheChoiceIsAskedForAndStored) {
  settings("");
  prompter.answers.push_back(PrinterChoice{"kwart-raw", "media=A4 sides=one-sided"});
  PrinterHandle* printer = printer_dc(server.printer_output());
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(printer_name(*printer), "kwart-raw");
  ASSERT_EQ(prompter.dialogs.size(), 1u);
  EXPECT_EQ(stored("WINSPOOL_DEVNAM"), std::optional<std::string>("kwart-raw"));
  // The record is the name, a zero byte and the options: 9 + 1 + 24 = 34 bytes, with no zero byte
  // at the end. The length is spelled out because std::string would otherwise stop after the name.
  EXPECT_EQ(stored("WINSPOOL_DEVMOD"), std::optional<std::string>(device_record(std::string(
                                           "kwart-raw\0media=A4 sides=one-sided", 34))));
  EXPECT_EQ(stored("COMMAND"), std::optional<std::string>("WINSPOOL:")) << "other keys stay";

  // Later jobs print without a dialog, and so does a server started anew.
  EXPECT_EQ(printer_dc(server.printer_output()), printer);
  // The new server has to find its printer by the stored name. The prompter has no answer left, so
  // a dialog here would give no printer and raise the count to 2.
  Server restarted(server.env);
  ASSERT_NE(printer_dc(restarted.printer_output()), nullptr);
  EXPECT_EQ(prompter.dialogs.size(), 1u);
}

TEST_F(PrinterOutputTest, AStoredNameThatNamesNoPrinterBringsTheDialog) {
  settings("WINSPOOL_DEVNAM=kwart-gone\n");
  prompter.answers.push_back(PrinterChoice{"kwart-raw2", ""});
  PrinterHandle* printer = printer_dc(server.printer_output());
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(printer_name(*printer), "kwart-raw2");
  EXPECT_EQ(prompter.dialogs.size(), 1u);
  EXPECT_EQ(stored("WINSPOOL_DEVNAM"), std::optional<std::string>("kwart-raw2"));
  EXPECT_EQ(stored("WINSPOOL_DEVMOD"),
            std::optional<std::string>(device_record(std::string("kwart-raw2\0", 11))))
      << "without options the record still names the choice";
}

// A cancel inside printer_dc leaves valid false, and the next call asks again. A cancel in
// choose_printer has another effect, which the next test checks.
TEST_F(PrinterOutputTest, ACancelledFirstChoiceAsksAgainNextTime) {
  settings("");
  EXPECT_EQ(printer_dc(server.printer_output()), nullptr);
  EXPECT_FALSE(server.printer.valid);
  EXPECT_EQ(prompter.dialogs.size(), 1u);
  EXPECT_FALSE(stored("WINSPOOL_DEVNAM"));

  prompter.answers.push_back(PrinterChoice{"kwart-raw", ""});
  ASSERT_NE(printer_dc(server.printer_output()), nullptr);
  EXPECT_EQ(prompter.dialogs.size(), 2u);
}

TEST_F(PrinterOutputTest, ANewChoiceReplacesTheHeldPrinterAndACancelLeavesNone) {
  settings("WINSPOOL_DEVNAM=kwart-raw\n");
  ASSERT_NE(printer_dc(server.printer_output()), nullptr);

  prompter.answers.push_back(PrinterChoice{"kwart-raw2", "media=A3"});
  choose_printer(server.printer_output());
  ASSERT_EQ(prompter.dialogs.size(), 1u) << "a new choice always shows the dialog";
  PrinterHandle* printer = printer_dc(server.printer_output());
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(printer_name(*printer), "kwart-raw2");
  EXPECT_EQ(stored("WINSPOOL_DEVNAM"), std::optional<std::string>("kwart-raw2"));

  // This cancel lasts: printer_dc gives null without asking, where it would ask again after a
  // cancel of its own. The stored name stays, and a new choose_printer call ends the state.
  choose_printer(server.printer_output());  // cancelled
  ASSERT_EQ(prompter.dialogs.size(), 2u);
  EXPECT_EQ(prompter.presets[1], "kwart-raw2") << "the dialog opens with the last choice";
  EXPECT_EQ(printer_dc(server.printer_output()), nullptr) << "no printer until the next choice";
  EXPECT_EQ(printer_dc(server.printer_output()), nullptr);
  EXPECT_EQ(prompter.dialogs.size(), 2u) << "and no dialog until then either";
  EXPECT_EQ(stored("WINSPOOL_DEVNAM"), std::optional<std::string>("kwart-raw2"));

  prompter.answers.push_back(PrinterChoice{"kwart-raw", ""});
  choose_printer(server.printer_output());
  ASSERT_NE(printer_dc(server.printer_output()), nullptr);
  EXPECT_EQ(printer_name(*printer_dc(server.printer_output())), "kwart-raw");
}

// A choice that cannot be opened differs from a cancel: valid is false afterwards, so printer_dc
// starts over from the settings and finds kwart-raw. Storing the choice before its printer is made
// would lose that name.
TEST_F(PrinterOutputTest, AChoiceThatGivesNoPrinterFallsBackToTheStoredName) {
  settings("WINSPOOL_DEVNAM=kwart-raw\n");
  prompter.answers.push_back(PrinterChoice{"kwart-vanished", "media=A4"});
  choose_printer(server.printer_output());
  EXPECT_FALSE(server.printer.valid) << "no printer was made from the choice";
  EXPECT_EQ(stored("WINSPOOL_DEVNAM"), std::optional<std::string>("kwart-raw"))
      << "nothing is stored for a choice that gave no printer";
  EXPECT_FALSE(stored("WINSPOOL_DEVMOD"));
  // The next output makes the printer from the stored name again, without a dialog.
  PrinterHandle* printer = printer_dc(server.printer_output());
  ASSERT_NE(printer, nullptr);
  EXPECT_EQ(printer_name(*printer), "kwart-raw");
  EXPECT_EQ(prompter.dialogs.size(), 1u);
}

#else

// No name is stored and no answer is prepared. The result must still be set, since a value left at
// no_result would tell the caller nothing.
TEST_F(PrinterOutputBase, WithoutASpoolerNothingIsPrinted) {
  plot(5000);
  copy_prn(server.printer_output(), "T1.PLT", printer_dc(server.printer_output()), "T1.PLT",
           result);
  EXPECT_EQ(result, PrintResult::not_started);
}

#endif

}  // namespace
}  // namespace kwart
