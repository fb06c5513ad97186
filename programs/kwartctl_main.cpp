// kwartctl, the command-line client: the logic lives in client/kwartctl.
#include <unistd.h>

#include <iostream>
#include <string_view>
#include <vector>

#include "client/kwartctl.h"
#ifdef KWART_WITH_QT
#include "qt/drawing_painter.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  kwart::PreviewRenderers renderers;
#ifdef KWART_WITH_QT
  renderers.png = kwart::write_drawing_png;
#endif
  return kwart::kwartctl_main(args, std::cout, std::cerr, std::cin, ::isatty(STDIN_FILENO) == 1,
                              renderers);
}
