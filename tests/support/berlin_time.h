// Local time is that of Berlin for the life of a test (TZ, made effective with tzset): the
// zone of the clock-change tests.
#pragma once

#include <time.h>
#include <unistd.h>

#include <optional>

#include "support/env_scope.h"

namespace kwart::test {

class BerlinTime {
 public:
  BerlinTime() {
    // The rule of Europe/Berlin written out, where the zone database is missing.
    const bool database = ::access("/usr/share/zoneinfo/Europe/Berlin", R_OK) == 0;
    vars_.emplace();
    vars_->set("TZ", database ? "Europe/Berlin" : "CET-1CEST,M3.5.0,M10.5.0/3");
    ::tzset();
  }
  ~BerlinTime() {
    vars_.reset();
    ::tzset();
  }
  BerlinTime(const BerlinTime&) = delete;
  BerlinTime& operator=(const BerlinTime&) = delete;

 private:
  std::optional<EnvScope> vars_;
};

}  // namespace kwart::test
