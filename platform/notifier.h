// Desktop notifications (the freedesktop notification service on Linux
// desktops). A seam, so the logic that decides what to say runs in tests.
#pragma once

#include <string>
#include <vector>

namespace nuvro {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a passing notification; false when no notification service
  // answered, so the caller can say it another way.
  virtual bool notify(const std::string& summary, const std::string& body) = 0;
};

// For tests: keeps what was notified; `available` false plays a desktop
// without a notification service.
class RecordingNotifier : public Notifier {
 public:
  struct Entry {
    std::string summary;
    std::string body;
  };
  bool available = true;
  std::vector<Entry> entries;
  bool notify(const std::string& summary, const std::string& body) override {
    if (!available) return false;
    entries.push_back({summary, body});
    return true;
  }
};

}  // namespace nuvro
