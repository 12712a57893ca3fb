// Pointer and key forwarding and automatic scrolling, with every frame the
// session sends captured from a relayed link.
#include "view/input.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "desk/desk_protocol.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "transport/cm.h"
#include "view/viewer.h"

namespace nuvro {
namespace {

struct SentFrame {
  int type;
  ByteVec bytes;
};

class RecordingUi : public ViewerUi {
 public:
  bool active = true;
  int redraws = 0;
  void viewRedrawAll(ViewerSession&) override { ++redraws; }
  bool viewActive(const ViewerSession&) override { return active; }
};

class ViewInput : public ::testing::Test {
 protected:
  void SetUp() override {
    cm.owner = this;
    cm.relaySend = &record;
    auto record = std::make_unique<Connection>();
    link = record.get();
    link->relayed = true;
    link->manager = &cm;
    link->connected = link->bound = true;
    cm.relayedConnections.push_back(std::move(record));
    t.deps.clock = &clock;
    t.deps.ui = &ui;
    s.conn = link;
    // A 800 x 600 picture in a 400 x 300 drawing area.
    s.geo.clientWidth = 432;
    s.geo.clientHeight = 332;
    s.geo.displayedWidth = 800;
    s.geo.displayedHeight = 600;
  }

  static int record(Connection& c, int type, const std::uint8_t* p, std::size_t n) {
    auto* self = static_cast<ViewInput*>(c.manager->owner);
    if (self->refuse) return -1;
    self->sent.push_back({type, ByteVec(p, p + n)});
    return 0;
  }

  std::vector<DeskPointer> pointers() const {
    std::vector<DeskPointer> out;
    for (const SentFrame& f : sent) {
      if (f.type != kDeskFramePointer) continue;
      DeskPointer p;
      EXPECT_TRUE(deskPointerParse(f.bytes, p));
      out.push_back(p);
    }
    return out;
  }

  // The one key frame sent since the last call (none: character 0xFFFF).
  DeskKey takeKey() {
    DeskKey k{0xFFFF, 0, 0, false};
    EXPECT_LE(sent.size(), 1u);
    if (sent.empty()) return k;
    EXPECT_EQ(sent[0].type, kDeskFrameKey);
    EXPECT_TRUE(deskKeyParse(sent[0].bytes, k));
    sent.clear();
    return k;
  }

  RecordingAlertSink alerts;
  ManualClock clock{5000};
  ConnectionManager cm{alerts, clock};
  Connection* link = nullptr;
  std::vector<SentFrame> sent;
  bool refuse = false;  // the link takes nothing
  RecordingUi ui;
  ViewerTable t;
  ViewerSession s;
};

TEST_F(ViewInput, PointerIsSentInHostPixelsThroughScrollAndZoom) {
  const struct {
    int zoom, scrollX, scrollY, x, y;
    int hostX, hostY;
  } cases[] = {
      {2, -100, 0, 10, 7, 220, 14},
      {1, 0, 0, 10, 7, 10, 7},
      {4, -3, -20, 0, 5, 12, 100},
      // Far outside a zoomed window the coordinate stops at the int16 limit.
      {4, 0, 0, 9000, -9000, 32767, -32768},
  };
  for (const auto& k : cases) {
    sent.clear();
    s.mouseEverSent = false;
    s.unackedMouse = 0;
    s.zoom = k.zoom;
    s.geo.scrollX = k.scrollX;
    s.geo.scrollY = k.scrollY;
    viewMouseDown(t, s, kDeskButtonLeft, k.x, k.y);
    ASSERT_EQ(sent.size(), 1u) << k.zoom;
    EXPECT_EQ(sent[0].bytes.size(), 8u);
    const DeskPointer p = pointers().at(0);
    EXPECT_EQ(p.kind, 0);
    EXPECT_EQ(p.x, k.hostX);
    EXPECT_EQ(p.y, k.hostY);
    EXPECT_EQ(p.buttons, kDeskButtonLeft);
  }
}

TEST_F(ViewInput, MovementWaitsForTheHostsAnswerButButtonChangesDoNot) {
  s.autoScroll = ViewAutoScroll::None;
  viewMouseMove(t, s, 100, 100);
  viewMouseMove(t, s, 101, 100);  // unanswered: dropped
  EXPECT_EQ(pointers().size(), 1u);
  EXPECT_EQ(s.unackedMouse, 1);

  viewMouseDown(t, s, kDeskButtonRight, 102, 100);  // goes out at once
  viewMouseDrag(t, s, 103, 100);
  ASSERT_EQ(pointers().size(), 2u);
  EXPECT_EQ(pointers()[1].buttons, kDeskButtonRight);
  EXPECT_EQ(s.unackedMouse, 2);

  viewInputAcked(s);
  viewMouseDrag(t, s, 104, 100);  // one still unanswered
  EXPECT_EQ(pointers().size(), 2u);
  viewInputAcked(s);
  viewMouseDrag(t, s, 105, 100);
  ASSERT_EQ(pointers().size(), 3u);
  EXPECT_EQ(pointers()[2].x, 105);
  EXPECT_EQ(pointers()[2].buttons, kDeskButtonRight);

  // No answer: after 2,000 ms without a send the count is forgotten.
  clock.advance(2000);
  viewMouseDrag(t, s, 106, 100);
  EXPECT_EQ(pointers().size(), 3u);
  clock.advance(1);
  viewMouseDrag(t, s, 107, 100);
  EXPECT_EQ(pointers().size(), 4u);

  viewMouseUp(t, s, 107, 100);  // buttons changed: sent though unanswered
  ASSERT_EQ(pointers().size(), 5u);
  EXPECT_EQ(pointers()[4].buttons, 0);
  EXPECT_EQ(s.currentButtons, 0);

  // The same position and buttons again is never resent.
  s.unackedMouse = 0;
  viewMouseMove(t, s, 107, 100);
  EXPECT_EQ(pointers().size(), 5u);
}

TEST_F(ViewInput, NothingGoesOutWithoutALinkOrWhileTheWindowIsInactive) {
  ui.active = false;
  viewMouseMove(t, s, 5, 150);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(s.geo.scrollX, 0);
  // A click the link refused is not waited for, and goes out when repeated.
  refuse = true;
  viewMouseDown(t, s, kDeskButtonLeft, 5, 5);
  EXPECT_EQ(s.unackedMouse, 0);
  refuse = false;
  viewMouseDown(t, s, kDeskButtonLeft, 5, 5);  // clicks count while inactive
  EXPECT_EQ(pointers().size(), 1u);

  s.conn = nullptr;
  sent.clear();
  viewMouseUp(t, s, 9, 9);
  EXPECT_FALSE(viewKeyCharacter(t, s, 'a', 0));
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(s.currentButtons, 0);

  viewInputAcked(s);
  viewInputAcked(s);
  EXPECT_EQ(s.unackedMouse, 0);
}

TEST_F(ViewInput, EdgeScrollMovesByTheDepthIntoTheZone) {
  // Area 400 x 300, picture 800 x 600: offsets run from -400 / -300 to 0.
  const struct {
    int x, y, scrollX, scrollY;
    int wantX, wantY;
  } cases[] = {
      {5, 150, -50, 0, -25, 0},          // 25 px into the left zone
      {5, 150, 0, 0, 0, 0},              // already at the left edge
      {395, 150, 0, 0, -25, 0},          // right zone
      {395, 150, -400, 0, -400, 0},      // right edge already shown
      {-100, 150, -50, 0, 0, 0},         // outside the area: a bigger step, clamped
      {200, 290, -10, -100, -10, -120},  // bottom zone only
      {0, 0, -10, -10, 0, 0},            // both axes, clamped at the origin
      {200, 150, -50, -50, -50, -50},    // the middle does nothing
  };
  for (const auto& k : cases) {
    s.geo.scrollX = k.scrollX;
    s.geo.scrollY = k.scrollY;
    const int before = ui.redraws;
    const bool moved = viewAutoScroll(t, s, k.x, k.y);
    EXPECT_EQ(s.geo.scrollX, k.wantX) << k.x << "," << k.y;
    EXPECT_EQ(s.geo.scrollY, k.wantY) << k.x << "," << k.y;
    const bool changed = k.wantX != k.scrollX || k.wantY != k.scrollY;
    EXPECT_EQ(moved, changed);
    EXPECT_EQ(ui.redraws - before, changed ? 1 : 0);
  }
}

TEST_F(ViewInput, ScaleScrollPlacesThePictureInProportionToThePointer) {
  s.autoScroll = ViewAutoScroll::Scale;
  viewMouseMove(t, s, 400, 300);  // right and bottom edge of the area
  EXPECT_EQ(s.geo.scrollX, -400);
  EXPECT_EQ(s.geo.scrollY, -300);
  EXPECT_EQ(ui.redraws, 1);
  viewMouseDrag(t, s, 100, 150);
  EXPECT_EQ(s.geo.scrollX, -100);
  EXPECT_EQ(s.geo.scrollY, -150);
  viewMouseDrag(t, s, 100, 150);
  viewMouseMove(t, s, 401, 10);  // outside the area
  EXPECT_EQ(s.geo.scrollX, -100);
  EXPECT_EQ(ui.redraws, 2);

  // A picture no larger than the area stays where it is.
  s.geo.displayedWidth = 300;
  s.geo.displayedHeight = 200;
  s.geo.scrollX = s.geo.scrollY = 0;
  EXPECT_FALSE(viewAutoScroll(t, s, 400, 300));
  EXPECT_EQ(s.geo.scrollX, 0);

  s.autoScroll = ViewAutoScroll::None;
  s.geo.displayedWidth = 800;
  EXPECT_FALSE(viewAutoScroll(t, s, 0, 0));
  viewMouseUp(t, s, 1, 1);  // releasing never scrolls
  EXPECT_EQ(s.geo.scrollX, 0);
}

TEST_F(ViewInput, KeysGoOutAsCharactersOrSpecialCodes) {
  ASSERT_TRUE(viewKeyCharacter(t, s, 'a', 0));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, (ByteVec{0, 'a', 0, 0}));
  sent.clear();
  viewKeyCharacter(t, s, 13, 0);
  EXPECT_EQ(takeKey().character, 10);

  const struct {
    int vk, code;
  } table[] = {{37, 8592},
               {38, 8593},
               {39, 8594},
               {40, 8595},
               {112, 10092},
               {121, 10101},
               {33, 8670},
               {34, 8671},
               {35, 8600},
               {36, 8632},
               {45, 8257},
               {46, 8998},
               // F11 and F12 have no code of their own: their virtual keys.
               {122, 122},
               {123, 123}};
  for (const auto& k : table) {
    ASSERT_TRUE(viewKeySpecial(t, s, k.vk, 0)) << k.vk;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes.size(), 6u);
    const DeskKey key = takeKey();
    EXPECT_EQ(key.character, 0);
    EXPECT_EQ(key.keyCode, k.code) << k.vk;
    EXPECT_EQ(key.modifiers, 0);
  }
  for (int vk : {9, 32, 41, 44, 47, 111, 124, 0}) EXPECT_FALSE(viewKeySpecial(t, s, vk, 0)) << vk;
  EXPECT_TRUE(sent.empty());
}

TEST_F(ViewInput, ControlAndAltReachTheHostAndAreLetGoOnRelease) {
  // Pressing Control alone sends nothing; it travels with the next key.
  EXPECT_FALSE(viewKeyModifiers(t, s, kDeskModControl));
  EXPECT_TRUE(sent.empty());

  viewKeyCharacter(t, s, 'c', kDeskModControl);
  DeskKey k = takeKey();
  EXPECT_EQ(k.character, 'c');
  EXPECT_TRUE(k.hasModifiers);
  EXPECT_EQ(k.modifiers, kDeskModControl);
  EXPECT_EQ(s.heldModifiers, kDeskModControl);

  // Shift is carried by the character itself, never as a bit.
  viewKeySpecial(t, s, 46, kDeskModControl | kDeskModAlt | kDeskModShift);
  k = takeKey();
  EXPECT_EQ(k.keyCode, 8998);
  EXPECT_EQ(k.modifiers, kDeskModControl | kDeskModAlt);

  // Letting go of Control: a key-code-0 frame with what is still held.
  EXPECT_TRUE(viewKeyModifiers(t, s, kDeskModAlt));
  k = takeKey();
  EXPECT_EQ(k.character, 0);
  EXPECT_EQ(k.keyCode, 0);
  EXPECT_EQ(k.modifiers, kDeskModAlt);
  EXPECT_TRUE(viewKeyModifiers(t, s, 0));
  k = takeKey();
  EXPECT_EQ(k.keyCode, 0);
  EXPECT_EQ(k.modifiers, 0);
  EXPECT_EQ(s.heldModifiers, 0);
  EXPECT_FALSE(viewKeyModifiers(t, s, 0));  // nothing held: nothing to clear

  // A plain key afterwards is the unmodified frame.
  viewKeyCharacter(t, s, 'x', 0);
  EXPECT_EQ(sent.at(0).bytes, (ByteVec{0, 'x', 0, 0}));
  sent.clear();

  // A release that never arrived is undone by the next plain key's 0 bits.
  viewKeyCharacter(t, s, 'v', kDeskModControl);
  takeKey();
  viewKeyCharacter(t, s, 'y', 0);
  EXPECT_EQ(takeKey().modifiers, 0);
  EXPECT_EQ(s.heldModifiers, 0);
}

}  // namespace
}  // namespace nuvro
