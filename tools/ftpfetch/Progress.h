// A one-line progress display for a download: with a known size, percentage, bar, bytes of the size,
// rate and time left; without one, a moving marker, bytes, rate and the time so far. The final line
// shows the total and the average rate. The line is redrawn in place with a carriage return and
// padded with spaces, never with terminal escape codes, so that every console shows it as meant.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

namespace ftpfetch {

class ProgressMeter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit ProgressMeter(std::ostream& out, Clock clock = std::chrono::steady_clock::now)
      : out_(out), clock_(std::move(clock)) {}

  // `total`: the size of the download, 0 or less when it is not known.
  void Begin(int64_t total = 0);
  // Redraws at most ten times a second.
  void Update(int64_t bytes);
  // Draws the final figures and ends the line.
  void End();
  // Ends the line being drawn, so that other output starts on a line of its own.
  void Interrupt();

  // What one line shows.
  struct Figures {
    int64_t bytes = 0;
    int64_t total = 0;     // 0 or less: unknown
    double seconds = 0.0;  // since Begin
    double rate = 0.0;     // bytes a second: recent while running, the average on the final line
    bool final = false;
  };
  // The line for `figures`, without the carriage return and padding:
  //   " 42% [========>           ]  430.1 MiB of 1.0 GiB    12.3 MiB/s  eta 00:00:49"
  //   "[     =              ]  430.1 MiB    12.3 MiB/s  00:00:35"  (size unknown; the marker moves)
  //   "100% [====================] 1.0 GiB in 00:01:23, 12.3 MiB/s average"  (final)
  static std::string Render(const Figures& figures);

  // "1.5 MiB" style sizes (binary units).
  static std::string FormatBytes(double bytes);
  // "hh:mm:ss" (hours may exceed 99); "--:--:--" for a time that is negative, not a number or beyond
  // a year.
  static std::string FormatDuration(double seconds);

 private:
  void Draw(bool final);
  double RecentRate(std::chrono::steady_clock::time_point now);

  std::ostream& out_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point lastDraw_{};
  // (time, bytes) of recent draws: the running rate is taken over the last few seconds, so that it
  // follows a link that speeds up or slows down.
  std::deque<std::pair<std::chrono::steady_clock::time_point, int64_t>> samples_;
  int64_t bytes_ = 0;
  int64_t total_ = 0;
  size_t lastWidth_ = 0;
  bool active_ = false;
  bool lineOpen_ = false;
};

}  // namespace ftpfetch
