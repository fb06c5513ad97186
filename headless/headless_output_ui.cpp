#include "headless/headless_output_ui.h"

#include <cstdio>

namespace kwart {

bool HeadlessOutputUi::open_progress() {
  last_step_ = -1;
  set_progress(0);
  return true;
}

void HeadlessOutputUi::set_progress(int permille) {
  int step = permille / 100;
  if (step == last_step_) return;
  last_step_ = step;
  std::fprintf(stderr, "Plotausgabe... %3d %%\n", step * 10);
}

void HeadlessOutputUi::close_progress() {
  last_step_ = -1;
}

}  // namespace kwart
