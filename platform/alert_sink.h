// Where background reports go: the application's "Alert Messages" window.
// Lower layers (sockets, connection managers) report through this seam so
// they need not know the application record.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace nuvro {

class AlertSink {
 public:
  virtual ~AlertSink() = default;
  // Appends `text` and a line break; with `show`, brings the window forward.
  // May be called from any thread: implementations queue off the GUI thread.
  virtual void alert(const std::string& text, bool show) = 0;
};

// Drops every alert: for a part that must have a sink and has nobody to tell.
class NullAlertSink : public AlertSink {
 public:
  void alert(const std::string&, bool) override {}
};

// For tests: keeps every alert in order.
class RecordingAlertSink : public AlertSink {
 public:
  struct Entry {
    std::string text;
    bool show;
  };
  void alert(const std::string& text, bool show) override {
    std::lock_guard<std::mutex> lock(m_);
    entries_.push_back({text, show});
  }
  std::vector<Entry> entries() const {
    std::lock_guard<std::mutex> lock(m_);
    return entries_;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& e : entries()) out.push_back(e.text);
    return out;
  }

 private:
  mutable std::mutex m_;
  std::vector<Entry> entries_;
};

}  // namespace nuvro
