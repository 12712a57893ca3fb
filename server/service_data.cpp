#include "server/service_data.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "city/session.h"

namespace nuvro {

namespace {

namespace fs = std::filesystem;

// Sealed with the service key when a database is first keyed: a key that
// opens it is that database's key. No account name is empty, so no sealed
// password can pass for it.
constexpr std::string_view kKeyCheckText = "nuvrocity service key check";
constexpr std::string_view kKeyCheckName = "";
constexpr std::size_t kIdentitySize = 16;

std::string modeText(mode_t m) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(m & 07777));
  return text;
}

// Takes group and other permissions away (a folder keeps its owner's rwx);
// a file that is not there is fine.
bool ownerOnly(const std::string& path, bool folder, std::vector<std::string>& notes,
               std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    error = "cannot read the mode of " + path + ": " + std::strerror(errno);
    return false;
  }
  if ((st.st_mode & 077) == 0) return true;
  const mode_t want = (st.st_mode & 07700) | (folder ? 0700 : 0);
  if (::chmod(path.c_str(), want) != 0) {
    error = "cannot fix the mode of " + path + " (" + modeText(st.st_mode) +
            ", open to others than its owner): " + std::strerror(errno) +
            "; the data folder and its files must belong to the user nuvrocityd runs as";
    return false;
  }
  notes.push_back("fixed the mode of " + path + ": " + modeText(st.st_mode) + " -> " +
                  modeText(want));
  return true;
}

// Whether another process has the database open: every SQLite connection to
// a database in WAL mode holds a read lock on byte 128 of its -shm file (the
// unix VFS's "dead man switch") for as long as it is open. Only called when
// no SqliteStore of this process has it open: closing this descriptor would
// drop this process's own locks on the file.
bool openElsewhere(const std::string& shmPath) {
  const int fd = ::open(shmPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  l.l_start = 128;
  l.l_len = 1;
  const bool held = ::fcntl(fd, F_GETLK, &l) == 0 && l.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

std::uint32_t bigEndian32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Why SQLite would ignore the log (and reset it at the next write), or ""
// when its header is sound: the magic number, the version, the header's
// checksum and the page size, which must be the database's.
std::string walHeaderProblem(const std::string& walPath, const std::string& dbPath) {
  unsigned char h[32] = {};
  std::ifstream in(walPath, std::ios::binary);
  in.read(reinterpret_cast<char*>(h), sizeof h);
  if (in.gcount() < static_cast<std::streamsize>(sizeof h))
    return "it is shorter than a log's header (" + std::to_string(in.gcount()) + " bytes)";
  const std::uint32_t magic = bigEndian32(h);
  if ((magic & ~1u) != 0x377f0682u) return "its header is not a SQLite log's";
  if (bigEndian32(h + 4) != 3007000u) return "its header names an unknown log version";
  // The checksum runs over the first 24 bytes as 32-bit words, in the byte
  // order the magic number's low bit names.
  const bool bigEndianWords = (magic & 1) != 0;
  std::uint32_t s1 = 0, s2 = 0;
  for (int at = 0; at < 24; at += 8) {
    std::uint32_t x0 = bigEndian32(h + at), x1 = bigEndian32(h + at + 4);
    if (!bigEndianWords) {
      x0 = __builtin_bswap32(x0);
      x1 = __builtin_bswap32(x1);
    }
    s1 += x0 + s2;
    s2 += x1 + s1;
  }
  if (s1 != bigEndian32(h + 24) || s2 != bigEndian32(h + 28))
    return "its header's checksum is wrong";
  unsigned char d[18] = {};
  std::ifstream db(dbPath, std::ios::binary);
  db.read(reinterpret_cast<char*>(d), sizeof d);
  if (db.gcount() == static_cast<std::streamsize>(sizeof d)) {
    const std::uint32_t raw = std::uint32_t{d[16]} << 8 | d[17];
    const std::uint32_t dbPage = raw == 1 ? 65536 : raw;
    const std::uint32_t walPage = bigEndian32(h + 8);
    if (walPage != dbPage)
      return "it is written for pages of " + std::to_string(walPage) +
             " bytes, the database's are " + std::to_string(dbPage);
  }
  return "";
}

bool keyOpens(const ServiceKey& key, const SqliteFacts& f, std::string& why) {
  std::string plain;
  if (!f.keyCheck.empty()) {
    const bool ok = key.open(f.keyCheck, kKeyCheckName, plain) && plain == kKeyCheckText;
    if (!ok) why = "the key check value stored in it does not open under it";
    return ok;
  }
  if (f.passwords.empty()) return true;
  for (const auto& [name, sealed] : f.passwords) {
    if (key.open(sealed, name, plain)) {
      wipeSecret(plain);
      return true;
    }
  }
  why = "none of its accounts' passwords opens under it";
  return false;
}

// What a database file (or a copy of it with its log) reads as.
struct Verdict {
  enum Kind { kOk, kUnreadable, kDamaged, kEmpty, kWrongKey, kOtherIdentity, kLogIgnored };
  Kind kind = kOk;
  std::string detail;
  SqliteFacts facts;
  bool ok() const { return kind == kOk; }
  // "the database reads as ...".
  std::string what(const std::string& keyPath) const {
    switch (kind) {
      case kOk:
        return "whole";
      case kUnreadable:
        return "not a database SQLite can read (" + detail + ")";
      case kDamaged:
        return "damaged (" + detail + ")";
      case kEmpty:
        return "empty (no tables)";
      case kWrongKey:
        return "not keyed with the key file " + keyPath + " (" + detail + ")";
      case kOtherIdentity:
        return "another database (its identity differs)";
      case kLogIgnored:
        return "one whose log SQLite would ignore: " + detail;
    }
    return "";
  }
};

Verdict judge(const std::string& path, SqliteRead how, const ServiceKey* key, bool init) {
  Verdict v;
  std::string error;
  if (!sqliteInspect(path, how, true, v.facts, error)) {
    v.kind = Verdict::kUnreadable;
    v.detail = error;
  } else if (!v.facts.damage.empty()) {
    v.kind = Verdict::kDamaged;
    v.detail = "quick_check: " + v.facts.damage;
  } else if (v.facts.empty) {
    if (!init) v.kind = Verdict::kEmpty;
  } else if (key && !keyOpens(*key, v.facts, v.detail)) {
    v.kind = Verdict::kWrongKey;
  }
  return v;
}

std::string wrongKeyText(const ServiceData& d, const std::string& why) {
  return "the key file " + d.keyPath + " is not the key of this database " + d.databasePath + ": " +
         why + "; name its own key with --key-file, or put its key file back";
}

std::string emptyText(const std::string& db, const std::string& how) {
  return db + " is " + how +
         " where the account database was expected: put back the database from a backup, or "
         "start with --init to make a new, empty one there";
}

// The one-line refusal for a database that reads as `v` by itself.
std::string refusalText(const ServiceData& d, const Verdict& v) {
  switch (v.kind) {
    case Verdict::kEmpty:
      return emptyText(d.databasePath, "empty (no tables, schema version 0)");
    case Verdict::kWrongKey:
      return wrongKeyText(d, v.detail);
    default:
      return d.databasePath + " is " + v.what(d.keyPath) +
             ": put back the database from a backup; the files are left as they are";
  }
}

std::string missingKeyText(const ServiceData& d, std::int64_t accounts) {
  return "the service key file " + d.keyPath + " is missing, and " + d.databasePath +
         (accounts > 0 ? " holds " + std::to_string(accounts) +
                             " accounts whose passwords only that key opens"
                       : " was keyed with it") +
         ": put the key file back (or name it with --key-file)";
}

std::string utcStamp() {
  const std::time_t t = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// Renames the log to a name of its own beside it; it is never deleted.
bool moveAside(const std::string& wal, const std::string& db, const std::string& why,
               ServiceData& out, std::string& error) {
  const std::string base = wal + ".moved-aside-" + utcStamp();
  std::string to = base;
  std::error_code ec;
  for (int n = 2; fs::exists(to, ec); ++n) to = base + "-" + std::to_string(n);
  if (::rename(wal.c_str(), to.c_str()) != 0) {
    error = wal + " does not belong to " + db + " (" + why +
            "), and it cannot be moved aside: " + std::strerror(errno);
    return false;
  }
  out.notes.push_back(wal + " does not belong to " + db + " (" + why + "): moved aside to " + to +
                      "; the database starts from its own file");
  return true;
}

// A private folder inside the data folder, removed with what is in it.
class CheckFolder {
 public:
  explicit CheckFolder(const fs::path& dataDir) {
    std::string pattern = (dataDir / ".start-check-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~CheckFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  CheckFolder(const CheckFolder&) = delete;
  CheckFolder& operator=(const CheckFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The checks of an existing database that no process has open, before
// anything is written to it; `facts` are those of the state it starts from.
bool checkAtStart(const ServerOptions& options, ServiceData& out, const ServiceKey* key,
                  SqliteFacts& facts, std::string& error) {
  const std::string& db = out.databasePath;
  const std::string wal = db + "-wal";
  std::error_code ec;
  const std::uintmax_t dbSize = fs::file_size(db, ec);
  if (ec) {
    error = "cannot read the size of " + db + ": " + ec.message();
    return false;
  }
  std::uintmax_t walSize = fs::file_size(wal, ec);
  if (ec) walSize = 0;
  const std::string made = "--init: a new, empty database is made in " + db;

  if (dbSize == 0) {
    if (!options.init) {
      error = emptyText(db, "empty (0 bytes)");
      return false;
    }
    if (walSize > 0 &&
        !moveAside(wal, db, "the database is empty, and --init makes a new one", out, error))
      return false;
    out.notes.push_back(made);
    return true;
  }

  const Verdict alone = judge(db, SqliteRead::kFileAlone, key, options.init);
  if (walSize == 0) {
    if (!alone.ok()) {
      error = refusalText(out, alone);
      return false;
    }
    if (alone.facts.empty) out.notes.push_back(made);
    facts = alone.facts;
    return true;
  }

  // A log left by a crash is normal; one that is not this database's is
  // not. The database with its log is tried on copies, as SQLite would
  // apply it at the first read.
  Verdict withLog;
  withLog.detail = walHeaderProblem(wal, db);
  if (!withLog.detail.empty()) {
    withLog.kind = Verdict::kLogIgnored;
  } else {
    CheckFolder copies(options.dataDir);
    const fs::path copy = copies.path() / "check.db";
    if (copies.path().empty() || !fs::copy_file(db, copy, ec) ||
        !fs::copy_file(wal, copy.string() + "-wal", ec)) {
      error = "cannot check " + wal + " on a copy in " + options.dataDir + ": " +
              (ec ? ec.message() : std::string(std::strerror(errno))) +
              "; the files are left as they are";
      return false;
    }
    withLog = judge(copy.string(), SqliteRead::kWithLog, key, options.init);
    if (withLog.ok() && !alone.facts.identity.empty() &&
        withLog.facts.identity != alone.facts.identity)
      withLog.kind = Verdict::kOtherIdentity;
  }
  if (withLog.ok()) {
    if (withLog.facts.empty) out.notes.push_back(made);
    facts = withLog.facts;
    return true;
  }
  if (alone.ok()) {
    const std::string why = withLog.kind == Verdict::kLogIgnored
                                ? withLog.detail
                                : "with it the database reads as " + withLog.what(out.keyPath);
    if (!moveAside(wal, db, why, out, error)) return false;
    if (alone.facts.empty) out.notes.push_back(made);
    facts = alone.facts;
    return true;
  }
  if (alone.kind == Verdict::kWrongKey &&
      (withLog.kind == Verdict::kWrongKey || withLog.kind == Verdict::kLogIgnored)) {
    error = wrongKeyText(out, alone.detail);
  } else if (alone.kind == Verdict::kEmpty && withLog.kind == Verdict::kEmpty) {
    error = emptyText(db, "empty (no tables, schema version 0) with its log and without it");
  } else {
    error = db + " cannot be used with its log or without it: with " + wal +
            ", the database reads as " + withLog.what(out.keyPath) + "; alone, as " +
            alone.what(out.keyPath) +
            ": put back the database from a backup; the files are left as they are";
  }
  return false;
}

// Checks the key against the open store, and keys a database that is not
// yet: the check value and a random identity.
bool keyed(ServiceData& out, SqliteFacts& facts, std::string& error) {
  std::string why;
  if (!keyOpens(out.key, facts, why)) {
    error = wrongKeyText(out, why);
    return false;
  }
  if (facts.keyCheck.empty() || facts.identity.empty()) {
    std::uint8_t identity[kIdentitySize];
    cityRandomBytes(identity, sizeof identity);
    if (!out.store->keepMeta(kMetaKeyCheck, out.key.seal(kKeyCheckText, kKeyCheckName)) ||
        !out.store->keepMeta(kMetaIdentity, identity) || !out.store->inspect(facts)) {
      error = out.databasePath + ": cannot store the key check value: " + out.store->lastError();
      return false;
    }
    // Another process may have keyed it meanwhile: what is stored counts.
    if (!keyOpens(out.key, facts, why)) {
      error = wrongKeyText(out, why);
      return false;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.identity.clear();
  for (const std::uint8_t b : facts.identity) {
    out.identity += kHex[b >> 4];
    out.identity += kHex[b & 15];
  }
  return true;
}

}  // namespace

bool serviceDataOpen(const ServerOptions& options, int busyTimeoutMs, ServiceData& out,
                     std::string& error) {
  const fs::path dir = options.dataDir;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) {
      error = "cannot make the data folder " + dir.string() + ": " + ec.message();
      return false;
    }
    ::chmod(dir.c_str(), 0700);
  } else if (!ownerOnly(dir.string(), true, out.notes, error)) {
    return false;
  }
  out.databasePath = (dir / kDatabaseFileName).string();
  out.keyPath = options.keyFile.empty() ? (dir / kKeyFileName).string() : options.keyFile;
  const std::string& db = out.databasePath;
  for (const std::string& file : {db, db + "-wal", db + "-shm", out.keyPath})
    if (!ownerOnly(file, false, out.notes, error)) return false;

  const bool keyThere = fs::exists(out.keyPath, ec);
  if (keyThere && !serviceKeyLoad(out.keyPath, false, out.key, out.keyCreated, error)) return false;
  // A database another process has open was checked when that one started;
  // its log is in use and must not be judged from a copy.
  if (fs::exists(db, ec) && !SqliteStore::openInThisProcess(db) && !openElsewhere(db + "-shm")) {
    SqliteFacts facts;
    if (!checkAtStart(options, out, keyThere ? &out.key : nullptr, facts, error)) return false;
    if (!keyThere && (facts.accounts > 0 || !facts.keyCheck.empty())) {
      error = missingKeyText(out, facts.accounts);
      return false;
    }
  }

  out.store = SqliteStore::open(db, busyTimeoutMs, error);
  if (!out.store) return false;
  SqliteFacts facts;
  if (out.store->count(out.accounts) != StoreStatus::kOk || !out.store->inspect(facts)) {
    error = db + ": " + out.store->lastError();
    return false;
  }
  if (!keyThere) {
    if (out.accounts > 0 || !facts.keyCheck.empty()) {
      error = missingKeyText(out, out.accounts);
      return false;
    }
    if (!serviceKeyLoad(out.keyPath, true, out.key, out.keyCreated, error)) return false;
  }
  return keyed(out, facts, error);
}

}  // namespace nuvro
