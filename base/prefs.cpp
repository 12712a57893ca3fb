#include "base/prefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/text_util.h"
#include "platform/dialogs.h"
#include "wire/crypto.h"

namespace nuvro {
namespace {

constexpr std::size_t kField = 32;               // bytes per key or value field
constexpr std::size_t kFieldText = kField - 1;   // text bytes that survive a save
constexpr std::size_t kRecord = 2 * kField + 2;  // key, '-', value, line feed
constexpr std::size_t kValueAt = kField + 1;
constexpr char kSeparator = '-';
constexpr char kLineEnd = '\n';
constexpr std::string_view kFileKey = "QTRVBLKZ";

constexpr const char* kMsgFormatUpdated =
    "The preferences file format has been updated for this version of NuvroApp.  All old "
    "preferences like usernames and passwords will have to be re-entered.";
constexpr const char* kMsgReadName = "Error reading name from prefs.";
constexpr const char* kMsgReadSetting = "Error reading setting from prefs.";
constexpr const char* kMsgDecrypt = "Error decrypting prefs.";
constexpr const char* kMsgCrypt = "Error crypting prefs.";
constexpr const char* kMsgCreate = "Error creating prefs file for writing.";
constexpr const char* kMsgEmpty =
    "The preferences file is damaged: it is empty. All settings start from their defaults, so "
    "usernames and passwords will have to be entered again.";
constexpr const char* kMsgUnreadable =
    "The preferences file is damaged: none of it could be read. All settings start from their "
    "defaults, so usernames and passwords will have to be entered again.";

// Names tried for keeping a damaged file: ".bad", then ".bad.1" and on.
constexpr int kMaxKeptNames = 1000;

using Field = std::array<std::uint8_t, kField>;

void show(const PrefsStore& s, const char* text) {
  if (s.dialogs) s.dialogs->messageBox(text);
}

// A key or value as the store holds it: up to the first NUL, at most
// kPrefsMaxText characters.
std::string clipText(std::string_view t) {
  t = t.substr(0, t.find('\0'));
  return std::string(utf8Prefix(t, kPrefsMaxText));
}

// Digit texts (the empty text among them) become integers; the text is kept
// so that "007" stays "007". Digits too many for 32 bits stay text.
PrefsEntry classify(const char* value) {
  PrefsEntry e;
  if (!value) return e;
  e.textValue = clipText(value);
  e.hasText = true;
  e.kind = PrefsKind::Integer;
  std::int64_t n = 0;
  for (char c : e.textValue) {
    n = n * 10 + (c - '0');
    if (c < '0' || c > '9' || n > std::numeric_limits<std::int32_t>::max()) {
      e.kind = PrefsKind::Text;
      return e;
    }
  }
  e.intValue = static_cast<std::int32_t>(n);
  return e;
}

// Leading blanks, an optional sign, then the leading digits; 0 when there are
// none. Saturates instead of overflowing.
std::int32_t parseLeadingInt(const std::string& t) {
  std::size_t i = t.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string::npos) return 0;
  bool negative = false;
  if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
  std::int64_t n = 0;
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
    n = std::min(n * 10 + (t[i] - '0'), kLimit);
  if (negative) return static_cast<std::int32_t>(-n);
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, kLimit - 1));
}

// The text a value is saved as.
std::string entryText(const PrefsEntry& e) {
  switch (e.kind) {
    case PrefsKind::Integer:
      return e.hasText ? e.textValue : std::to_string(e.intValue);
    case PrefsKind::Text:
      return e.textValue;
    case PrefsKind::None:
      break;
  }
  return "None";
}

const PrefsEntry* find(const PrefsStore& s, std::string_view key) {
  auto it = s.entries.find(clipText(key));
  return it == s.entries.end() ? nullptr : &it->second;
}

// A 32-byte field holds at most 31 text bytes and at least one zero byte.
Field makeField(std::string_view text) {
  Field f{};
  text = utf8Prefix(text, kFieldText);  // a cut character would load as garbage
  std::copy_n(text.begin(), text.size(), f.begin());
  return f;
}

// The text of a deciphered field: up to its first zero byte, or all 32 bytes
// when it has none (never past the field).
std::string fieldText(const Field& f) {
  auto end = std::find(f.begin(), f.end(), std::uint8_t{0});
  return std::string(f.begin(), end);
}

Field readField(std::span<const std::uint8_t> record, std::size_t at) {
  Field f;
  std::copy_n(record.begin() + static_cast<std::ptrdiff_t>(at), kField, f.begin());
  return f;
}

bool isMarkerField(const Field& f) {
  return std::all_of(f.begin(), f.end(), [](std::uint8_t b) { return b == '*'; });
}

// The marker record as the writer puts it.
std::array<std::uint8_t, kRecord> markerRecord() {
  std::array<std::uint8_t, kRecord> r;
  r.fill('*');
  r[kField] = kSeparator;
  r[kRecord - 1] = kLineEnd;
  return r;
}

// A first record that is the marker with some bytes changed: at least half
// of its field bytes are still '*', which no enciphered entry and no record
// of an older format comes near.
bool isDamagedMarker(std::span<const std::uint8_t> record) {
  const auto fields = record.first(std::min(record.size(), kRecord));
  const auto stars = std::count(fields.begin(), fields.end(), std::uint8_t{'*'});
  return record.size() >= kRecord && static_cast<std::size_t>(stars) >= kField;
}

// A file that ends inside the marker record, before anything else went wrong.
bool isCutMarker(std::span<const std::uint8_t> bytes) {
  const auto marker = markerRecord();
  return bytes.size() < kRecord && std::equal(bytes.begin(), bytes.end(), marker.begin());
}

// Whole records with the separator and line end in place: what an older
// writer left, as opposed to noise.
bool isWholeRecords(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() % kRecord != 0) return false;
  for (std::size_t pos = 0; pos < bytes.size(); pos += kRecord)
    if (bytes[pos + kField] != kSeparator || bytes[pos + kRecord - 1] != kLineEnd) return false;
  return true;
}

// Whether a deciphered field could have come from the writer: text without
// control characters, then only zero bytes. One changed cipher byte turns its
// whole 8-byte block into noise, which almost always breaks one of the two.
// Bytes from 0x80 up are text (names in Latin-1 or UTF-8); a field of 32 text
// bytes without a zero byte is accepted as older files may hold it.
bool isCleanField(const Field& f) {
  auto end = std::find(f.begin(), f.end(), std::uint8_t{0});
  const bool textClean =
      std::all_of(f.begin(), end, [](std::uint8_t b) { return b >= 0x20 && b != 0x7F; });
  return textClean && std::all_of(end, f.end(), [](std::uint8_t b) { return b == 0; });
}

std::string skippedText(std::size_t n) {
  return "The preferences file is damaged: " + std::to_string(n) +
         (n == 1 ? " setting could not be read and was left out."
                 : " settings could not be read and were left out.");
}

void appendRecord(std::vector<std::uint8_t>& out, const Field& key, const Field& value) {
  out.insert(out.end(), key.begin(), key.end());
  out.push_back(kSeparator);
  out.insert(out.end(), value.begin(), value.end());
  out.push_back(kLineEnd);
}

// Writes `bytes` to `path` and flushes them to the disk; the system's reason
// on failure, empty on success.
std::string writeWholeFile(const std::filesystem::path& path,
                           const std::vector<std::uint8_t>& bytes) {
  // Owner-only: the file holds passwords under a fixed, well-known key.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::strerror(errno);
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    const int err = errno;
    ::close(fd);
    return std::strerror(err);
  }
  int err = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) err = errno;
  if (std::fflush(f) != 0 && err == 0) err = errno;
  if (::fsync(::fileno(f)) != 0 && err == 0) err = errno;
  if (std::fclose(f) != 0 && err == 0) err = errno;
  return err == 0 ? std::string() : std::strerror(err);
}

// Makes the folder's entries (a rename, a new link) durable. Some file
// systems cannot sync a folder; the entries then stand as the system keeps
// them, which is no reason to call a save failed.
void syncFolder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Copies `from` to `to`, which must not exist yet. Returns 0, or the errno.
int copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return err;
  }
  int err = 0;
  std::uint8_t buf[8192];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    for (ssize_t done = 0; done < n && err == 0;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w > 0) {
        done += w;
      } else if (w == 0 || errno != EINTR) {
        err = w == 0 ? EIO : errno;
      }
    }
    if (err != 0) break;
  }
  if (err == 0 && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  ::close(in);
  if (err != 0) ::unlink(to.c_str());  // a part of the file is not a kept file
  return err;
}

// Keeps the file `file` under the first free name of "<file><suffix>",
// "<file><suffix>.1", ...; never over an existing file. A hard link keeps it
// without copying and atomically; where links are not possible, a copy. A
// name that is this very file already (kept by an earlier run that then
// ended before it saved) is the answer, rather than one more copy.
// Returns the name, or empty with `error` set.
std::filesystem::path keepFileAs(const std::filesystem::path& file, const std::string& suffix,
                                 std::string& error) {
  int err = 0;
  for (int n = 0; n < kMaxKeptNames; ++n) {
    std::filesystem::path kept = file;
    kept += n == 0 ? suffix : suffix + "." + std::to_string(n);
    err = ::link(file.c_str(), kept.c_str()) == 0 ? 0 : errno;
    std::error_code ec;
    if (err == EEXIST && std::filesystem::equivalent(file, kept, ec) && !ec) return kept;
    if (err != 0 && err != EEXIST) err = copyToNewFile(file, kept);
    if (err == 0) {
      syncFolder(kept);
      return kept;
    }
    if (err != EEXIST) break;
  }
  error = err == EEXIST ? "no free name" : std::strerror(err);
  return {};
}

// Keeps the file noted by the last load (see damagedFile) now; `failedThen`
// ends the message when that fails. False when it could not be kept.
bool keepNoted(PrefsStore& s, const char* failedThen) {
  const bool older = s.damagedFileIsOlderFormat;
  const std::string suffix = older ? ".old" : ".bad";
  const std::string what =
      older ? "The preferences file of the earlier format" : "The damaged preferences file";
  std::string error;
  const std::filesystem::path kept = keepFileAs(s.damagedFile, suffix, error);
  if (kept.empty()) {
    show(s, (what + " could not be kept as " + s.damagedFile + suffix + " (" + error + ")" +
             failedThen)
                .c_str());
    return false;
  }
  s.damagedKeptAs = kept.string();
  s.damagedFile.clear();
  show(s, (what + " was kept as " + s.damagedKeptAs + ".").c_str());
  return true;
}

// Before `target` is replaced: keeps the damaged file that was loaded from
// it, once. False when it must not be replaced, because keeping failed.
bool keepDamagedBefore(PrefsStore& s, const std::filesystem::path& target) {
  if (s.damagedFile.empty()) return true;
  std::error_code ec;
  // Saving elsewhere, or the damaged file is gone: nothing of it is lost now.
  if (!std::filesystem::equivalent(target, s.damagedFile, ec) || ec) return true;
  return keepNoted(s, ", so it was left as it is and the preferences were not saved.");
}

// Whether two entries read and save alike (an integer set as a number or as
// its digits is the same value).
bool sameValue(const PrefsEntry& a, const PrefsEntry& b) {
  return a.kind == b.kind && a.intValue == b.intValue && entryText(a) == entryText(b);
}

// The specified text, then which file and why, so the user can act on it;
// the same failure again (a retry) is not shown twice.
void saveFailed(PrefsStore& s, const std::filesystem::path& file, const std::string& why) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(file, ec);
  const std::string text =
      std::string(kMsgCreate) + "\n" + (ec ? file : full).string() + ": " + why;
  if (text != s.lastSaveError) show(s, text.c_str());
  s.lastSaveError = text;
}

}  // namespace

bool prefsExists(const PrefsStore& s, std::string_view key) { return find(s, key) != nullptr; }

std::int32_t prefsGetInt(const PrefsStore& s, std::string_view key, std::int32_t& out) {
  const PrefsEntry* e = find(s, key);
  if (!e) {
    out = 0;
  } else if (e->kind == PrefsKind::Integer) {
    out = e->intValue;
  } else if (e->kind == PrefsKind::Text) {
    out = parseLeadingInt(e->textValue);
  }
  return out;
}

std::string& prefsGetString(const PrefsStore& s, std::string_view key, std::string& out) {
  const PrefsEntry* e = find(s, key);
  if (!e) {
    out.clear();
  } else if (e->kind != PrefsKind::None) {
    out = entryText(*e);
  }
  return out;
}

std::int32_t prefsIntOr(const PrefsStore& s, std::string_view key, std::int32_t dflt) {
  if (!prefsExists(s, key)) return dflt;
  std::int32_t v = dflt;
  return prefsGetInt(s, key, v);
}

std::string prefsStringOr(const PrefsStore& s, std::string_view key, std::string_view dflt) {
  std::string v(dflt);
  if (prefsExists(s, key)) prefsGetString(s, key, v);
  return v;
}

void prefsSetInt(PrefsStore& s, std::string_view key, std::int32_t value) {
  auto it = s.entries.find(clipText(key));
  if (it == s.entries.end()) {
    prefsSetString(s, key, std::to_string(value));
    return;
  }
  PrefsEntry e{PrefsKind::Integer, value, {}, false};
  if (sameValue(it->second, e)) return;
  it->second = std::move(e);
  ++s.revision;
}

void prefsSetString(PrefsStore& s, std::string_view key, const char* value) {
  PrefsEntry e = classify(value);
  auto [it, added] = s.entries.try_emplace(clipText(key));
  if (!added && sameValue(it->second, e)) return;
  it->second = std::move(e);
  ++s.revision;
}

void prefsLoadFromBytes(PrefsStore& s, std::span<const std::uint8_t> bytes) {
  s.damaged = false;
  s.olderFormat = false;
  s.skippedRecords = 0;
  // What comes first tells a damaged file from one an older version wrote:
  // nothing at all, noise, or the marker with bytes changed or cut off is
  // damage; whole records that do not begin with the marker are the older
  // format, which this version cannot take.
  const auto first = bytes.first(std::min(kRecord, bytes.size()));
  const bool markerWhole = first.size() == kRecord && isMarkerField(readField(first, 0)) &&
                           isMarkerField(readField(first, kValueAt));
  if (bytes.empty()) {
    s.damaged = true;  // a writer that truncated first and then died
    show(s, kMsgEmpty);
    return;
  }
  if (!markerWhole && !isDamagedMarker(first) && !isCutMarker(bytes)) {
    if (isWholeRecords(bytes)) {
      s.olderFormat = true;
      show(s, kMsgFormatUpdated);
    } else {
      s.damaged = true;
      show(s, kMsgUnreadable);
    }
    return;
  }
  if (!markerWhole) s.damaged = true;  // its entries may still be sound

  std::size_t garbled = 0;
  bool markerSeen = false;
  for (std::size_t pos = 0; pos < bytes.size(); pos += kRecord) {
    // A record cut short by the end of the file is dropped whole: its fields
    // would otherwise be applied half-read. A missing final line feed loses
    // nothing, both fields being complete, but the file was still cut.
    auto record = bytes.subspan(pos, std::min(kRecord, bytes.size() - pos));
    if (record.size() < kRecord) s.damaged = true;
    if (record.size() < kValueAt + kField) {
      show(s, record.size() < kField ? kMsgReadName : kMsgReadSetting);
      if (markerSeen) ++s.skippedRecords;
      break;
    }
    // The writer always puts these; the fields may still be sound.
    if (record[kField] != kSeparator || (record.size() == kRecord && record.back() != kLineEnd))
      s.damaged = true;
    if (!markerSeen) {
      markerSeen = true;  // whole or damaged, as found above
      continue;
    }
    Field key = readField(record, 0);
    Field value = readField(record, kValueAt);
    if (!desCryptBuffer(key.data(), key.size(), kFileKey, DesDir::Decipher) ||
        !desCryptBuffer(value.data(), value.size(), kFileKey, DesDir::Decipher)) {
      show(s, kMsgDecrypt);
    }
    // A garbled entry would otherwise be taken, and saved back, as if the
    // user had set it: skipped, the rest of the file still counts.
    if (!isCleanField(key) || !isCleanField(value)) {
      ++garbled;
      continue;
    }
    prefsSetString(s, fieldText(key), fieldText(value));
  }
  if (garbled > 0) {
    s.damaged = true;
    s.skippedRecords += garbled;
    show(s, skippedText(garbled).c_str());
  }
}

std::vector<std::uint8_t> prefsSaveToBytes(const PrefsStore& s) {
  std::vector<std::uint8_t> out;
  out.reserve(kRecord * (s.entries.size() + 1));
  Field marker;
  marker.fill('*');
  appendRecord(out, marker, marker);
  for (const auto& [name, entry] : s.entries) {
    Field key = makeField(name);
    Field value = makeField(entryText(entry));
    if (!desCryptBuffer(key.data(), key.size(), kFileKey, DesDir::Encipher) ||
        !desCryptBuffer(value.data(), value.size(), kFileKey, DesDir::Encipher)) {
      show(s, kMsgCrypt);
    }
    appendRecord(out, key, value);
  }
  return out;
}

void prefsLoad(PrefsStore& s, const std::string& fileName) {
  // A file that cannot be read (missing, a folder) adds nothing; what a read
  // error cuts short is handled as a truncated file.
  std::FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) return;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, f))
    bytes.insert(bytes.end(), chunk, chunk + n);
  const bool unreadable = std::ferror(f) != 0 && bytes.empty();
  std::fclose(f);
  if (unreadable) return;
  prefsLoadFromBytes(s, bytes);
  s.savedRevision = s.revision;  // what was read is on disk already
  if (s.damaged || s.olderFormat) {
    // Absolute, so that the later save finds it whatever the working folder.
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(fileName, ec);
    s.damagedFile = ec ? fileName : full.string();
    s.damagedFileIsOlderFormat = !s.damaged;
    s.damagedKeptAs.clear();
  }
}

bool prefsKeepDamaged(PrefsStore& s) {
  if (s.damagedFile.empty()) return true;
  return keepNoted(s, "; it is tried again before the preferences are saved over it.");
}

bool prefsSave(PrefsStore& s, const std::string& fileName) {
  if (s.saveFrozen) return false;
  // The previous file is replaced only by a complete new one that is on the
  // disk already: a crash at any point leaves either file whole.
  const std::filesystem::path target(fileName);
  std::filesystem::path temp = target;
  temp += ".tmp";
  const std::uint64_t revision = s.revision;
  std::error_code ec;
  std::string why = writeWholeFile(temp, prefsSaveToBytes(s));
  if (!why.empty()) {
    std::filesystem::remove(temp, ec);
    saveFailed(s, target, why);
    return false;
  }
  if (!keepDamagedBefore(s, target)) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    why = ec.message();
    std::filesystem::remove(temp, ec);
    saveFailed(s, target, why);
    return false;
  }
  syncFolder(target);
  s.savedRevision = revision;
  s.lastSaveError.clear();
  return true;
}

}  // namespace nuvro
