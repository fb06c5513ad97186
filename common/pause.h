// The wait between retried opens of the exchange files.
//
// Callers take a Pause by reference so that tests can pass one that only records the
// requested waits; the programs pass default_pause, which really sleeps.
#pragma once

#include <functional>

namespace kwart {

using Pause = std::function<void(int ms)>;

// Sleeps for `ms` milliseconds (nothing for 0 or less).
void default_pause(int ms);

}  // namespace kwart
