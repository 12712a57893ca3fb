// What a stranger controls in the protected log-in: the mark at the end of a
// host's challenge (read by the viewer) and the viewer's proof (read by the
// host). Nothing may crash or read past its text; a proof of the protected
// form that the host read must give one shared secret on both ends when it
// was made honestly, and no account may match a proof nobody made with it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desk/exchange.h"
#include "desk/link.h"

using namespace nuvro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  if (data[0] & 1) {
    // The viewer's side: a challenge from a stranger posing as a host.
    std::uint8_t offer = 0;
    X25519Key key{};
    const bool marked = deskMarkRead(text, offer, key);
    if (!marked && deskMarkCut(text) != text) __builtin_trap();
    DeskExchange x;
    const auto proof =
        deskViewerProof(x, text, kDeskUpgradesBuilt, "ann", sharedPasswordFrom("secret"));
    if (proof && !marked) __builtin_trap();
    return 0;
  }

  // The host's side: a proof from a stranger to our marked challenge.
  static DeskExchange host = [] {
    DeskExchange x;
    x.hostChallenge = "Sun Dec 13 22:34:35 2026\n1" + deskExchangeMark(x, kDeskUpgradesBuilt);
    return x;
  }();
  DeskExchange x = host;
  const DeskProofForm form = deskViewerProofRead(x, text);
  if (form == DeskProofForm::kPlain && text.starts_with(kDeskProofTag)) __builtin_trap();
  if (form == DeskProofForm::kReady &&
      deskViewerProofMatches(x, "ann", sharedPasswordFrom("secret")))
    __builtin_trap();  // a stranger does not know the password
  return 0;
}
