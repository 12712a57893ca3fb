// A feature of the service client as one module: the messages of its feature
// that it receives (the table's feature column routes them to it, decoded
// into the message's struct), the work it does in every service tick, and
// what it does when the connection ends. Modules are registered once, when
// the client is made; the client itself is the connection and this router.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "city/messages.h"
#include "wire/buf.h"

namespace nuvro {

struct ServiceClient;

// A handler of one received code; `r` stands after the code.
using ServiceHandler = std::function<void(ServiceClient&, BufReader& r)>;

struct ServiceModule {
  CityFeature feature = CityFeature::kNone;
  std::vector<std::pair<std::uint16_t, ServiceHandler>> handlers;
  // Run first in every service tick, in the order the modules were added.
  std::function<void(ServiceClient&)> tick;
  // The connection ended (any cause), after the client's own termination work.
  std::function<void(ServiceClient&)> end;
};

// The handler of message M: it decodes the fields and calls `f` with them; a
// message whose fields run past its end or over their bounds is dropped.
template <class M>
std::pair<std::uint16_t, ServiceHandler> serviceOn(void (*f)(ServiceClient&, const M&)) {
  static_assert(M::kDir == CityDir::kS, "a client receives what the service sends");
  return {M::kCode, [f](ServiceClient& s, BufReader& r) {
            M m;
            if (cityRead(r, m)) f(s, m);
          }};
}

}  // namespace nuvro
