// kwartctl's readers of the published files: status and queue, as text and as JSON, over a
// status.log, a content.log and a job file of any content. Input: the three separated by
// \x01 bytes (missing ones are absent files).
#include <sstream>
#include <string>

#include "client/kwartctl.h"
#include "fuzz_spool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kwart;
  const auto fields = fuzz::split_fields(fuzz::as_text(data, size), '\x01', 3);
  const fuzz::FuzzSpool& spool = fuzz::FuzzSpool::instance();
  spool.clear();
  spool.write("status.log", fields[0]);
  if (fields.size() > 1) spool.write("content.log", fields[1]);
  if (fields.size() > 2) spool.write("A.job", fields[2]);
  spool.write("A.PLT", "IN;PD100,100;");

  const std::string dir = spool.path();
  for (std::string_view command : {"status", "queue"}) {
    for (bool json : {false, true}) {
      std::vector<std::string_view> args{"-C", dir};
      if (json) args.push_back("--json");
      args.push_back(command);
      std::ostringstream out;
      std::ostringstream err;
      std::istringstream in;
      (void)kwartctl_main(args, out, err, in, false);
    }
  }
  return 0;
}
