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
  // The same, under a tag the caller can take it back by: a notification
  // that says something true only for a while (who is viewing this desktop)
  // must not outlive it. A new one under a shown tag replaces it.
  virtual bool notifyAs(const std::string& tag, const std::string& summary,
                        const std::string& body) {
    (void)tag;
    return notify(summary, body);
  }
  // Takes back what was shown under `tag`, if it still shows.
  virtual void withdraw(const std::string& tag) { (void)tag; }
};

// For tests: keeps what was notified; `available` false plays a desktop
// without a notification service.
class RecordingNotifier : public Notifier {
 public:
  struct Entry {
    std::string summary;
    std::string body;
    std::string tag;  // empty for notify()
  };
  bool available = true;
  std::vector<Entry> entries;
  std::vector<std::string> withdrawn;  // the tags, in order
  bool notify(const std::string& summary, const std::string& body) override {
    return notifyAs({}, summary, body);
  }
  bool notifyAs(const std::string& tag, const std::string& summary,
                const std::string& body) override {
    if (!available) return false;
    entries.push_back({summary, body, tag});
    return true;
  }
  void withdraw(const std::string& tag) override { withdrawn.push_back(tag); }
};

}  // namespace nuvro
