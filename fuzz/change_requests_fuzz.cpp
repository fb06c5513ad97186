// The server's side of changes.log: the take-and-delete of the file, the parse of each line
// and the application of every request to a queue (deletes confirmed, so they run).
#include "common/change_request.h"
#include "common/clock.h"
#include "common/control_ids.h"
#include "common/error_log.h"
#include "common/prompter.h"
#include "common/timer_service.h"
#include "fuzz_spool.h"
#include "server/change_applier.h"
#include "server/server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kwart;
  const std::string_view text = fuzz::as_text(data, size);
  const fuzz::FuzzSpool& spool = fuzz::FuzzSpool::instance();
  spool.clear();
  for (std::string_view name : {"A.PLT", "A.job", "B.PLT", "C.001", "C.002", "C.job"}) {
    spool.write(name, "IN;");
  }
  spool.write(changes_file_name, text);

  for (const auto& line : fuzz::split_fields(text, '\n', 64)) (void)parse_change_request(line);

  Window window;
  VirtualClock clock;
  TimerQueue timers{clock};
  ScriptedPrompter prompter;
  for (int k = 0; k < 4; ++k) prompter.answer(IDYES);
  ErrorLog errors;
  Server server(
      ServerEnv{window, spool.dir(), clock, timers, prompter, errors, nullptr, [](int) {}});
  ListBox& list = window.list(ctl::queue_list);
  for (std::string_view entry : {"A.PLT", "--------- Stop", "B.PLT", "C.001"}) list.add(entry);
  list.select(2);
  apply_change_requests(server);
  return 0;
}
