// Where the accounts live, behind a small interface so that a networked
// database can take the place of the local SQLite file. Passwords pass
// through it only sealed (server/seal.h); names are unique without regard
// to ASCII case, and a lookup by any spelling finds the stored one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvro {

struct AccountRecord {
  std::int64_t id = 0;       // the user number the client is told at login
  std::string name;          // as it was created
  std::int64_t created = 0;  // seconds since 1970, UTC
  bool mustChangePassword = false;
  bool disabled = false;
  std::string createdFrom;  // the address that created it over the network; empty otherwise
  std::vector<std::uint8_t> sealedPassword;
};

enum class StoreStatus : std::uint8_t { kOk, kNotFound, kNameTaken, kError };

class AccountStore {
 public:
  virtual ~AccountStore() = default;

  virtual StoreStatus findByName(std::string_view name, AccountRecord& out) = 0;
  // Adds `rec` (its id is ignored and set on success).
  virtual StoreStatus create(AccountRecord& rec) = 0;
  virtual StoreStatus setPassword(std::int64_t id, std::span<const std::uint8_t> sealed,
                                  bool mustChangePassword) = 0;
  virtual StoreStatus setFlags(std::int64_t id, bool mustChangePassword, bool disabled) = 0;
  // Every account, by name.
  virtual StoreStatus list(std::vector<AccountRecord>& out) = 0;
  virtual StoreStatus count(std::int64_t& out) = 0;
  // What went wrong with the last call that returned kError.
  virtual std::string lastError() const = 0;
};

}  // namespace nuvro
