// The "Remote Desktops" rows and what their lists and buttons do, with the
// control messages captured from relayed and direct links.
#include "view/remote_desktops.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "desk/desk_protocol.h"
#include "desk/link.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "transport/cm.h"
#include "view/viewer.h"

namespace nuvro {
namespace {

struct SentControl {
  Connection* link;
  ByteVec bytes;
};

class RecordingUi : public ViewerUi {
 public:
  std::vector<int> relayouts;  // zoom at the time
  int redraws = 0;
  void viewRelayout(ViewerSession& s) override { relayouts.push_back(s.zoom); }
  void viewRedrawAll(ViewerSession&) override { ++redraws; }
};

class RemoteDesktops : public ::testing::Test {
 protected:
  void SetUp() override {
    cm.owner = this;
    cm.relaySend = &record;
    t.deps.dialogs = &dialogs;
    t.deps.ui = &ui;
  }

  static int record(Connection& c, int type, const std::uint8_t* p, std::size_t n) {
    EXPECT_EQ(deskRelayType(type, c.sessionLink != nullptr), 50);  // a viewer's control lane
    static_cast<RemoteDesktops*>(c.manager->owner)->sent.push_back({&c, ByteVec(p, p + n)});
    return 0;
  }

  // A session in `slot` with an open link. The link's frames are captured
  // whatever its transport says.
  ViewerSession& addSession(int slot, const std::string& name, CmTransport transport,
                            bool relayed) {
    auto record = std::make_unique<Connection>();
    Connection* c = record.get();
    c->relayed = true;
    c->manager = &cm;
    c->connected = c->bound = true;
    c->transport = transport;
    cm.relayedConnections.push_back(std::move(record));
    links.push_back({c, relayed});

    auto s = std::make_unique<ViewerSession>();
    s->slot = slot;
    s->conn = c;
    s->displayName = name;
    s->remoteWidth = 1024;
    s->remoteHeight = 768;
    s->viewOpen = true;
    viewSelectZoom(s->geo, 1024, 768, 1);
    t.slots[static_cast<std::size_t>(slot)] = std::move(s);
    return *t.slots[static_cast<std::size_t>(slot)];
  }

  // Every link is a relayed record so its frames are captured; the rows read
  // the transport the test asked for.
  void refresh() {
    for (auto& [c, relayed] : links) c->relayed = relayed;
    remoteDesktopsRefresh(w, t);
    for (auto& link : links) link.first->relayed = true;
  }

  RecordingAlertSink alerts;
  ManualClock clock;
  ConnectionManager cm{alerts, clock};
  ScriptedDialogs dialogs;
  RecordingUi ui;
  ViewerTable t;
  RemoteDesktopsState w;
  std::vector<SentControl> sent;
  std::vector<std::pair<Connection*, bool>> links;
};

TEST_F(RemoteDesktops, ColourPositionsMapBothWays) {
  const struct {
    int position, bits, grey;
  } modes[] = {{1, 16, 0}, {2, 8, 0}, {3, 6, 0},  {4, 3, 0}, {7, 16, 1},
               {8, 8, 1},  {9, 6, 1}, {10, 3, 1}, {12, 1, 1}};
  for (const auto& m : modes) {
    int bits = 0, grey = 0;
    ASSERT_TRUE(remoteColourMode(m.position, bits, grey)) << m.position;
    EXPECT_EQ(bits, m.bits);
    EXPECT_EQ(grey, m.grey);
    EXPECT_EQ(remoteColourPosition(m.bits, m.grey), m.position);
  }
  int bits = 0, grey = 0;
  for (int p : {0, 5, 6, 11, 13, -1}) EXPECT_FALSE(remoteColourMode(p, bits, grey)) << p;
  EXPECT_EQ(remoteColourPosition(24, 0), 0);
  EXPECT_EQ(remoteColourPosition(24, 1), 6);
  EXPECT_EQ(remoteColourPosition(1, 0), 12);
  EXPECT_EQ(remoteColourPosition(5, 0), -1);
}

TEST_F(RemoteDesktops, RowsAreCompactedAndEachActsOnItsOwnSession) {
  ViewerSession& a = addSession(2, "ann", CmTransport::Udt, false);
  ViewerSession& b = addSession(5, "bob", CmTransport::Tcp, true);
  b.colourBits = 1;
  b.grey = 1;
  b.zoom = 4;
  b.autoScroll = ViewAutoScroll::None;
  t.slots[7] = std::make_unique<ViewerSession>();  // no link: not listed
  t.slots[7]->slot = 7;
  refresh();

  EXPECT_EQ(w.rows[0].user, "ann");
  EXPECT_EQ(w.rows[0].type, "Direct (VPN)");
  EXPECT_EQ(w.rows[0].slot, 2);
  EXPECT_EQ(w.rows[0].colour, 1);
  EXPECT_EQ(w.rows[0].zoom, 0);
  EXPECT_EQ(w.rows[0].autoScroll, 1);
  EXPECT_EQ(w.rows[1].user, "bob");
  EXPECT_EQ(w.rows[1].type, "Farlink Service");
  EXPECT_EQ(w.rows[1].slot, 5);
  EXPECT_EQ(kRemoteColourItems[static_cast<std::size_t>(w.rows[1].colour)],
            std::string("1-Bit B&W"));
  EXPECT_EQ(w.rows[1].zoom, 2);
  EXPECT_EQ(w.rows[1].autoScroll, 2);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(w.rows[i].listsShown && w.rows[i].buttonShown);
  for (std::size_t i = 2; i < kRemoteDesktopsRows; ++i) {
    EXPECT_EQ(w.rows[i].user, "") << i;
    EXPECT_EQ(w.rows[i].slot, -1) << i;
    EXPECT_FALSE(w.rows[i].listsShown || w.rows[i].buttonShown) << i;
  }

  // Row 1's lists change bob's session only, and tell bob's host.
  remoteDesktopsColourChosen(w, t, 1, 8);
  remoteDesktopsZoomChosen(w, t, 1, 1);
  remoteDesktopsAutoScrollChosen(w, t, 1, 0);
  EXPECT_EQ(b.colourBits, 8);
  EXPECT_EQ(b.grey, 1);
  EXPECT_EQ(b.zoom, 2);
  EXPECT_EQ(b.geo.displayedWidth, 512);
  EXPECT_EQ(b.autoScroll, ViewAutoScroll::Scale);
  EXPECT_EQ(ui.relayouts, (std::vector<int>{2}));
  EXPECT_EQ(ui.redraws, 1);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].link, b.conn);
  EXPECT_EQ(sent[0].bytes, (ByteVec{DESK_SET_COLOUR_MODE, 0, 8, 0, 1}));
  EXPECT_EQ(sent[1].link, b.conn);
  EXPECT_EQ(sent[1].bytes, (ByteVec{DESK_SET_SCALE, 2}));
  EXPECT_EQ(a.colourBits, 16);
  EXPECT_EQ(a.zoom, 1);
  EXPECT_EQ(a.autoScroll, ViewAutoScroll::Edge);

  // Lists of an empty row do nothing.
  sent.clear();
  remoteDesktopsColourChosen(w, t, 4, 2);
  remoteDesktopsZoomChosen(w, t, 4, 2);
  EXPECT_EQ(remoteDesktopsDisconnect(w, t, 4), -1);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(remoteDesktopsDisconnect(w, t, 1), 5);
  EXPECT_TRUE(b.conn->closeRequested);
  EXPECT_FALSE(a.conn->closeRequested);
}

TEST_F(RemoteDesktops, RefusedChoicesPutTheListBack) {
  ViewerSession& s = addSession(0, "ann", CmTransport::Tcp, false);
  refresh();
  EXPECT_EQ(w.rows[0].type, "Direct (TCP)");

  for (int p : {0, 6}) {
    w.rows[0].colour = p;  // as the list shows the user's choice
    remoteDesktopsColourChosen(w, t, 0, p);
    EXPECT_EQ(w.rows[0].colour, 1) << p;
  }
  EXPECT_EQ(dialogs.messages(), (std::vector<std::string>{"Currently 24-bit is not implemented.",
                                                          "Currently 24-bit is not implemented."}));
  remoteDesktopsColourChosen(w, t, 0, 11);  // "-"
  EXPECT_EQ(w.rows[0].colour, 1);
  remoteDesktopsColourChosen(w, t, 0, 1);  // the mode it has: nothing to tell
  remoteDesktopsZoomChosen(w, t, 0, 3);    // empty entry
  EXPECT_EQ(w.rows[0].zoom, 0);
  remoteDesktopsZoomChosen(w, t, 0, 0);  // the zoom it has
  remoteDesktopsAutoScrollChosen(w, t, 0, 3);
  EXPECT_EQ(w.rows[0].autoScroll, 1);
  EXPECT_EQ(s.colourBits, 16);
  EXPECT_EQ(s.zoom, 1);
  EXPECT_EQ(s.autoScroll, ViewAutoScroll::Edge);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(ui.relayouts.empty());

  // Without a view window the zoom and scroll lists do nothing; without a
  // link the colour mode is kept for later but nothing is sent.
  s.viewOpen = false;
  remoteDesktopsZoomChosen(w, t, 0, 2);
  remoteDesktopsAutoScrollChosen(w, t, 0, 0);
  EXPECT_EQ(s.zoom, 1);
  EXPECT_EQ(s.autoScroll, ViewAutoScroll::Edge);
  s.conn = nullptr;
  remoteDesktopsColourChosen(w, t, 0, 4);
  EXPECT_EQ(s.colourBits, 3);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
}  // namespace nuvro
