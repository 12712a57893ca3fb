// The protected log-in of two NuvroApp peers. The plain log-in sends an MD5
// proof over a public challenge in the clear: one recorded log-in is enough
// to guess the password offline, and the upgrades offered in DESK_OPTIONS
// travel unprotected, so a man in the middle could strip them. Between two
// peers that both offer upgrades the log-in instead runs as follows, inside
// the messages every peer knows:
//
//  1. The host's DESK_CHALLENGE ends with a mark: " NVL2:", its upgrades
//     byte and a fresh X25519 public key, in hexadecimal. An old viewer
//     proves over the whole text as always and never notices.
//  2. A viewer that reads the mark answers with a DESK_PROOF of the form
//     "NVL2:" offer ":" public key ":" echo ":" proof: its own upgrades and
//     fresh key, the start of SHA-256 of the challenge it received (the host
//     tells a changed challenge from a wrong password by it), and an HMAC of
//     the account name and password under a key from the X25519 secret and
//     everything said so far. Someone who only listens cannot test a single
//     password against it; the marks are covered, so neither offer can be
//     stripped or changed without the proof failing.
//  3. The host's own DESK_PROOF is the same kind of HMAC over the viewer's
//     challenge too, so the viewer knows the host offers what the mark said.
//  4. DESK_OPTIONS carry the upgrades byte again; it must equal the offer
//     that the proofs covered, or the link was tampered with.
//  5. Sealing keys come from the X25519 secret and the password, salted with
//     the whole log-in, both DESK_OPTIONS included: recording a session and
//     learning the password later reads nothing (forward secrecy).
//
// A plain proof over the challenge without its mark means the mark was cut
// on the way: the host ends the link and says so. A peer that offers no
// upgrades sends no mark and gets the plain protocol byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desk/auth.h"
#include "wire/buf.h"
#include "wire/crypto.h"

namespace nuvro {

inline constexpr std::string_view kDeskMarkTag = " NVL2:";
inline constexpr std::string_view kDeskProofTag = "NVL2:";

// Why a link was found tampered with; both ends name it in their texts.
inline constexpr const char* kDeskTamperMarkCut =
    "the offer of a protected link was cut from the log-in";
inline constexpr const char* kDeskTamperChallenge = "the log-in challenge arrived changed";
inline constexpr const char* kDeskTamperOptions =
    "the connection options differ from those the log-in offered";
inline constexpr const char* kDeskTamperFrame = "a frame failed its check";

struct DeskSealKeys {
  SealKey hostToViewer;
  SealKey viewerToHost;
};

// One link's side of the exchange.
struct DeskExchange {
  bool marked = false;  // host: our challenge has the mark; viewer: the host's had
  bool active = false;  // both sides speak it (host: a proof of this form matched)
  std::uint8_t ownOffer = 0;
  std::uint8_t peerOffer = 0;
  X25519Key secret{};
  X25519Key ownPublic{};
  X25519Key peerPublic{};
  X25519Key shared{};
  // The log-in as it travelled: the proofs and the keys cover all of it.
  std::string hostChallenge;
  std::string viewerProof;
  std::string viewerChallenge;
  std::string hostProof;
  ByteVec hostOptions;  // the whole DESK_OPTIONS message, code included
  ByteVec viewerOptions;
};

// Host: a fresh key pair and the mark that offers `offer`; empty (no mark,
// the plain log-in) when no random bytes could be had.
std::string deskExchangeMark(DeskExchange& x, std::uint8_t offer);

// The offer and public key of a challenge's mark; false when it has none.
bool deskMarkRead(std::string_view challenge, std::uint8_t& offer, X25519Key& hostPublic);
// The challenge without its mark (unchanged when it has none).
std::string_view deskMarkCut(std::string_view challenge);

// Viewer: the proof for a marked challenge, offering `offer`. Nothing when
// the mark is unusable or no key pair could be made: then the plain proof.
std::optional<std::string> deskViewerProof(DeskExchange& x, std::string_view hostChallenge,
                                           std::uint8_t offer, std::string_view name,
                                           const SharedPassword& pw);

enum class DeskProofForm {
  kPlain,    // not of the protected form
  kChanged,  // of the form, but the challenge it answers is not ours, or its key is unusable
  kReady,    // read: deskViewerProofMatches tells whether an account fits
};
// Host: reads a viewer's proof to the marked challenge in x.hostChallenge.
DeskProofForm deskViewerProofRead(DeskExchange& x, std::string_view proof);
// Host: whether the proof read last is that of `name` with `pw`.
bool deskViewerProofMatches(const DeskExchange& x, std::string_view name, const SharedPassword& pw);

// The host's proof for x.viewerChallenge (both sides compute it).
std::string deskHostProof(const DeskExchange& x, std::string_view name, const SharedPassword& pw);

// Whether the upgrades byte of the peer's DESK_OPTIONS (`rest`: after the
// four option bytes) is the offer its proof covered.
bool deskOptionsConfirm(const DeskExchange& x, BufReader rest);

// The sealing keys: X25519 secret and password, salted with the whole log-in.
DeskSealKeys deskExchangeSealKeys(const DeskExchange& x, const SharedPassword& pw);

}  // namespace nuvro
