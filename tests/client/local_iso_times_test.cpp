// The clock times of a long queue are converted a minute at a time: each must still be the
// text of its own conversion, across the clock changes and in a zone's old local mean time,
// whose offset has seconds.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "client/published_view.h"
#include "support/berlin_time.h"

namespace kwart {
namespace {

TEST(LocalIsoTimes, EveryTimeIsItsOwnConversion) {
  const test::BerlinTime berlin;
  struct Span {
    std::string_view name;
    std::int64_t first;
    std::int64_t step;
  };
  static constexpr std::array kSpans{
      Span{"into summer time (2026-03-29 01:00 UTC)", 1774745400, 7},
      Span{"back to winter time (2026-10-25 01:00 UTC)", 1792889400, 13},
      Span{"an ordinary day, a second at a time", 1798000000, 1},
      Span{"before the epoch", -1000, 3},
      Span{"local mean time of 1890", -2524521600, 11},
  };
  for (const Span& span : kSpans) {
    LocalIsoTimes iso;
    for (std::int64_t t = span.first; t < span.first + 3600; t += span.step) {
      ASSERT_EQ(iso(t), local_iso(t)) << span.name << " at " << t;
    }
  }
}

}  // namespace
}  // namespace kwart
