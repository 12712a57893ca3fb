// The desktop view window: its toolbar with the session's controls, full
// screen by a key the host never sees, scroll bars only where the picture
// does not fit, and the connect dialog stepping aside once a view opens
// (the QApplication comes from the environment of main_windows_test.cpp).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/app_state.h"
#include "app/view_control.h"
#include "captured_links.h"
#include "desk/desk_protocol.h"
#include "gui/qt_host.h"
#include "gui/remote_desktops_window.h"
#include "gui/view_dialog_window.h"
#include "gui/view_window.h"
#include "gui_test_util.h"
#include "platform/dialogs.h"

namespace nuvro {
namespace {

using test::CapturedLinks;
using test::press;

void release(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent e(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(w, &e);
}

class DesktopViewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    host.createWindows(app);
    app.view.table.deps.ui = app.view.ui.get();
    app.view.table.deps.dialogs = &dialogs;
    host.sync(app);
  }
  void TearDown() override {
    // The windows go before the sessions they point at.
    for (auto& slot : app.view.table.slots)
      if (slot && slot->viewOpen) app.view.ui->viewClose(*slot);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // A session whose host announced a `w` × `h` screen, as the viewer opens
  // its window on DESK_SCREEN_INFO.
  ViewerSession& open(int w, int h, int slot = 0) {
    auto made = std::make_unique<ViewerSession>();
    ViewerSession& s = *made;
    s.slot = slot;
    s.conn = links.open();
    s.displayName = "ann";
    s.remoteWidth = w;
    s.remoteHeight = h;
    deskViewFramesCreate(s.frames, w, h);
    viewSelectZoom(s.geo, w, h, 1);
    s.viewOpen = s.screenKnown = s.started = true;
    app.view.table.slots[static_cast<std::size_t>(slot)] = std::move(made);
    app.view.ui->viewOpen(s);
    appViewerDesktopsChanged(app, app.view);
    host.sync(app);
    return s;
  }
  static ViewWindow* window(ViewerSession& s) { return static_cast<ViewWindow*>(s.window); }

  ScriptedDialogs dialogs;
  CapturedLinks links;  // outlives the sessions that point at its links
  AppState app;
  QtHost host;
};

TEST_F(DesktopViewWindow, ToolbarCarriesTheSessionControlsAboveThePicture) {
  ViewerSession& s = open(640, 480);
  ViewWindow* w = window(s);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), "ann's Remote Desktop");
  QToolBar* bar = w->toolbar();
  ASSERT_TRUE(bar->isVisible());
  EXPECT_EQ(w->fullScreenButton()->text(), "Full Screen");
  EXPECT_TRUE(w->fullScreenButton()->toolTip().contains("Ctrl+Alt+Enter"));
  EXPECT_EQ(w->disconnectButton()->text(), "Disconnect");
  EXPECT_EQ(w->colourList()->currentText(), "16-Bit Color");
  EXPECT_EQ(w->zoomList()->currentText(), "Actual Size (100%)");
  EXPECT_EQ(w->scrollList()->currentText(), "Edge Scroll");

  // Clicking up there never takes the keys from the host.
  for (QWidget* c : bar->findChildren<QWidget*>()) {
    if (c->isVisible()) {
      EXPECT_EQ(c->focusPolicy(), Qt::NoFocus) << c->metaObject()->className();
    }
  }
  EXPECT_EQ(bar->focusPolicy(), Qt::NoFocus);

  // The picture starts below the toolbar and the window ends with it.
  const int top = bar->geometry().bottom() + 1;
  EXPECT_EQ(w->canvas()->geometry(), QRect(0, top, 640, 480));
  EXPECT_EQ(w->height(), top + 480);
  // Every control in reach: nothing behind the toolbar's overflow arrow.
  EXPECT_GE(w->width(), bar->sizeHint().width());
  EXPECT_EQ(w->minimumWidth(), bar->sizeHint().width());
}

TEST_F(DesktopViewWindow, ToolbarAndRemoteDesktopsActAlikeAndFollowEachOther) {
  ViewerSession& s = open(400, 300);
  ViewWindow* w = window(s);
  RemoteDesktopsWindow* rd = host.window<RemoteDesktopsWindow>();
  ASSERT_NE(rd, nullptr);

  // Toolbar first: the host is told and the Remote Desktops row follows.
  w->colourList()->setCurrentIndex(9);
  w->colourList()->activated(9);
  EXPECT_EQ(s.colourBits, 6);
  EXPECT_EQ(s.grey, 1);
  ASSERT_EQ(links.sent.size(), 1u);
  EXPECT_EQ(links.sent[0].second, (ByteVec{DESK_SET_COLOUR_MODE, 0, 6, 0, 1}));
  host.sync(app);
  EXPECT_EQ(rd->colourList(0)->currentText(), "6-Bit Grey");

  // 24-bit is refused in the toolbar as in the window, and the list goes back.
  w->colourList()->setCurrentIndex(0);
  w->colourList()->activated(0);
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].text, "Currently 24-bit is not implemented.");
  EXPECT_EQ(w->colourList()->currentText(), "6-Bit Grey");
  EXPECT_EQ(links.sent.size(), 1u);

  // Remote Desktops next: the toolbar follows.
  rd->zoomList(0)->setCurrentIndex(1);
  rd->zoomList(0)->activated(1);
  EXPECT_EQ(s.zoom, 2);
  EXPECT_EQ(w->zoomList()->currentText(), "Half Size (50%)");
  ASSERT_EQ(links.sent.size(), 2u);
  EXPECT_EQ(links.sent[1].second, (ByteVec{DESK_SET_SCALE, 2}));
  rd->scrollList(0)->activated(0);
  EXPECT_EQ(s.autoScroll, ViewAutoScroll::Scale);
  EXPECT_EQ(w->scrollList()->currentText(), "Scale Scroll");

  // The empty entry puts the toolbar's list back.
  w->scrollList()->setCurrentIndex(3);
  w->scrollList()->activated(3);
  EXPECT_EQ(w->scrollList()->currentText(), "Scale Scroll");
  EXPECT_EQ(s.autoScroll, ViewAutoScroll::Scale);
}

TEST_F(DesktopViewWindow, DisconnectEndsTheSession) {
  ViewerSession& s = open(400, 300);
  QPointer<ViewWindow> w = window(s);
  Connection* link = s.conn;
  w->disconnectButton()->click();
  EXPECT_TRUE(link->closeRequested);
  EXPECT_TRUE(s.userEnded);
  EXPECT_FALSE(w->isVisible());

  viewerPollAll(app.view.table);
  EXPECT_EQ(app.view.table.slots[0], nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
  host.sync(app);
  EXPECT_FALSE(host.window<RemoteDesktopsWindow>()->disconnectButton(0)->isVisible());
}

TEST_F(DesktopViewWindow, FullScreenKeyTogglesWithoutReachingTheHost) {
  ViewerSession& s = open(640, 480);
  ViewWindow* w = window(s);
  QLineEdit* keys = w->keyField();
  const QSize normal = w->size();
  const auto ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
  const auto toggle = [&](int enterKey) {
    press(keys, Qt::Key_Control, "", Qt::ControlModifier);
    press(keys, Qt::Key_Alt, "", ctrlAlt);
    press(keys, enterKey, "\r", ctrlAlt);
    release(keys, enterKey, ctrlAlt);
    release(keys, Qt::Key_Alt, Qt::ControlModifier);
    release(keys, Qt::Key_Control);
  };

  toggle(Qt::Key_Return);
  EXPECT_TRUE(w->isFullScreen());
  EXPECT_TRUE(s.geo.fullScreen);
  EXPECT_TRUE(w->toolbar()->isHidden());
  EXPECT_TRUE(w->fullScreenButton()->isChecked());
  // The picture fills the screen from the top, in its middle when smaller.
  const QSize screen = w->size();
  EXPECT_EQ(w->canvas()->geometry(),
            QRect((screen.width() - 640) / 2, (screen.height() - 480) / 2, 640, 480));
  EXPECT_FALSE(w->horizontalBar()->isVisible());
  EXPECT_FALSE(w->verticalBar()->isVisible());

  // Held auto-repeat does not flicker between the two.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, ctrlAlt, "\r", true);
  QApplication::sendEvent(keys, &repeat);
  EXPECT_TRUE(w->isFullScreen());

  toggle(Qt::Key_Enter);  // the keypad's Enter does it too
  EXPECT_FALSE(w->isFullScreen());
  EXPECT_FALSE(s.geo.fullScreen);
  EXPECT_FALSE(w->toolbar()->isHidden());
  EXPECT_EQ(w->size(), normal);
  EXPECT_TRUE(links.sent.empty()) << "the shortcut reached the host";

  // Other keys still go, Return with Control alone among them.
  press(keys, Qt::Key_Return, "\r");
  press(keys, Qt::Key_Return, "\r", Qt::ControlModifier);
  ASSERT_EQ(links.sent.size(), 2u);
  EXPECT_EQ(links.sent[0], (std::pair<int, ByteVec>{kDeskFrameKey, {0, 10, 0, 0}}));

  // The toolbar's button enters and leaves as well.
  w->fullScreenButton()->click();
  EXPECT_TRUE(w->isFullScreen());
  w->fullScreenButton()->click();
  EXPECT_FALSE(w->isFullScreen());
  EXPECT_EQ(links.sent.size(), 2u);
}

TEST_F(DesktopViewWindow, EnteringFullScreenSaysHowToLeaveAndTheNoteFades) {
  ViewerSession& s = open(640, 480);
  ViewWindow* w = window(s);
  QLabel* hint = w->fullScreenHint();
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(hint->isHidden()) << "nothing to say in a normal window";

  w->fullScreenButton()->click();
  ASSERT_TRUE(w->isFullScreen());
  EXPECT_TRUE(hint->isVisible());
  EXPECT_EQ(hint->text(), "Press Ctrl+Alt+Enter to leave full screen");
  EXPECT_TRUE(hint->testAttribute(Qt::WA_TransparentForMouseEvents));
  // Over the picture, in the middle of the screen's width, whole.
  const QRect at = hint->geometry();
  EXPECT_LE(std::abs(at.center().x() - w->width() / 2), 1);
  EXPECT_TRUE(w->rect().contains(at));
  EXPECT_EQ(w->childAt(at.center()), w->canvas()) << "the picture under it still gets the mouse";

  // It goes by itself after a few seconds.
  QElapsedTimer waited;
  waited.start();
  while (hint->isVisible() && waited.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(hint->isHidden());
  EXPECT_GE(waited.elapsed(), kViewFullScreenHintShownMs - 100);

  // Leaving while it shows takes it away at once; every entry shows it anew.
  w->fullScreenButton()->click();
  EXPECT_TRUE(hint->isHidden());
  w->fullScreenButton()->click();
  EXPECT_TRUE(hint->isVisible());
  w->fullScreenButton()->click();
  EXPECT_FALSE(w->isFullScreen());
  EXPECT_TRUE(hint->isHidden());
  EXPECT_TRUE(links.sent.empty());
}

TEST_F(DesktopViewWindow, ScrollBarsShowOnlyWhileThePictureDoesNotFit) {
  ViewerSession& s = open(720, 500);
  ViewWindow* w = window(s);
  const int top = w->toolbar()->height();
  EXPECT_FALSE(w->horizontalBar()->isVisible());
  EXPECT_FALSE(w->verticalBar()->isVisible());

  // Narrower than the picture: only the horizontal bar, below the picture.
  w->resize(620, top + 500 + 16);
  EXPECT_TRUE(w->horizontalBar()->isVisible());
  EXPECT_FALSE(w->verticalBar()->isVisible());
  EXPECT_EQ(w->horizontalBar()->maximum(), 100);
  EXPECT_EQ(w->canvas()->geometry(), QRect(0, top, 620, 500));

  // Smaller both ways: both bars, each taking its strip from the picture.
  w->resize(620, top + 350);
  EXPECT_TRUE(w->horizontalBar()->isVisible());
  EXPECT_TRUE(w->verticalBar()->isVisible());
  EXPECT_EQ(w->canvas()->geometry(), QRect(0, top, 604, 334));
  EXPECT_EQ(w->verticalBar()->maximum(), 500 - 334);

  // Zoom 2X makes it fit again: the bars go and the window shrinks to it
  // (never narrower than its toolbar: the picture then sits in the middle).
  w->zoomList()->activated(1);
  EXPECT_FALSE(w->horizontalBar()->isVisible());
  EXPECT_FALSE(w->verticalBar()->isVisible());
  const int width = std::max(360, w->minimumWidth());
  EXPECT_EQ(w->size(), QSize(width, top + 250));
  EXPECT_EQ(w->canvas()->geometry(), QRect((width - 360) / 2, top, 360, 250));

  // Back to 1X: the window is as the user left it there, bars and all.
  w->zoomList()->activated(0);
  EXPECT_EQ(w->size(), QSize(620, top + 350));
  EXPECT_TRUE(w->horizontalBar()->isVisible());
  EXPECT_TRUE(w->verticalBar()->isVisible());
  EXPECT_EQ(w->canvas()->geometry(), QRect(0, top, 604, 334));
}

TEST_F(DesktopViewWindow, ZoomIsLabelledByWhatItShowsAndEachZoomGetsItsWindowSizeBack) {
  ViewerSession& s = open(640, 480);
  ViewWindow* w = window(s);
  const int top = w->toolbar()->height();
  QComboBox* zoom = w->zoomList();
  ASSERT_EQ(zoom->count(), 3) << "no empty entry up here";
  EXPECT_EQ(zoom->itemText(0), "Actual Size (100%)");
  EXPECT_EQ(zoom->itemText(1), "Half Size (50%)");
  EXPECT_EQ(zoom->itemText(2), "Quarter Size (25%)");
  // The Remote Desktops window keeps its own words and says the same on hover.
  QComboBox* row = host.window<RemoteDesktopsWindow>()->zoomList(0);
  EXPECT_EQ(row->itemText(1), "Zoom 2X");
  EXPECT_EQ(row->itemData(1, Qt::ToolTipRole).toString(), "Half Size (50%)");

  const QSize first = w->size();
  ASSERT_EQ(first, QSize(640, top + 480));
  struct Step {
    int position, zoom;
    QSize size;
  };
  const Step steps[] = {
      {1, 2, {320, top + 240}},  // half the picture, and the window with it
      {2, 4, {160, top + 120}},
      {1, 2, {320, top + 240}},
      {0, 1, first},  // back where it started
      {2, 4, {160, top + 120}},
      {0, 1, first},  // straight back from a quarter
  };
  for (const Step& st : steps) {
    zoom->setCurrentIndex(st.position);
    zoom->activated(st.position);
    EXPECT_EQ(s.zoom, st.zoom);
    EXPECT_EQ(zoom->currentText(), QString(kViewToolbarZoomItems[st.position]));
    // As wide as the toolbar at least, the picture in the middle.
    const QSize size(std::max(st.size.width(), w->minimumWidth()), st.size.height());
    EXPECT_EQ(w->size(), size) << "at zoom " << st.zoom;
    const int shown = 640 / st.zoom;
    EXPECT_EQ(w->canvas()->geometry(),
              QRect((size.width() - shown) / 2, top, shown, 480 / st.zoom));
    EXPECT_FALSE(w->horizontalBar()->isVisible());
    EXPECT_FALSE(w->verticalBar()->isVisible());
  }
}

TEST_F(DesktopViewWindow, ConnectDialogStepsAsideOnceTheViewOpens) {
  viewDialogOpen(app, app.view);
  host.sync(app);
  ViewDialogWindow* dialog = host.window<ViewDialogWindow>();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->isVisible());
  open(400, 300);
  EXPECT_FALSE(app.view.windows.viewDialog.win.visible);
  EXPECT_FALSE(dialog->isVisible());

  // Opened again, it is there as before; a second view hides it again.
  viewDialogOpen(app, app.view);
  host.sync(app);
  EXPECT_TRUE(dialog->isVisible());
  open(400, 300, 1);
  EXPECT_FALSE(dialog->isVisible());
}

}  // namespace
}  // namespace nuvro
