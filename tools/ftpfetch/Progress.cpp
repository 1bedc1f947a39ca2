// The progress line: redrawn in place with a carriage return, throttled so that a fast transfer does
// not spend its time writing to the terminal.
#include "Progress.h"

#include <cstdio>

namespace ftpfetch {

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 20;
}  // namespace

std::string ProgressMeter::FormatBytes(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024.0 && unit < 4) {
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

void ProgressMeter::Begin() {
  start_ = std::chrono::steady_clock::now();
  lastDraw_ = start_;
  bytes_ = 0;
  active_ = true;
  Draw();
}

void ProgressMeter::Update(int64_t bytes) {
  bytes_ = bytes;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  Draw();
}

void ProgressMeter::End() {
  if (!active_) return;
  Draw();
  out_ << "\n";
  out_.flush();
  lineOpen_ = false;
  active_ = false;
}

void ProgressMeter::Interrupt() {
  if (!lineOpen_) return;
  out_ << "\n";
  lineOpen_ = false;
}

void ProgressMeter::Draw() {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0.0 ? static_cast<double>(bytes_) / seconds : 0.0;
  // The size is not announced, so the bar is a moving marker that shows the transfer is alive.
  std::string bar(kBarWidth, ' ');
  bar[static_cast<size_t>(static_cast<int64_t>(seconds * 10.0) % kBarWidth)] = '=';
  const int whole = static_cast<int>(seconds);
  char line[160];
  std::snprintf(line, sizeof line, "\r[%s] %10s  %10s/s  %02d:%02d:%02d ", bar.c_str(),
                FormatBytes(static_cast<double>(bytes_)).c_str(), FormatBytes(rate).c_str(), whole / 3600,
                whole / 60 % 60, whole % 60);
  out_ << line;
  out_.flush();
  lineOpen_ = true;
}

}  // namespace ftpfetch
