// kwartctl, the command-line client: the logic lives in client/kwartctl.
#include <unistd.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "client/kwartctl.h"
#include "client/png_module.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  kwart::PreviewRenderers renderers;
#ifdef KWART_PNG_MODULE
  // Loaded only for a PNG preview: kwartctl itself links no Qt.
  renderers.find_png = kwart::load_png_module;
#endif
  return kwart::kwartctl_main(args, std::cout, std::cerr, std::cin, ::isatty(STDIN_FILENO) == 1,
                              renderers);
}
