// The protected log-in of two upgraded peers, both ends played with the
// library's own functions: what each side proves and derives, and what a
// changed or cut message does to it.
#include "desk/exchange.h"

#include <gtest/gtest.h>

#include <string>

#include "desk/desk_protocol.h"
#include "desk/link.h"

namespace nuvro {
namespace {

constexpr std::uint8_t kHostOffer = kDeskUpgradesBuilt;
constexpr std::uint8_t kViewerOffer = kDeskUpgradeScreenStream | kDeskUpgradeSealedLink;
const std::string kChallengeText = "Sun Dec 13 22:34:35 2026\n12345";

// One log-in from the host's mark to both DESK_OPTIONS, as the two ends run
// it; each step's output is what the other side receives unless a test
// changes it on the way.
struct LogIn {
  DeskExchange host, viewer;
  std::string challenge;  // the host's, mark included
  std::string viewerProof;

  explicit LogIn(const std::string& password = "secret", const std::string& name = "ann") {
    challenge = kChallengeText + deskExchangeMark(host, kHostOffer);
    host.hostChallenge = challenge;
    viewerProof =
        *deskViewerProof(viewer, challenge, kViewerOffer, name, sharedPasswordFrom(password));
  }

  // The rest, once the host has read and matched the proof.
  void finish(const std::string& password = "secret", const std::string& name = "ann") {
    const SharedPassword pw = sharedPasswordFrom(password);
    host.active = true;
    host.viewerChallenge = viewer.viewerChallenge = "viewer challenge";
    host.hostProof = deskHostProof(host, name, pw);
    viewer.hostProof = host.hostProof;
    host.hostOptions = viewer.hostOptions = deskOptionsRequest(nullptr, host.ownOffer);
    host.viewerOptions = viewer.viewerOptions = deskOptionsRequest(nullptr, viewer.ownOffer);
  }
};

TEST(DeskExchange, TwoUpgradedPeersProveTheAccountAndAgreeOnSealingKeys) {
  LogIn l;
  ASSERT_EQ(deskViewerProofRead(l.host, l.viewerProof), DeskProofForm::kReady);
  EXPECT_TRUE(deskViewerProofMatches(l.host, "ann", sharedPasswordFrom("secret")));
  EXPECT_FALSE(deskViewerProofMatches(l.host, "ann", sharedPasswordFrom("secreT")));
  EXPECT_FALSE(deskViewerProofMatches(l.host, "bob", sharedPasswordFrom("secret")));
  EXPECT_EQ(l.host.peerOffer, kViewerOffer);
  EXPECT_EQ(l.viewer.peerOffer, kHostOffer);
  EXPECT_EQ(l.host.shared, l.viewer.shared);

  l.finish();
  const SharedPassword pw = sharedPasswordFrom("secret");
  EXPECT_EQ(deskHostProof(l.viewer, "ann", pw), l.host.hostProof)
      << "the viewer checks the host's proof by computing it";
  EXPECT_NE(deskHostProof(l.viewer, "ann", sharedPasswordFrom("other")), l.host.hostProof);
  const DeskSealKeys h = deskExchangeSealKeys(l.host, pw);
  const DeskSealKeys v = deskExchangeSealKeys(l.viewer, pw);
  EXPECT_EQ(h.hostToViewer, v.hostToViewer);
  EXPECT_EQ(h.viewerToHost, v.viewerToHost);
  EXPECT_NE(h.hostToViewer, h.viewerToHost) << "one key per direction";
}

// A recording of one log-in gives nothing to test passwords against: the
// same challenge, name and password prove differently every time, and the
// keys change with every log-in too.
TEST(DeskExchange, ProofsAndKeysAreFreshForEveryLogIn) {
  LogIn a, b;
  DeskExchange again;  // over the very same challenge text
  const std::string second =
      *deskViewerProof(again, a.challenge, kViewerOffer, "ann", sharedPasswordFrom("secret"));
  EXPECT_NE(second, a.viewerProof);
  a.finish();
  b.finish();
  EXPECT_NE(deskExchangeSealKeys(a.host, sharedPasswordFrom("secret")).hostToViewer,
            deskExchangeSealKeys(b.host, sharedPasswordFrom("secret")).hostToViewer);
}

TEST(DeskExchange, KeysCoverTheWholeLogIn) {
  LogIn l;
  ASSERT_EQ(deskViewerProofRead(l.host, l.viewerProof), DeskProofForm::kReady);
  l.finish();
  const SharedPassword pw = sharedPasswordFrom("secret");
  const SealKey base = deskExchangeSealKeys(l.host, pw).hostToViewer;
  const struct {
    const char* what;
    void (*change)(DeskExchange&);
  } cases[] = {
      {"the host's options", [](DeskExchange& x) { x.hostOptions[1] = 0; }},
      {"the viewer's options", [](DeskExchange& x) { x.viewerOptions.pop_back(); }},
      {"the viewer's challenge", [](DeskExchange& x) { x.viewerChallenge += "!"; }},
      {"the host's proof", [](DeskExchange& x) { x.hostProof[0] ^= 1; }},
      {"the challenge", [](DeskExchange& x) { x.hostChallenge[0] = 'M'; }},
      {"the shared secret", [](DeskExchange& x) { x.shared[3] ^= 1; }},
  };
  for (const auto& c : cases) {
    DeskExchange changed = l.host;
    c.change(changed);
    EXPECT_NE(deskExchangeSealKeys(changed, pw).hostToViewer, base) << c.what;
  }
  EXPECT_NE(deskExchangeSealKeys(l.host, sharedPasswordFrom("secreT")).hostToViewer, base)
      << "the password";
}

TEST(DeskExchange, TheMarkIsReadOnlyInItsOneSpellingAndCutCleanly) {
  DeskExchange x;
  const std::string mark = deskExchangeMark(x, 0x07);
  ASSERT_TRUE(mark.starts_with(" NVL2:07:"));
  ASSERT_EQ(mark.size(), 73u);
  std::uint8_t offer = 0;
  X25519Key key{};
  EXPECT_TRUE(deskMarkRead(kChallengeText + mark, offer, key));
  EXPECT_EQ(offer, 0x07);
  EXPECT_EQ(key, x.ownPublic);
  EXPECT_EQ(deskMarkCut(kChallengeText + mark), kChallengeText);

  std::string upper = mark;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string notMarks[] = {
      kChallengeText,                                    // an old host's
      kChallengeText + mark.substr(0, mark.size() - 1),  // cut short
      kChallengeText + mark + "0",                       // longer
      kChallengeText + upper,                            // another spelling
      kChallengeText + " NVL2:07-" + mark.substr(9),     // another separator
      kChallengeText + " NVL2:0g:" + mark.substr(9),     // not hexadecimal
  };
  for (const std::string& c : notMarks) {
    EXPECT_FALSE(deskMarkRead(c, offer, key)) << c;
    EXPECT_EQ(deskMarkCut(c), c);
  }
}

// The host tells a changed log-in from a wrong password: a proof to another
// challenge, or one whose fields were changed, is not a wrong password.
TEST(DeskExchange, TheHostSeesAChangedChallengeOrProof) {
  const struct {
    const char* what;
    std::string (*change)(const LogIn&);
    DeskProofForm form;
  } cases[] = {
      {"as sent", [](const LogIn& l) { return l.viewerProof; }, DeskProofForm::kReady},
      {"a plain proof", [](const LogIn&) { return std::string("\x12\x34\x56\x78"); },
       DeskProofForm::kPlain},
      {"answering a changed challenge",
       [](const LogIn& l) {
         DeskExchange v;
         std::string changed = l.challenge;
         changed[0] = 'M';
         return *deskViewerProof(v, changed, kViewerOffer, "ann", sharedPasswordFrom("secret"));
       },
       DeskProofForm::kChanged},
      {"a key of small order",
       [](const LogIn& l) {
         std::string p = l.viewerProof;
         p.replace(8, 64, std::string(64, '0'));
         return p;
       },
       DeskProofForm::kChanged},
      {"cut short", [](const LogIn& l) { return l.viewerProof.substr(0, 100); },
       DeskProofForm::kChanged},
      {"an echo in another spelling",
       [](const LogIn& l) {
         std::string p = l.viewerProof;
         p[73] = 'A';
         return p;
       },
       DeskProofForm::kChanged},
  };
  for (const auto& c : cases) {
    LogIn l;
    const std::string proof = c.change(l);
    EXPECT_EQ(deskViewerProofRead(l.host, proof), c.form) << c.what;
  }
  // A changed offer in the proof is covered by its MAC: it reads, but no
  // account matches.
  LogIn l;
  std::string p = l.viewerProof;
  p[6] = p[6] == '3' ? '1' : '3';
  ASSERT_EQ(deskViewerProofRead(l.host, p), DeskProofForm::kReady);
  EXPECT_FALSE(deskViewerProofMatches(l.host, "ann", sharedPasswordFrom("secret")));
}

TEST(DeskExchange, OptionsMustRepeatTheOfferTheLogInCovered) {
  DeskExchange x;
  x.peerOffer = 0x07;
  const struct {
    ByteVec rest;  // after the four option bytes
    bool confirmed;
  } cases[] = {
      {{1, 0x07}, true},  {{1, 0x07, 9, 9}, true},                // later additions are fine
      {{1, 0x03}, false}, {{1, 0x00}, false},      {{1}, false},  // stripped
      {{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(deskOptionsConfirm(x, bufReader(c.rest.data(), c.rest.size())), c.confirmed)
        << c.rest.size() << " bytes";
}

}  // namespace
}  // namespace nuvro
