// Sealed passwords. The mutual challenge needs the first 16 bytes of each
// password on the service side, so passwords cannot be stored one-way
// hashed; they are sealed with AES-256-GCM under a 32-byte service key kept
// in its own file, apart from the database.
//
// A sealed value is: version byte 1 | 12-byte random nonce | ciphertext |
// 16-byte tag. The account name is bound in as associated data, so a sealed
// value copied to another row does not open.
#pragma once

#include <nettle/gcm.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvro {

inline constexpr std::size_t kServiceKeySize = 32;

class ServiceKey {
 public:
  ServiceKey() = default;  // unusable until set
  explicit ServiceKey(std::span<const std::uint8_t, kServiceKeySize> key) { set(key); }
  ServiceKey(const ServiceKey&) = default;
  ServiceKey& operator=(const ServiceKey&) = default;
  ~ServiceKey();

  void set(std::span<const std::uint8_t, kServiceKeySize> key);
  bool valid() const { return valid_; }

  std::vector<std::uint8_t> seal(std::string_view plain, std::string_view accountName) const;
  // False when the value is damaged, sealed under another key or for another
  // account name; `plain` is then empty.
  bool open(std::span<const std::uint8_t> sealed, std::string_view accountName,
            std::string& plain) const;

 private:
  gcm_aes256_ctx ctx_{};  // the key schedule, prepared once
  bool valid_ = false;
};

// Reads the service key from `path`. A missing file is created (O_EXCL, mode
// 0600, 32 random bytes) when `mayCreate`, which `created` then reports. A
// file that is not exactly 32 bytes, or whose mode lets anyone but its owner
// read or write it, is refused. On failure `error` says why.
bool serviceKeyLoad(const std::string& path, bool mayCreate, ServiceKey& out, bool& created,
                    std::string& error);

// Clears a buffer that held a secret, in a way the compiler keeps.
void wipeSecret(std::string& s);

}  // namespace nuvro
