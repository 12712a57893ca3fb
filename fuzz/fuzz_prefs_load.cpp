// Any bytes as a "NuvroAppPrefs.txt" image. Besides the sanitizers' checks:
// no key or value may come out longer than its 32-byte field, a file found
// sound has whole records and no skipped one, and a loaded store must survive
// its own save and reload. The first save may merge keys that differ only
// past 31 bytes, so the check is that the second save is a fixed point,
// loaded without a single message. A saved image is never found damaged:
// what the load takes in is what the writer can write back cleanly.
#include <cstddef>
#include <cstdint>

#include "base/prefs.h"
#include "platform/dialogs.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nuvro;
  PrefsStore loaded;
  prefsLoadFromBytes(loaded, {data, size});
  for (const auto& [key, entry] : loaded.entries) {
    check(key.size() <= 32 && entry.textValue.size() <= 32);
    check(entry.kind != PrefsKind::None && entry.hasText);
  }
  check(loaded.damaged || (size > 0 && size % 66 == 0));
  check(loaded.damaged || loaded.skippedRecords == 0);
  check(loaded.damagedFile.empty());  // only prefsLoad names a file

  ScriptedDialogs dialogs;
  PrefsStore once;
  once.dialogs = &dialogs;
  prefsLoadFromBytes(once, prefsSaveToBytes(loaded));
  const auto image = prefsSaveToBytes(once);
  PrefsStore twice;
  twice.dialogs = &dialogs;
  prefsLoadFromBytes(twice, image);
  check(prefsSaveToBytes(twice) == image);
  check(twice.entries.size() == once.entries.size());
  check(!once.damaged && !twice.damaged);
  check(once.skippedRecords == 0 && twice.skippedRecords == 0);
  check(dialogs.shown.empty());
  return 0;
}
