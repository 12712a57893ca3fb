// What both ends of a desktop link agree on: the options request and its
// upgrades, the relay types of the control lane, the connection-type texts.
#include "desk/link.h"

#include <gtest/gtest.h>

#include "base/prefs.h"
#include "desk/desk_protocol.h"

namespace nuvro {
namespace {

TEST(DeskLink, OptionsRequestCarriesTheFourOptionsAndTheStepByte) {
  EXPECT_EQ(deskOptionsRequest(nullptr), (ByteVec{DESK_OPTIONS, 1, 1, 1, 1, 1}));
  PrefsStore prefs;
  EXPECT_EQ(deskOptionsRequest(&prefs), (ByteVec{DESK_OPTIONS, 1, 1, 1, 1, 1})) << "absent: on";
  prefsSetInt(prefs, "verifypacketsin", 0);
  prefsSetInt(prefs, "useencryptionout", 0);
  EXPECT_EQ(deskOptionsRequest(&prefs), (ByteVec{DESK_OPTIONS, 1, 0, 0, 1, 1}));
}

TEST(DeskLink, UpgradesTravelAfterTheStepByteOnlyWhenOffered) {
  EXPECT_EQ(deskOptionsRequest(nullptr, kDeskUpgradeScreenStream),
            (ByteVec{DESK_OPTIONS, 1, 1, 1, 1, 1, kDeskUpgradeScreenStream}));
  PrefsStore prefs;
  EXPECT_EQ(deskUpgradesOffered(&prefs), kDeskUpgradesBuilt) << "absent: offered";
  EXPECT_EQ(deskUpgradesOffered(nullptr), kDeskUpgradesBuilt);
  prefsSetInt(prefs, "deskupgrades", 0);
  EXPECT_EQ(deskUpgradesOffered(&prefs), 0);
  // Switched off, the request is byte for byte the plain one.
  EXPECT_EQ(deskOptionsRequest(&prefs, deskUpgradesOffered(&prefs)),
            (ByteVec{DESK_OPTIONS, 1, 1, 1, 1, 1}));
}

TEST(DeskLink, AnUpgradeIsAgreedOnlyWhenBothSidesOfferIt) {
  const struct {
    std::uint8_t offered;
    ByteVec rest;  // the peer's request after its four option bytes
    std::uint8_t agreed;
  } cases[] = {
      {0x01, {}, 0},                  // all at once: an older peer
      {0x01, {1}, 0},                 // the step byte alone: a plain peer
      {0x01, {1, 0x01}, 0x01},        // both offer the stream
      {0x00, {1, 0x01}, 0},           // we switched it off
      {0x01, {1, 0x00}, 0},           // the peer switched it off
      {0x01, {1, 0xFE}, 0},           // only bits we do not know
      {0x01, {1, 0x01, 9, 9}, 0x01},  // what a later peer adds is skipped
      {0x03, {1, 0x03}, 0x01},        // sealing without its random bytes: not agreed
      {0x03, {1, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 0x03},
      {0x01, {1, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 0x01},
  };
  for (const auto& c : cases) {
    const BufReader r = bufReader(c.rest.data(), c.rest.size());
    DeskSealNonce nonce{};
    EXPECT_EQ(deskUpgradesAgreed(c.offered, r, &nonce), c.agreed)
        << "offered " << int(c.offered) << ", " << c.rest.size() << " bytes";
    if (c.agreed & kDeskUpgradeSealedLink) EXPECT_EQ(nonce[15], 16);
  }
}

TEST(DeskLink, TheSealedLinkOffersItsRandomBytesAndKeysDependOnEveryInput) {
  DeskSealNonce mine{};
  mine.fill(0xAB);
  const ByteVec m = deskOptionsRequest(nullptr, kDeskUpgradesBuilt, mine);
  ASSERT_EQ(m.size(), 7u + kDeskSealNonceSize);
  EXPECT_EQ(m[6], kDeskUpgradesBuilt);
  EXPECT_EQ(m.back(), 0xAB);
  EXPECT_EQ(deskUpgradesOffered(nullptr, true), kDeskUpgradeScreenStream | kDeskUpgradeCompact)
      << "a relayed link is not sealed";

  const SharedPassword pw = sharedPasswordFrom("secret");
  DeskSealNonce hn{}, vn{};
  hn[0] = 1;
  vn[0] = 2;
  const DeskSealKeys k = deskSealKeys(pw, "host challenge", "viewer challenge", hn, vn);
  EXPECT_NE(k.hostToViewer, k.viewerToHost) << "one key per direction";
  EXPECT_EQ(deskSealKeys(pw, "host challenge", "viewer challenge", hn, vn).hostToViewer,
            k.hostToViewer);
  DeskSealNonce other = vn;
  other[15] = 9;
  const DeskSealKeys variants[] = {
      deskSealKeys(sharedPasswordFrom("secreT"), "host challenge", "viewer challenge", hn, vn),
      deskSealKeys(pw, "host challengE", "viewer challenge", hn, vn),
      deskSealKeys(pw, "host challenge", "viewer challengE", hn, vn),
      deskSealKeys(pw, "host challenge", "viewer challenge", other, vn),
      deskSealKeys(pw, "host challenge", "viewer challenge", hn, other),
      // the same bytes split differently between the challenges
      deskSealKeys(pw, "host challengev", "iewer challenge", hn, vn),
  };
  for (const DeskSealKeys& v : variants) EXPECT_NE(v.hostToViewer, k.hostToViewer);
}

TEST(DeskLink, ControlLaneTakesTheRelayTypeOfItsSide) {
  const struct {
    int frameType;
    bool sharingSide;
    int relayType;
  } cases[] = {{kDeskFrameControl, false, 50}, {kDeskFrameControl, true, 51},
               {kDeskFramePointer, false, 2},  {kDeskFrameKey, true, 3},
               {kDeskFrameScreen, true, 4},    {7, false, 7}};
  for (const auto& c : cases)
    EXPECT_EQ(deskRelayType(c.frameType, c.sharingSide), c.relayType) << c.frameType;
}

TEST(DeskLink, ConnectionTypeFollowsRelayAndTransport) {
  EXPECT_STREQ(deskConnectionType(true, false), "Farlink Service");
  EXPECT_STREQ(deskConnectionType(true, true), "Farlink Service");
  EXPECT_STREQ(deskConnectionType(false, true), "Direct (VPN)");
  EXPECT_STREQ(deskConnectionType(false, false), "Direct (TCP)");
}

}  // namespace
}  // namespace nuvro
