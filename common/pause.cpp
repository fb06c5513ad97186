#include "common/pause.h"

#include <chrono>
#include <thread>

namespace kwart {

void default_pause(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace kwart
