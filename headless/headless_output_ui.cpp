#include "headless/headless_output_ui.h"

#include <cstdio>

#include "server/stop_signals.h"

namespace kwart {

bool HeadlessOutputUi::open_progress() {
  if (on_open_) on_open_();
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

bool HeadlessOutputUi::abort_requested() {
  if (StopSignals::count() < 2) return false;
  if (!aborted_by_signal_) {
    aborted_by_signal_ = true;
    std::fputs("kwart: second signal, aborting the output\n", stderr);
    if (on_abort_) on_abort_();
  }
  return true;
}

void HeadlessOutputUi::close_progress() {
  last_step_ = -1;
}

}  // namespace kwart
