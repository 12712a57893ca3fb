// The persistent key/value settings of the application and their file,
// "NuvroAppPrefs.txt": a plain marker record, then one 66-byte record per
// entry whose 32-byte key and value fields are each DES-ECB enciphered.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvro {

class Dialogs;

inline constexpr const char* kPrefsFileName = "NuvroAppPrefs.txt";
inline constexpr std::size_t kPrefsMaxText = 254;  // in memory; 31 survive a save

enum class PrefsKind : std::int32_t { None = 0, Integer = 1, Text = 2 };

struct PrefsEntry {
  PrefsKind kind = PrefsKind::None;
  std::int32_t intValue = 0;
  // The value as it was given when it was given as text. Kept for integer
  // entries too, so that a digit string such as the password "007" reads back
  // and saves as "007" rather than 7. Empty and unused (hasText false) for
  // kind None and for integers set with prefsSetInt.
  std::string textValue;
  bool hasText = false;
};

struct PrefsStore {
  // Byte-wise (unsigned) key order: std::string's comparison is memcmp-like.
  std::map<std::string, PrefsEntry> entries;
  // Once set, prefsSave does nothing (the updater's own final save wins).
  bool saveFrozen = false;
  // Where failures are shown; may be null (then they are not shown).
  Dialogs* dialogs = nullptr;

  // What the last load found (each load sets them afresh). The file is
  // damaged when it is empty, it is noise from its start, its marker has
  // bytes changed, it ends inside a record, a separator or line end is wrong,
  // or an entry's deciphered key or value is not clean text (a control
  // character, or anything but zeros after the text). Entries that are
  // garbled or cut short are left out and counted; after a changed marker the
  // sound entries still load.
  bool damaged = false;
  // Whole records that do not begin with the marker: a file an older version
  // wrote. Nothing of it is taken (the format-update message says so), and it
  // is not damage.
  bool olderFormat = false;
  std::size_t skippedRecords = 0;
  // A damaged or older-format file that prefsLoad read and that is still to
  // be kept (made absolute): prefsKeepDamaged, or else the next prefsSave
  // over it, keeps it as "<file>.bad" (".old" for the older format; ".bad.1",
  // ".bad.2", ... when taken), once, and says where.
  std::string damagedFile;
  bool damagedFileIsOlderFormat = false;
  // Where the damaged file was kept; empty until then.
  std::string damagedKeptAs;

  // Counts the changes to the entries; `savedRevision` is the count the file
  // on disk matches (set by a successful load or save), so the application can
  // save as soon as something changed instead of only at exit.
  std::uint64_t revision = 0;
  std::uint64_t savedRevision = 0;
  // The message of the last failed save, empty after a good one. The same
  // failure is shown once, not at every retry.
  std::string lastSaveError;
};

// True when the store holds changes the file does not have yet.
inline bool prefsUnsaved(const PrefsStore& s) { return s.revision != s.savedRevision; }

// Keys are texts: they end at a NUL, and keys and values are cut to
// kPrefsMaxText characters before they are stored or looked up.
bool prefsExists(const PrefsStore& s, std::string_view key);
// Absent: 0. Integer: its value. Text: leading blanks, sign and digits as a
// decimal number (0 when none). Kind None: `out` is left as it is.
std::int32_t prefsGetInt(const PrefsStore& s, std::string_view key, std::int32_t& out);
// Absent: empty. Text: the text. Integer: the text it was given as, else its
// decimal form. Kind None: `out` is left as it is.
std::string& prefsGetString(const PrefsStore& s, std::string_view key, std::string& out);
// Convenience readers with the owner's default for an absent key.
std::int32_t prefsIntOr(const PrefsStore& s, std::string_view key, std::int32_t dflt);
std::string prefsStringOr(const PrefsStore& s, std::string_view key, std::string_view dflt);

void prefsSetInt(PrefsStore& s, std::string_view key, std::int32_t value);
// A null value (nullptr) makes a present entry kind None.
void prefsSetString(PrefsStore& s, std::string_view key, const char* value);
inline void prefsSetString(PrefsStore& s, std::string_view key, const std::string& value) {
  prefsSetString(s, key, value.c_str());
}

// Reads the file into the store (entries added as by prefsSetString). A
// missing or unreadable file leaves the store as it is. Failures are shown
// through s.dialogs with the application's texts; a damaged file is noted in
// s.damagedFile for the next save to keep.
void prefsLoad(PrefsStore& s, const std::string& fileName);
// Keeps the file noted in s.damagedFile now, rather than at the next save:
// a run that ends before it saves (a refused --share) still leaves the copy.
// The same file kept by an earlier run is not copied again. Says where, or
// why it could not (then the next save tries again). False when it could not.
bool prefsKeepDamaged(PrefsStore& s);

// Writes the whole store unless saveFrozen, through a temporary file beside
// `fileName` that is flushed to the disk and then renamed over it, so a
// failed or interrupted save keeps the previous file. A damaged file loaded
// from `fileName` is kept first (see damagedFile); when it cannot be, the
// file is not replaced. Returns false when nothing was written; the message
// then names the file and the system's reason, and is not shown again while
// the same failure repeats.
bool prefsSave(PrefsStore& s, const std::string& fileName);

// The file's contents, for prefsLoad/prefsSave and for tests and fuzzing.
// Applies a whole file image as prefsLoad does, with the same messages, and
// sets s.damaged and s.skippedRecords.
void prefsLoadFromBytes(PrefsStore& s, std::span<const std::uint8_t> bytes);
// The file image of the store: marker record, then its entries in key order.
std::vector<std::uint8_t> prefsSaveToBytes(const PrefsStore& s);

}  // namespace nuvro
