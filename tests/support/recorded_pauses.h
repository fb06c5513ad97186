// A Pause that records the waits it is asked for instead of sleeping, so that a test can
// tell how often and how long a retried open would have waited.
#pragma once

#include <vector>

#include "common/pause.h"

namespace kwart::test {

struct RecordedPauses {
  std::vector<int> waits;
  // The recorder must outlive the Pause it gives.
  Pause pause() {
    return [this](int ms) { waits.push_back(ms); };
  }
};

}  // namespace kwart::test
