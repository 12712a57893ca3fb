// The Qt side of the desktop viewer: one window per remote desktop, showing
// the session's picture at its zoom with the host's pointer on top, a
// toolbar with the session's controls above it, scroll bars only where the
// picture is larger than the window, and the mouse and keys handed to the
// viewer's input logic.
#pragma once

#include <QImage>
#include <QWidget>

#include "view/geometry.h"
#include "view/viewer.h"

class QComboBox;
class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPropertyAnimation;
class QScrollBar;
class QToolBar;
class QTimer;
class QToolButton;

namespace nuvro {

struct AppCore;
struct ViewSubsystem;
class ViewCanvas;

class ViewWindow : public QWidget {
 public:
  ViewWindow(AppCore& app, ViewSubsystem& view, ViewerSession& s);
  ~ViewWindow() override;

  ViewerSession& session() { return s_; }
  ViewCanvas* canvas() const { return canvas_; }
  QScrollBar* horizontalBar() const { return hbar_; }
  QScrollBar* verticalBar() const { return vbar_; }
  QLineEdit* keyField() const { return keyField_; }
  QToolBar* toolbar() const { return toolbar_; }
  QComboBox* colourList() const { return colour_; }
  QComboBox* zoomList() const { return zoom_; }
  QComboBox* scrollList() const { return scroll_; }
  QToolButton* fullScreenButton() const { return fullScreen_; }
  QToolButton* disconnectButton() const { return disconnect_; }
  // The note on entering full screen that says how to leave it.
  QLabel* fullScreenHint() const { return hint_; }

  // Full screen: the picture fills the screen and the toolbar hides; it
  // shows over the picture while the pointer is at the top edge.
  void setFullScreenView(bool on);
  // The toolbar shows the session's colour mode, zoom and auto scroll.
  void syncToolbar();

  // Lays the window out for its client size and, with mayShrink, shrinks
  // it to the picture.
  void relayout(bool mayShrink = true);
  // The picture changed size. At a new zoom the window takes back the size
  // it had when it last showed that zoom, or else the picture's size where
  // the screen has room; otherwise a window smaller than the picture grows
  // to show it whole. Then it lays out again.
  void fitToPicture();
  // Sets the bars to the session's offsets, e.g. after automatic scrolling.
  void syncBars();
  void drawRect(const DeskRect& r);
  void drawPointer();
  void redrawAll();
  void detach() { detached_ = true; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void changeEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  friend class ViewCanvas;
  void buildToolbar();
  void scrolled(bool horizontal, int p);
  void key(QKeyEvent* e, bool press);
  // The pointer is at height y of the window: in full screen, the toolbar
  // shows at the top edge and hides again below it.
  void pointerAt(int y);
  void buildHint();
  void showHint();
  void hideHint();
  void placeHint();

  AppCore& app_;
  ViewSubsystem& view_;
  ViewerSession& s_;
  ViewCanvas* canvas_;
  QScrollBar* hbar_;
  QScrollBar* vbar_;
  QLineEdit* keyField_;
  QToolBar* toolbar_ = nullptr;
  QComboBox* colour_ = nullptr;
  QComboBox* zoom_ = nullptr;
  QComboBox* scroll_ = nullptr;
  QToolButton* fullScreen_ = nullptr;
  QToolButton* disconnect_ = nullptr;
  QLabel* hint_ = nullptr;
  QGraphicsOpacityEffect* hintOpacity_ = nullptr;
  QTimer* hintTimer_ = nullptr;
  QPropertyAnimation* hintFade_ = nullptr;
  int toolbarHeight_ = 0;
  int shownZoom_ = 1;  // the zoom the window was last fitted to
  bool laying_ = false;
  bool settingBars_ = false;
  bool detached_ = false;  // the session is gone; nothing more goes to it
};

// The drawing control: paints the displayed picture and the pointer, and
// turns mouse events into the viewer's mouse calls.
class ViewCanvas : public QWidget {
 public:
  ViewCanvas(ViewWindow& owner, ViewSubsystem& view, ViewerSession& s);

  // The window-space rectangle the pointer covers when drawn at (x, y)
  // (full-resolution host pixels).
  QRect pointerRect(int x, int y) const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  ViewWindow& owner_;
  ViewSubsystem& view_;
  ViewerSession& s_;
};

// Creates and frees view windows as the viewer asks; installed as the
// viewer's ViewerUi by the Qt host.
class QtViewerUi : public ViewerUi {
 public:
  QtViewerUi(AppCore& app, ViewSubsystem& view) : app_(app), view_(view) {}
  ~QtViewerUi() override;

  void viewOpen(ViewerSession& s) override;
  void viewDraw(ViewerSession& s, const DeskRect& r) override;
  void viewRedrawAll(ViewerSession& s) override;
  void viewPointer(ViewerSession& s) override;
  void viewClose(ViewerSession& s) override;
  bool viewActive(const ViewerSession& s) override;
  void viewRelayout(ViewerSession& s) override;
  void viewControlsChanged(ViewerSession& s) override;
  void desktopsChanged() override;
  void loginRejected() override;
  void connectFailed(ViewerSession& s) override;

 private:
  AppCore& app_;
  ViewSubsystem& view_;
  ViewCascade cascade_;
};

// The pointer bitmaps: 10 × 16, a mask that keeps the picture where set
// and an image that paints black or white where the mask is clear.
const QImage& viewPointerImage();

}  // namespace nuvro
