// The settings layer over a kwart.ini of any content: the start-up load, the keys the client
// reads, the serial and port sections, and the built-in output tests of a command text.
#include "common/settings.h"
#include "fuzz_spool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kwart;
  const std::string_view text = fuzz::as_text(data, size);
  const fuzz::FuzzSpool& spool = fuzz::FuzzSpool::instance();
  spool.write(settings_file, text);

  Settings settings;
  load_settings(spool.dir(), settings);
  read_plot_statistics(spool.dir(), settings);
  (void)read_server_name(spool.dir());
  (void)read_serial_settings(spool.dir());
  for (std::string_view device : {"COM1:", "LPT2:", "COM99999999999:", "LPT0:", "WINSPOOL:"}) {
    (void)port_device_path(spool.dir(), device);
  }
  (void)read_setting_flag(spool.dir(), settings_section, "MANAGER", false);
  (void)output_target_of(text);
  (void)output_target_at_load(text);
  (void)output_target_at_commit(text);
  return 0;
}
