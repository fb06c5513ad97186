#include <signal.h>

#include "web/web_server.h"
#ifdef KWART_WITH_QT
#include "qt/drawing_painter.h"
#endif

int main(int argc, char** argv) {
  // A browser that goes away mid-answer must not end the program.
  ::signal(SIGPIPE, SIG_IGN);
  kwart::PngEncoder png = nullptr;
#ifdef KWART_WITH_QT
  png = kwart::encode_drawing_png;
#endif
  return kwart::kwartweb_main(argc, argv, png);
}
