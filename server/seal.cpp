/*
 * Seals account passwords with AES-256-GCM under a service key and loads that key from its file.
 * serviceKeyLoad reads the file, or first creates it with random bytes when allowed, and refuses a
 * file that is not regular, is open to group or others, or is not exactly the key size. It hands
 * the bytes to ServiceKey::set, which prepares the key schedule once. seal and open each work on a
 * copy of that schedule and bind the purpose and account name as associated data. Key bytes and
 * working contexts are wiped after use.
 */
#include "server/seal.h"

#include <fcntl.h>
#include <nettle/memops.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "city/session.h"

namespace nuvro {

namespace {

constexpr std::uint8_t kSealVersion = 1;
constexpr std::size_t kNonceSize = GCM_IV_SIZE;
constexpr std::size_t kTagSize = GCM_DIGEST_SIZE;
// Keeps sealed passwords apart from anything else this key might ever seal.
constexpr std::string_view kPurpose{"nuvrocity account password", 27};  // with its zero

// GCM takes the associated data in one piece (only its last piece may end
// off a block boundary).
void bindName(gcm_aes256_ctx& c, std::string_view accountName) {
  std::string ad(kPurpose);
  ad += accountName;
  gcm_aes256_update(&c, ad.size(), reinterpret_cast<const std::uint8_t*>(ad.data()));
}

// Reads errno, so call it before anything else that may change errno.
std::string errnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

ServiceKey::~ServiceKey() { explicit_bzero(&ctx_, sizeof ctx_); }

void ServiceKey::set(std::span<const std::uint8_t, kServiceKeySize> key) {
  gcm_aes256_set_key(&ctx_, key.data());
  valid_ = true;
}

std::vector<std::uint8_t> ServiceKey::seal(std::string_view plain,
                                           std::string_view accountName) const {
  // Version, nonce, ciphertext as long as the plain text, then tag: a 10-byte password seals to 1
  // + 12 + 10 + 16 = 39 bytes.
  std::vector<std::uint8_t> out(1 + kNonceSize + plain.size() + kTagSize);
  out[0] = kSealVersion;
  std::uint8_t* nonce = out.data() + 1;
  // A fresh random nonce for every seal, since GCM must not reuse one under the same key.
  cityRandomBytes(nonce, kNonceSize);
  // A copy, so setting the nonce and running data never changes the prepared schedule in ctx_.
  gcm_aes256_ctx c = ctx_;
  gcm_aes256_set_iv(&c, kNonceSize, nonce);
  bindName(c, accountName);
  std::uint8_t* body = nonce + kNonceSize;
  gcm_aes256_encrypt(&c, plain.size(), body, reinterpret_cast<const std::uint8_t*>(plain.data()));
  gcm_aes256_digest(&c, kTagSize, body + plain.size());
  explicit_bzero(&c, sizeof c);
  return out;
}

bool ServiceKey::open(std::span<const std::uint8_t> sealed, std::string_view accountName,
                      std::string& plain) const {
  plain.clear();
  // Shorter than version, nonce and tag cannot be a sealed value; an empty password seals to
  // exactly 29 bytes.
  if (!valid_ || sealed.size() < 1 + kNonceSize + kTagSize || sealed[0] != kSealVersion)
    return false;
  const std::uint8_t* nonce = sealed.data() + 1;
  const std::uint8_t* body = nonce + kNonceSize;
  const std::size_t n = sealed.size() - 1 - kNonceSize - kTagSize;
  gcm_aes256_ctx c = ctx_;
  gcm_aes256_set_iv(&c, kNonceSize, nonce);
  bindName(c, accountName);
  // plain holds unverified bytes until the tag comparison below, which wipes them on a mismatch.
  plain.resize(n);
  gcm_aes256_decrypt(&c, n, reinterpret_cast<std::uint8_t*>(plain.data()), body);
  std::uint8_t tag[kTagSize];
  gcm_aes256_digest(&c, kTagSize, tag);
  explicit_bzero(&c, sizeof c);
  // memeql_sec takes the same time wherever the bytes differ.
  if (!memeql_sec(tag, body + n, kTagSize)) {
    wipeSecret(plain);
    return false;
  }
  return true;
}

void wipeSecret(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

bool serviceKeyLoad(const std::string& path, bool mayCreate, ServiceKey& out, bool& created,
                    std::string& error) {
  created = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && mayCreate) {
    std::uint8_t key[kServiceKeySize];
    cityRandomBytes(key, sizeof key);
    const int w = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // EEXIST means another process made the file between the two opens; its file is then read like
    // any other.
    if (w < 0 && errno != EEXIST) {
      error = errnoText("cannot create the service key file", path);
      return false;
    }
    if (w >= 0) {
      // The umask may only have narrowed 0600; make it exact.
      const bool ok = ::fchmod(w, 0600) == 0 &&
                      ::write(w, key, sizeof key) == static_cast<ssize_t>(sizeof key) &&
                      ::fsync(w) == 0;
      explicit_bzero(key, sizeof key);
      ::close(w);
      // The partly written file is removed so a later start does not meet a short key file.
      if (!ok) {
        error = errnoText("cannot write the service key file", path);
        ::unlink(path.c_str());
        return false;
      }
      created = true;
    }
    // Reopened read-only so a created file passes the same checks as a found one.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    error = errnoText("cannot open the service key file", path);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "the service key file " + path + " is not a regular file";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    error = "the service key file " + path + " has mode " + mode +
            ": others than its owner may read or change it; it must be 0600 (chmod 600 " + path +
            ")";
    return false;
  }
  if (st.st_size != static_cast<off_t>(kServiceKeySize)) {
    ::close(fd);
    error = "the service key file " + path + " holds " + std::to_string(st.st_size) +
            " bytes; a service key is exactly " + std::to_string(kServiceKeySize) + " bytes";
    return false;
  }
  std::uint8_t key[kServiceKeySize];
  const bool ok = ::read(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key);
  ::close(fd);
  if (!ok) {
    explicit_bzero(key, sizeof key);
    error = errnoText("cannot read the service key file", path);
    return false;
  }
  out.set(std::span<const std::uint8_t, kServiceKeySize>(key, kServiceKeySize));
  explicit_bzero(key, sizeof key);
  return true;
}

}  // namespace nuvro
