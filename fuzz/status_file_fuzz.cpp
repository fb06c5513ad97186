// The client's reader of status.log over a file of any content.
#include "client/client_status_display.h"
#include "common/status_file.h"
#include "fuzz_spool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kwart;
  const fuzz::FuzzSpool& spool = fuzz::FuzzSpool::instance();
  spool.write(status_file_name, fuzz::as_text(data, size));
  Window window;
  int shown_state = 0;
  const Pause no_pause = [](int) {};
  read_status_file(window, spool.dir(), shown_state, no_pause);
  return 0;
}
