#include <signal.h>

#include "web/web_server.h"

int main(int argc, char** argv) {
  // A browser that goes away mid-answer must not end the program.
  ::signal(SIGPIPE, SIG_IGN);
  return kwart::kwartweb_main(argc, argv);
}
