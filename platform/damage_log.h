// Rectangles of the screen that something drew on, as a log that several
// readers (one per viewer) consume at their own pace. Each reader keeps a
// cursor; a reader that falls further behind than the log holds is told so
// and must treat the whole screen as changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuvro {

struct ScreenRect {
  int x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

class DamageLog {
 public:
  explicit DamageLog(std::size_t capacity = 4096) : ring_(capacity) {}

  void append(const ScreenRect& r) {
    if (r.w <= 0 || r.h <= 0) return;
    ring_[end_ % ring_.size()] = r;
    ++end_;
  }

  // Position after the newest entry; a new reader starts here.
  std::uint64_t end() const { return end_; }

  // Appends the entries after `cursor` to `out` and moves the cursor to the
  // end. False when entries the reader never saw were already overwritten.
  bool since(std::uint64_t& cursor, std::vector<ScreenRect>& out) const {
    if (cursor > end_) cursor = end_;  // a reader of an earlier log
    if (end_ - cursor > ring_.size()) {
      cursor = end_;
      return false;
    }
    for (; cursor < end_; ++cursor) out.push_back(ring_[cursor % ring_.size()]);
    return true;
  }

 private:
  std::vector<ScreenRect> ring_;
  std::uint64_t end_ = 0;
};

}  // namespace nuvro
