// A one-line progress display for a download of unknown size: bytes so far, rate and elapsed time.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace ftpfetch {

class ProgressMeter {
 public:
  explicit ProgressMeter(std::ostream& out) : out_(out) {}

  void Begin();
  // Redraws at most ten times a second.
  void Update(int64_t bytes);
  // Draws the final figures and ends the line.
  void End();
  // Ends the line being drawn, so that other output starts on a line of its own.
  void Interrupt();

  // "1.5 MiB" style sizes (binary units).
  static std::string FormatBytes(double bytes);

 private:
  void Draw();

  std::ostream& out_;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point lastDraw_{};
  int64_t bytes_ = 0;
  bool active_ = false;
  bool lineOpen_ = false;
};

}  // namespace ftpfetch
