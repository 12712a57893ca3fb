// What both ends of a desktop link agree on: the options request and its
// upgrades, the relay types of the control lane, the connection-type texts.
#include "desk/link.h"

#include <gtest/gtest.h>

#include "base/prefs.h"
#include "desk/desk_protocol.h"

namespace nuvro {
namespace {

TEST(DeskLink, OptionsRequestCarriesTheFourOptionsAndTheStepByte) {
  // After DESK_OPTIONS come four option bytes and the step byte 1; with no prefs every option is
  // on.
  EXPECT_EQ(deskOptionsRequest(nullptr), (ByteVec{DESK_OPTIONS, 1, 1, 1, 1, 1}));
  PrefsStore prefs;
  EXPECT_EQ(deskOptionsRequest(&prefs), (ByteVec{DESK_OPTIONS, 1, 1, 1, 1, 1})) << "absent: on";
  // These two prefs switch off the second and third option bytes, as the next expectation shows:
  // 1, 0, 0, 1 and then the step byte.
  prefsSetInt(prefs, "verifypacketsin", 0);
  prefsSetInt(prefs, "useencryptionout", 0);
  EXPECT_EQ(deskOptionsRequest(&prefs), (ByteVec{DESK_OPTIONS, 1, 0, 0, 1, 1}));
}

TEST(DeskLink, UpgradesTravelAfterTheStepByteOnlyWhenOffered) {
  // An offered upgrade set adds one byte after the step byte.
  EXPECT_EQ(deskOptionsRequest(nullptr, kDeskUpgradeScreenStream),
            (ByteVec{DESK_OPTIONS, 1, 1, 1, 1, 1, kDeskUpgradeScreenStream}));
  PrefsStore prefs;
  // The built set is offered when the pref is absent or there are no prefs, and nothing is offered
  // when deskupgrades is 0.
  EXPECT_EQ(deskUpgradesOffered(&prefs), kDeskUpgradesBuilt) << "absent: offered";
  EXPECT_EQ(deskUpgradesOffered(nullptr), kDeskUpgradesBuilt);
  prefsSetInt(prefs, "deskupgrades", 0);
  EXPECT_EQ(deskUpgradesOffered(&prefs), 0);
  // Switched off, the request is byte for byte the plain one.
  EXPECT_EQ(deskOptionsRequest(&prefs, deskUpgradesOffered(&prefs)),
            (ByteVec{DESK_OPTIONS, 1, 1, 1, 1, 1}));
  // With the second argument true the offer is exactly screen stream and compact.
  EXPECT_EQ(deskUpgradesOffered(nullptr, true), kDeskUpgradeScreenStream | kDeskUpgradeCompact)
      << "a relayed link is not sealed";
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
  // A relayed link gives the service text whatever the second flag is; a direct link gives VPN or
  // TCP depending on it.
  EXPECT_STREQ(deskConnectionType(true, false), "Farlink Service");
  EXPECT_STREQ(deskConnectionType(true, true), "Farlink Service");
  EXPECT_STREQ(deskConnectionType(false, true), "Direct (VPN)");
  EXPECT_STREQ(deskConnectionType(false, false), "Direct (TCP)");
}

}  // namespace
}  // namespace nuvro
