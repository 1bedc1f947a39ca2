// The progress line: redrawn in place with a carriage return, throttled so that a fast transfer does
// not spend its time writing to the terminal.
#include "Progress.h"

#include <algorithm>
#include <cstdio>

namespace ftpfetch {

namespace {
// Keeps a single status line for a running transfer up to date on a stream. Begin resets the
// counters and draws at once, Update stores the byte count and redraws only when the interval has
// passed, and End draws the closing figures and the newline. Each of these goes through Draw,
// which gathers the figures, lets the static Render turn them into text and pads over the previous
// line. The time comes from the injected clock, and the recent rate from a short queue of earlier
// draws.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr auto kRateWindow = std::chrono::seconds(5);
constexpr int kBarWidth = 20;
constexpr double kLongestDuration = 366.0 * 24 * 3600;
constexpr double kLongestEta = 100.0 * 3600;
}  // namespace

std::string ProgressMeter::FormatBytes(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  int unit = 0;
  // The limit of 6 is the last index of `units`, so huge values stay in EiB. 1536 bytes become
  // "1.5 KiB".
  while (bytes >= 1024.0 && unit < 6) {
    bytes /= 1024.0;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f %s", bytes, units[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
  }
  return text;
}

std::string ProgressMeter::FormatDuration(double seconds) {
  // The negated comparison also catches NaN, which fails every ordering test. The upper bound
  // keeps the cast below in range; 3725.9 seconds then print as "01:02:05".
  if (!(seconds >= 0.0) || seconds > kLongestDuration) return "--:--:--";
  const auto whole = static_cast<int64_t>(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02d:%02d", static_cast<long long>(whole / 3600),
                static_cast<int>(whole / 60 % 60), static_cast<int>(whole % 60));
  return text;
}

std::string ProgressMeter::Render(const Figures& f) {
  const bool known = f.total > 0;
  std::string bar(kBarWidth, ' ');
  int percent = 0;
  if (known) {
    // Capped at 1 because more bytes than announced may arrive; otherwise `filled` could exceed
    // the bar's width.
    const double fraction = std::min(1.0, static_cast<double>(f.bytes) / static_cast<double>(f.total));
    percent = static_cast<int>(fraction * 100.0);
    const auto filled = static_cast<size_t>(fraction * kBarWidth);
    bar.replace(0, filled, filled, '=');
    // The tip replaces the last filled cell: at 50 % there are nine "=" and one ">". A full bar
    // has no tip, and an empty one has no cell to put it in.
    if (filled < bar.size() && filled > 0) bar[filled - 1] = '>';
  } else if (f.final) {
    bar.assign(kBarWidth, '=');
  } else {
    // The size is not announced, so the bar is a moving marker that shows the transfer is alive.
    bar[static_cast<size_t>(static_cast<int64_t>(f.seconds * 10.0) % kBarWidth)] = '=';
  }
  const std::string bytes = FormatBytes(static_cast<double>(f.bytes));
  const std::string rate = FormatBytes(f.rate) + "/s";
  char line[200];
  if (f.final) {
    // Stays empty when the size is unknown, so the final line then starts with the bar.
    char head[8] = "";
    if (known) std::snprintf(head, sizeof head, "%3d%% ", percent);
    std::snprintf(line, sizeof line, "%s[%s] %s in %s, %s average", head, bar.c_str(), bytes.c_str(),
                  FormatDuration(f.seconds).c_str(), rate.c_str());
  } else if (known) {
    // Unknown without a rate; past 99 hours a guess that would also push the line beyond 79 columns
    // (an 80-column console wraps a full line).
    double left = f.rate > 0.0 ? static_cast<double>(f.total - f.bytes) / f.rate : -1.0;
    // A negative value makes FormatDuration print dashes. With 600 bytes left at 100 a second,
    // `left` is 6 and shows as "00:00:06".
    if (left >= kLongestEta) left = -1.0;
    std::snprintf(line, sizeof line, "%3d%% [%s] %10s of %-10s %12s  eta %s", percent, bar.c_str(),
                  bytes.c_str(), FormatBytes(static_cast<double>(f.total)).c_str(), rate.c_str(),
                  FormatDuration(f.bytes >= f.total ? 0.0 : left).c_str());
  } else {
    std::snprintf(line, sizeof line, "[%s] %10s  %12s  %s", bar.c_str(), bytes.c_str(), rate.c_str(),
                  FormatDuration(f.seconds).c_str());
  }
  return line;
}

void ProgressMeter::Begin(int64_t total) {
  start_ = clock_();
  lastDraw_ = start_;
  // The starting point is the first sample, so early rates are measured from zero bytes at the
  // start time.
  samples_.assign(1, {start_, 0});
  bytes_ = 0;
  total_ = total;
  active_ = true;
  Draw(false);
}

void ProgressMeter::Update(int64_t bytes) {
  // Stored before the throttle test, so End reports the latest count even if its redraw was
  // skipped.
  bytes_ = bytes;
  const auto now = clock_();
  if (now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  Draw(false);
}

void ProgressMeter::End() {
  // Makes a second End, or one without Begin, do nothing.
  if (!active_) return;
  Draw(true);
  out_ << "\n";
  out_.flush();
  lineOpen_ = false;
  lastWidth_ = 0;
  active_ = false;
}

void ProgressMeter::Interrupt() {
  if (!lineOpen_) return;
  out_ << "\n";
  lineOpen_ = false;
  // The next draw starts on a fresh line, where nothing is left to cover with padding. The meter
  // stays active, so a later Update carries on.
  lastWidth_ = 0;
}

double ProgressMeter::RecentRate(std::chrono::steady_clock::time_point now) {
  // Old samples go while the second one is itself at least five seconds old, so the front stays
  // just outside the window. With samples at 0, 4, 6 and 10 s, the one at 0 is dropped and the
  // rate spans 4 to 10 s. Two samples remain in any case, so a long gap between draws still has a
  // starting point.
  samples_.emplace_back(now, bytes_);
  while (samples_.size() > 2 && now - samples_[1].first >= kRateWindow) samples_.pop_front();
  const double seconds = std::chrono::duration<double>(now - samples_.front().first).count();
  return seconds > 0.0 ? static_cast<double>(bytes_ - samples_.front().second) / seconds : 0.0;
}

void ProgressMeter::Draw(bool final) {
  const auto now = clock_();
  Figures figures;
  figures.bytes = bytes_;
  figures.total = total_;
  figures.seconds = std::chrono::duration<double>(now - start_).count();
  figures.final = final;
  if (final) {
    // The average covers the whole run; the zero test avoids a division when the clock has not
    // advanced.
    figures.rate = figures.seconds > 0.0 ? static_cast<double>(bytes_) / figures.seconds : 0.0;
  } else {
    figures.rate = RecentRate(now);
  }
  std::string text = Render(figures);
  const size_t width = text.size();
  // A shorter line than the last one must cover what that one left on the screen.
  if (width < lastWidth_) text.append(lastWidth_ - width, ' ');
  // Holds the width without padding, as the added spaces need no covering next time.
  lastWidth_ = width;
  out_ << "\r" << text;
  out_.flush();
  lineOpen_ = true;
}

}  // namespace ftpfetch
