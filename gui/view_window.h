// The Qt side of the desktop viewer: one window per remote desktop, showing
// the session's picture at its zoom with the host's pointer on top, scroll
// bars when the picture is larger than the window, and the mouse and keys
// handed to the viewer's input logic.
#pragma once

#include <QImage>
#include <QWidget>

#include "view/geometry.h"
#include "view/viewer.h"

class QLineEdit;
class QScrollBar;

namespace nuvro {

struct AppState;
class ViewCanvas;

class ViewWindow : public QWidget {
 public:
  ViewWindow(AppState& app, ViewerSession& s);
  ~ViewWindow() override;

  ViewerSession& session() { return s_; }
  ViewCanvas* canvas() const { return canvas_; }
  QScrollBar* horizontalBar() const { return hbar_; }
  QScrollBar* verticalBar() const { return vbar_; }
  QLineEdit* keyField() const { return keyField_; }

  // Lays the window out for its client size (and shrinks it to the picture).
  void relayout();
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

 private:
  void scrolled(bool horizontal, int p);
  void key(QKeyEvent* e, bool press);

  AppState& app_;
  ViewerSession& s_;
  ViewCanvas* canvas_;
  QScrollBar* hbar_;
  QScrollBar* vbar_;
  QLineEdit* keyField_;
  bool laying_ = false;
  bool settingBars_ = false;
  bool detached_ = false;  // the session is gone; nothing more goes to it
};

// The drawing control: paints the displayed picture and the pointer, and
// turns mouse events into the viewer's mouse calls.
class ViewCanvas : public QWidget {
 public:
  ViewCanvas(ViewWindow& owner, AppState& app, ViewerSession& s);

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
  AppState& app_;
  ViewerSession& s_;
};

// Creates and frees view windows as the viewer asks; installed as the
// viewer's ViewerUi by the Qt host.
class QtViewerUi : public ViewerUi {
 public:
  explicit QtViewerUi(AppState& app) : app_(app) {}
  ~QtViewerUi() override;

  void viewOpen(ViewerSession& s) override;
  void viewDraw(ViewerSession& s, const DeskRect& r) override;
  void viewRedrawAll(ViewerSession& s) override;
  void viewPointer(ViewerSession& s) override;
  void viewClose(ViewerSession& s) override;
  bool viewActive(const ViewerSession& s) override;
  void viewRelayout(ViewerSession& s) override;
  void desktopsChanged() override;
  void loginRejected() override;
  void connectFailed(ViewerSession& s) override;

 private:
  AppState& app_;
  ViewCascade cascade_;
};

// The pointer bitmaps: 10 × 16, a mask that keeps the picture where set
// and an image that paints black or white where the mask is clear.
const QImage& viewPointerImage();

}  // namespace nuvro
