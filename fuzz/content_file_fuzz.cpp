// The readers of content.log over a file of any content: the client's (every line) and the
// server's (unsafe entries dropped), then the server's write of what it read.
#include "common/content_file.h"
#include "common/job_display.h"
#include "fuzz_spool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kwart;
  const fuzz::FuzzSpool& spool = fuzz::FuzzSpool::instance();
  spool.write(content_file_name, fuzz::as_text(data, size));
  for (bool drop_unsafe : {false, true}) {
    ListBox list;
    list.add("A.PLT");
    list.select(0);
    show_queue_entries(list, read_content_file(spool.dir(), drop_unsafe));
  }
  const ContentEntries server = read_content_file(spool.dir(), true);
  write_content_file(server.entries, spool.dir());
  return 0;
}
