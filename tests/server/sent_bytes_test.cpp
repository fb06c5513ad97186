// The built-in port output tells its window how many bytes of the plot file are out, with
// each step of the bar, so that a preview can show which strokes are done.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/error_log.h"
#include "common/prompter.h"
#include "common/timer_service.h"
#include "common/window_model.h"
#include "server/port_output.h"
#include "server/server.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

class SentBytesUi final : public OutputUi {
 public:
  bool open_progress() override { return true; }
  void set_progress(int permille) override { permilles.push_back(permille); }
  void set_sent_bytes(std::int64_t sent, std::int64_t size) override {
    sent_bytes.emplace_back(sent, size);
  }
  void close_progress() override {}
  void pump_one() override {}
  bool abort_requested() override { return false; }

  std::vector<int> permilles;
  std::vector<std::pair<std::int64_t, std::int64_t>> sent_bytes;
};

TEST(PortOutputSentBytes, EveryStepOfTheBarCarriesTheBytesSent) {
  test::TempDir spool;
  test::TempDir devices;
  SpoolDir dir = spool.spool();
  VirtualClock clock;
  TimerQueue timers{clock};
  ScriptedPrompter prompter;
  ErrorLog errors;
  Window window;
  SentBytesUi ui;
  Server server(ServerEnv{window, dir, clock, timers, prompter, errors, &ui, [](int) {}});

  devices.write("lpt1.out", "");
  spool.write("kwart.ini",
              "[KWART]\nCOMMAND=LPT1:\n[PORTS]\nLPT1=" + devices.file("lpt1.out") + "\n");
  spool.write("T1.PLT", std::string(600, 'x'));
  PortResult result = PortResult::device_problem;
  ASSERT_TRUE(copy_nw(server.port_output(), "T1.PLT", output_target_of("LPT1:"), result));
  EXPECT_EQ(ui.sent_bytes, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                               {256, 600}, {512, 600}, {600, 600}}));
  // One count beside each per mille after the first (0, shown when the window opens).
  ASSERT_EQ(ui.permilles.size(), ui.sent_bytes.size() + 1);
  for (std::size_t k = 0; k < ui.sent_bytes.size(); ++k) {
    EXPECT_EQ(ui.permilles[k + 1], ui.sent_bytes[k].first * 1000 / 600) << k;
  }
}

}  // namespace
}  // namespace kwart
