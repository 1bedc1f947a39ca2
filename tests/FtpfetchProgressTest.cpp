// ftpfetch's progress line: what it shows with and without a known size and at the end, and how the
// meter draws it over time (throttled redraws in place, the recent rate, padding over a longer line,
// the final line ended).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>

#include "Progress.h"

namespace {

using ftpfetch::ProgressMeter;
using Figures = ProgressMeter::Figures;
using namespace std::chrono_literals;

TEST(FtpfetchProgressTest, FormatsBytesAndDurations) {
  EXPECT_EQ(ProgressMeter::FormatBytes(0), "0 B");
  EXPECT_EQ(ProgressMeter::FormatBytes(1023), "1023 B");
  EXPECT_EQ(ProgressMeter::FormatBytes(1536), "1.5 KiB");
  EXPECT_EQ(ProgressMeter::FormatBytes(1073741824.0), "1.0 GiB");
  EXPECT_EQ(ProgressMeter::FormatBytes(9223372036854775807.0), "8.0 EiB");
  EXPECT_EQ(ProgressMeter::FormatDuration(0), "00:00:00");
  EXPECT_EQ(ProgressMeter::FormatDuration(3723.9), "01:02:03");
  EXPECT_EQ(ProgressMeter::FormatDuration(100 * 3600.0), "100:00:00");
  EXPECT_EQ(ProgressMeter::FormatDuration(-1), "--:--:--");
  EXPECT_EQ(ProgressMeter::FormatDuration(1e300), "--:--:--");
  EXPECT_EQ(ProgressMeter::FormatDuration(std::nan("")), "--:--:--");
}

TEST(FtpfetchProgressTest, RendersTheLine) {
  struct Row {
    Figures figures;
    std::string line;
  };
  const int64_t gib = 1073741824;
  const Row rows[] = {
      // A known size: percentage, bar, bytes of the size, the rate and the time left.
      {{.bytes = gib / 4, .total = gib, .seconds = 10, .rate = 1048576.0 * 16},
       " 25% [====>               ]  256.0 MiB of 1.0 GiB      16.0 MiB/s  eta 00:00:48"},
      {{.bytes = 0, .total = gib, .seconds = 0, .rate = 0},
       "  0% [                    ]        0 B of 1.0 GiB           0 B/s  eta --:--:--"},
      {{.bytes = gib, .total = gib, .seconds = 60, .rate = 1024},
       "100% [====================]    1.0 GiB of 1.0 GiB       1.0 KiB/s  eta 00:00:00"},
      // A time left beyond 99 hours is no estimate worth showing.
      {{.bytes = 1, .total = gib * 1000, .seconds = 10, .rate = 1},
       "  0% [                    ]        1 B of 1000.0 GiB        1 B/s  eta --:--:--"},
      {{.bytes = 0, .total = 1023L * gib, .seconds = 1, .rate = 1023.0 * 1048576},
       "  0% [                    ]        0 B of 1023.0 GiB 1023.0 MiB/s  eta 00:17:04"},
      // More than announced: the figures stay sane.
      {{.bytes = 3000, .total = 1000, .seconds = 1, .rate = 3000},
       "100% [====================]    2.9 KiB of 1000 B        2.9 KiB/s  eta 00:00:00"},
      // No size: a marker that moves with the time, bytes, rate and the time so far.
      {{.bytes = 5000, .total = 0, .seconds = 0.25, .rate = 20000},
       "[  =                 ]    4.9 KiB    19.5 KiB/s  00:00:00"},
      {{.bytes = 5000, .total = -1, .seconds = 3723.05, .rate = 0},
       "[          =         ]    4.9 KiB         0 B/s  01:02:03"},
      // The final line: the total and the average rate.
      {{.bytes = gib, .total = gib, .seconds = 83, .rate = gib / 83.0, .final = true},
       "100% [====================] 1.0 GiB in 00:01:23, 12.3 MiB/s average"},
      {{.bytes = 1536, .total = 0, .seconds = 2, .rate = 768, .final = true},
       "[====================] 1.5 KiB in 00:00:02, 768 B/s average"},
      {{.bytes = gib / 2, .total = gib, .seconds = 1, .rate = gib / 2.0, .final = true},
       " 50% [=========>          ] 512.0 MiB in 00:00:01, 512.0 MiB/s average"},
  };
  for (const Row& row : rows) {
    const std::string line = ProgressMeter::Render(row.figures);
    EXPECT_EQ(line, row.line);
    EXPECT_LE(line.size(), 79u) << line;
  }
}

// A clock the test moves.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  ProgressMeter::Clock Function() {
    return [this] { return now; };
  }
};

TEST(FtpfetchProgressTest, MeterRedrawsInPlaceAndEndsTheLine) {
  std::ostringstream out;
  FakeClock clock;
  ProgressMeter meter(out, clock.Function());
  meter.Begin(1000);
  EXPECT_EQ(out.str(), "\r  0% [                    ]        0 B of 1000 B            0 B/s  eta --:--:--");
  out.str("");
  clock.now += 50ms;
  meter.Update(100);
  EXPECT_EQ(out.str(), "") << "redrawn within a tenth of a second";
  clock.now += 50ms;
  meter.Update(100);
  const std::string running =
      " 10% [=>                  ]      100 B of 1000 B         1000 B/s  eta 00:00:00";
  EXPECT_EQ(out.str(), "\r" + running);
  out.str("");
  meter.End();
  // The final line is shorter than the running one: spaces cover the rest, then the line ends.
  const std::string final = " 10% [=>                  ] 100 B in 00:00:00, 1000 B/s average";
  EXPECT_EQ(out.str(), "\r" + final + std::string(running.size() - final.size(), ' ') + "\n");
  out.str("");
  meter.End();
  meter.Interrupt();
  EXPECT_EQ(out.str(), "") << "nothing more once the line has ended";
}

// The running rate follows the last few seconds; the final line's is the average of the whole run.
TEST(FtpfetchProgressTest, RunningRateIsRecentFinalRateIsAverage) {
  std::ostringstream out;
  FakeClock clock;
  ProgressMeter meter(out, clock.Function());
  meter.Begin(0);
  // Ten slow seconds (1 KiB/s), then two fast ones (1 MiB/s).
  int64_t bytes = 0;
  for (int second = 1; second <= 12; ++second) {
    bytes += second <= 10 ? 1024 : 1048576;
    clock.now += 1s;
    out.str("");
    meter.Update(bytes);
  }
  EXPECT_NE(out.str().find("  410.2 KiB/s"), std::string::npos) << out.str();
  out.str("");
  meter.End();
  EXPECT_NE(out.str().find("2.0 MiB in 00:00:12, 171.5 KiB/s average"), std::string::npos) << out.str();
}

// Other output (the verbose trace, an error) starts on a line of its own.
TEST(FtpfetchProgressTest, InterruptEndsAnOpenLineOnce) {
  std::ostringstream out;
  FakeClock clock;
  ProgressMeter meter(out, clock.Function());
  meter.Interrupt();
  EXPECT_EQ(out.str(), "");
  meter.Begin(0);
  meter.Interrupt();
  meter.Interrupt();
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
