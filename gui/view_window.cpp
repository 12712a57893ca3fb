#include "gui/view_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "app/app_core.h"
#include "app/subsystems.h"
#include "app/view_control.h"
#include "gui/view_keys.h"
#include "gui/window_place.h"
#include "view/input.h"
#include "view/remote_desktops.h"

namespace nuvro {

namespace {

// 'X' black, '.' white, ' ' the picture shows through.
constexpr const char* kPointerRows[16] = {
    "X         ", "XX        ", "X.X       ", "X..X      ", "X...X     ", "X....X    ",
    "X.....X   ", "X......X  ", "X.......X ", "X........X", "X.....XXXX", "X..X..X   ",
    "X.X X..X  ", "XX  X..X  ", "X    X..X ", "     XXX  ",
};

int buttonsOf(Qt::MouseButtons b) {
  int m = 0;
  if (b & Qt::LeftButton) m |= 1;
  if (b & Qt::MiddleButton) m |= 2;
  if (b & Qt::RightButton) m |= 4;
  return m;
}

}  // namespace

const QImage& viewPointerImage() {
  static const QImage image = [] {
    QImage img(10, 16, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 10; ++x) {
        const char c = kPointerRows[y][x];
        if (c == 'X') img.setPixel(x, y, 0xFF000000u);
        if (c == '.') img.setPixel(x, y, 0xFFFFFFFFu);
      }
    return img;
  }();
  return image;
}

// ---------------------------------------------------------------- canvas

ViewCanvas::ViewCanvas(ViewWindow& owner, ViewSubsystem& view, ViewerSession& s)
    : QWidget(&owner), owner_(owner), view_(view), s_(s) {
  setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel comes from the picture
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
}

QRect ViewCanvas::pointerRect(int x, int y) const {
  const int z = s_.zoom > 0 ? s_.zoom : 1;
  return QRect(x / z + s_.geo.scrollX, y / z + s_.geo.scrollY, 10, 16);
}

void ViewCanvas::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  const QRect area = e->rect();
  const DeskFrameBuffer* fb = deskViewFrame(s_.frames, s_.zoom);
  if (fb && fb->width > 0 && fb->height > 0) {
    // The picture is drawn straight from the frame buffer, no copy.
    const QImage picture(reinterpret_cast<const uchar*>(fb->pixels.data()), fb->width, fb->height,
                         fb->width * 4, QImage::Format_RGB32);
    const QRect placed(s_.geo.scrollX, s_.geo.scrollY, fb->width, fb->height);
    const QRect part = area & placed;
    if (!part.isEmpty()) p.drawImage(part, picture, part.translated(-placed.topLeft()));
    const QRegion outside = QRegion(area) - QRegion(placed);
    for (const QRect& r : outside) p.fillRect(r, Qt::black);
  } else {
    p.fillRect(area, Qt::black);
  }
  if (s_.pointerAllowed) {
    const QRect at = pointerRect(s_.pointerX, s_.pointerY);
    if (at.intersects(area)) p.drawImage(at.topLeft(), viewPointerImage());
  }
}

void ViewCanvas::mousePressEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  viewMouseDown(view_.table, s_, buttonsOf(e->buttons()), at.x(), at.y());
}

void ViewCanvas::mouseDoubleClickEvent(QMouseEvent* e) {
  mousePressEvent(e);  // a double click is one more button down
}

void ViewCanvas::mouseMoveEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  if (e->buttons() & (Qt::LeftButton | Qt::MiddleButton | Qt::RightButton))
    viewMouseDrag(view_.table, s_, at.x(), at.y());
  else
    viewMouseMove(view_.table, s_, at.x(), at.y());
  owner_.syncBars();
  owner_.pointerAt(mapTo(&owner_, at).y());
}

void ViewCanvas::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  viewMouseUp(view_.table, s_, at.x(), at.y());
}

// ---------------------------------------------------------------- window

ViewWindow::ViewWindow(AppCore& app, ViewSubsystem& view, ViewerSession& s)
    : QWidget(nullptr),
      app_(app),
      view_(view),
      s_(s),
      canvas_(new ViewCanvas(*this, view, s)),
      hbar_(new QScrollBar(Qt::Horizontal, this)),
      vbar_(new QScrollBar(Qt::Vertical, this)),
      keyField_(new QLineEdit(this)) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setMouseTracking(true);  // the full-screen toolbar shows at the top edge
  // The hidden one-line field that holds the keyboard focus; every key it
  // gets goes to the host.
  keyField_->setObjectName("Linc");
  keyField_->setGeometry(20000, 20000, 1, 1);
  keyField_->installEventFilter(this);
  canvas_->installEventFilter(this);
  setFocusProxy(keyField_);
  // Clicking a bar must not take the keys from the host either.
  hbar_->setFocusPolicy(Qt::NoFocus);
  vbar_->setFocusPolicy(Qt::NoFocus);
  connect(hbar_, &QScrollBar::valueChanged, this, [this](int p) { scrolled(true, p); });
  connect(vbar_, &QScrollBar::valueChanged, this, [this](int p) { scrolled(false, p); });
  buildToolbar();
  buildHint();
  shownZoom_ = s_.zoom;
  s_.geo.fitted = true;
  s_.geo.toolbarHeight = toolbarHeight_;
  // Every control of the toolbar stays in reach, however small the picture.
  s_.geo.minWidth = toolbar_->sizeHint().width();
  setMinimumWidth(s_.geo.minWidth);
  syncToolbar();
}

ViewWindow::~ViewWindow() = default;

void ViewWindow::buildToolbar() {
  toolbar_ = new QToolBar(this);
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setFocusPolicy(Qt::NoFocus);
  // Shown over the picture in full screen: it needs its own background.
  toolbar_->setAutoFillBackground(true);
  // Nothing up here may take the keyboard: keys typed into the view go to
  // the host whatever was clicked last.
  const auto list = [this](const auto& items, const char* tip) {
    auto* box = new QComboBox(toolbar_);
    for (const char* item : items) box->addItem(QString::fromUtf8(item));
    box->setFocusPolicy(Qt::NoFocus);
    box->setToolTip(tip);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    toolbar_->addWidget(box);
    return box;
  };
  colour_ = list(kRemoteColourItems, "Resolution");
  zoom_ = list(kViewToolbarZoomItems, "Zoom");
  scroll_ = list(kRemoteScrollItems, "Auto Scroll");
  toolbar_->addSeparator();
  fullScreen_ = new QToolButton(toolbar_);
  fullScreen_->setText(kViewToolbarFullScreen);
  fullScreen_->setToolTip(kViewToolbarFullScreenTip);
  fullScreen_->setCheckable(true);
  fullScreen_->setFocusPolicy(Qt::NoFocus);
  toolbar_->addWidget(fullScreen_);
  disconnect_ = new QToolButton(toolbar_);
  disconnect_->setText(kViewToolbarDisconnect);
  disconnect_->setToolTip(kViewToolbarDisconnectTip);
  disconnect_->setFocusPolicy(Qt::NoFocus);
  toolbar_->addWidget(disconnect_);
  // The overflow button of a toolbar narrower than its controls, too.
  for (QToolButton* b : toolbar_->findChildren<QToolButton*>()) b->setFocusPolicy(Qt::NoFocus);
  toolbarHeight_ = toolbar_->sizeHint().height();

  // activated: the user's choices only, never syncToolbar's own.
  connect(colour_, &QComboBox::activated, this, [this](int p) {
    if (!detached_) remoteSessionColourChosen(view_.table, s_, p);
    syncToolbar();
  });
  connect(zoom_, &QComboBox::activated, this, [this](int p) {
    if (!detached_) remoteSessionZoomChosen(view_.table, s_, p);
    syncToolbar();
  });
  connect(scroll_, &QComboBox::activated, this, [this](int p) {
    if (!detached_) remoteSessionAutoScrollChosen(view_.table, s_, p);
    syncToolbar();
  });
  connect(fullScreen_, &QToolButton::clicked, this, [this] { setFullScreenView(!isFullScreen()); });
  connect(disconnect_, &QToolButton::clicked, this, [this] { close(); });
}

void ViewWindow::syncToolbar() {
  const ViewToolbarState b = viewToolbarState(s_);
  colour_->setCurrentIndex(b.colour);
  zoom_->setCurrentIndex(b.zoom);
  scroll_->setCurrentIndex(b.autoScroll);
  for (QComboBox* box : {colour_, zoom_, scroll_}) box->setEnabled(b.enabled && !detached_);
  fullScreen_->setChecked(b.fullScreen);
}

void ViewWindow::buildHint() {
  hint_ = new QLabel(QString::fromUtf8(kViewFullScreenHint), this);
  hint_->setObjectName("fullScreenHint");
  hint_->setAttribute(Qt::WA_TransparentForMouseEvents);  // the picture keeps the mouse
  hint_->setFocusPolicy(Qt::NoFocus);
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setStyleSheet(
      "QLabel#fullScreenHint { background-color: rgba(20, 20, 20, 200); color: white; "
      "border: 1px solid rgba(255, 255, 255, 90); border-radius: 8px; padding: 12px 22px; }");
  QFont f = hint_->font();
  f.setPointSizeF(f.pointSizeF() * 1.4);
  f.setBold(true);
  hint_->setFont(f);
  hintOpacity_ = new QGraphicsOpacityEffect(hint_);
  hint_->setGraphicsEffect(hintOpacity_);
  hint_->hide();
  hintTimer_ = new QTimer(this);
  hintTimer_->setSingleShot(true);
  hintTimer_->setInterval(kViewFullScreenHintShownMs);
  hintFade_ = new QPropertyAnimation(hintOpacity_, "opacity", this);
  hintFade_->setDuration(kViewFullScreenHintFadeMs);
  hintFade_->setStartValue(1.0);
  hintFade_->setEndValue(0.0);
  connect(hintTimer_, &QTimer::timeout, hintFade_, [this] { hintFade_->start(); });
  connect(hintFade_, &QPropertyAnimation::finished, hint_, &QWidget::hide);
}

void ViewWindow::showHint() {
  hintFade_->stop();
  hintOpacity_->setOpacity(1.0);
  hint_->adjustSize();
  placeHint();
  hint_->show();
  hint_->raise();
  hintTimer_->start();
}

void ViewWindow::hideHint() {
  hintTimer_->stop();
  hintFade_->stop();
  hint_->hide();
}

void ViewWindow::placeHint() {
  // Near the top, clear of the toolbar that shows at the top edge.
  hint_->move((width() - hint_->width()) / 2, std::max(toolbarHeight_ + 24, height() / 8));
}

void ViewWindow::setFullScreenView(bool on) {
  if (on == isFullScreen()) return;
  if (on)
    showFullScreen();
  else
    showNormal();
  activateWindow();
  keyField_->setFocus();
}

void ViewWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::WindowStateChange) return;
  // Whoever asked (our toggle or the window manager), the layout follows.
  const bool full = isFullScreen();
  if (full == s_.geo.fullScreen) return;
  s_.geo.fullScreen = full;
  toolbar_->setVisible(!full);
  if (full)
    showHint();
  else
    hideHint();
  syncToolbar();
  // Leaving full screen, the window manager puts back the old size and
  // place; a resize from us now would pin the window where the full-screen
  // one was (its title bar off the screen). Its resize lays out again.
  relayout(false);
  update();
}

void ViewWindow::pointerAt(int y) {
  if (!s_.geo.fullScreen) return;
  if (y <= 0 && toolbar_->isHidden()) {
    toolbar_->setGeometry(0, 0, width(), toolbarHeight_);
    toolbar_->show();
    toolbar_->raise();
  } else if (y > toolbarHeight_ && !toolbar_->isHidden()) {
    toolbar_->hide();
  }
}

void ViewWindow::mouseMoveEvent(QMouseEvent* e) {
  pointerAt(e->position().toPoint().y());
  QWidget::mouseMoveEvent(e);
}

void ViewWindow::paintEvent(QPaintEvent*) {
  // Around a picture smaller than the window (full screen, a window
  // manager that keeps the window larger) the screen is black; so is the
  // corner between two bars, as in other viewers.
  QPainter p(this);
  const int top = s_.geo.toolbarHeight;
  p.fillRect(QRect(0, top, width(), height() - top), Qt::black);
}

void ViewWindow::relayout(bool mayShrink) {
  if (laying_) return;
  laying_ = true;
  ViewGeometry& g = s_.geo;
  g.toolbarHeight = g.fullScreen ? 0 : toolbarHeight_;
  // A full-screen or maximized window keeps its size; a normal one shrinks
  // to the picture.
  const bool mayResize = mayShrink && !g.fullScreen && !isMaximized();
  ViewLayout l = viewLayout(g, width(), height(), 0, 0, mayResize);
  if (l.resize) {
    resize(l.outer.width, l.outer.height);
    l = viewLayout(g, width(), height(), 0, 0);
    if (l.resize)  // the window system kept a larger size: live with it
      l = viewLayout(g, width(), height(), 0, 0, false);
  }
  const int top = g.toolbarHeight;
  const int b = g.border;
  if (!g.fullScreen) toolbar_->setGeometry(0, 0, width(), toolbarHeight_);
  canvas_->setGeometry(g.viewX(), top + g.viewY(), std::max(0, g.viewWidth()),
                       std::max(0, g.viewHeight()));
  hbar_->setGeometry(0, top + g.clientHeight - b, std::max(0, g.areaWidth()), b);
  vbar_->setGeometry(g.clientWidth - b, top, b, std::max(0, g.areaHeight()));
  hbar_->setVisible(g.horizontalShown);
  vbar_->setVisible(g.verticalShown);
  if (!hint_->isHidden()) {
    placeHint();
    hint_->raise();
  }
  syncBars();
  canvas_->update();
  laying_ = false;
}

void ViewWindow::fitToPicture() {
  const int from = shownZoom_;
  shownZoom_ = s_.zoom;
  if (!s_.geo.fullScreen && !isMaximized()) {
    QScreen* screen = this->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    const QPoint at = pos() - area.topLeft();
    const ViewSize fit = viewFirstWindowSize(s_.geo.displayedWidth, s_.geo.displayedHeight,
                                             area.width(), area.height(), 0, std::max(0, at.x()),
                                             std::max(0, at.y()), toolbarHeight_);
    if (from != s_.zoom) {
      // What the frame adds, so the window with its frame stays on the screen.
      const QSize frame = frameGeometry().size() - size();
      const ViewSize room{area.width() - frame.width(), area.height() - frame.height()};
      const ViewSize want =
          viewZoomWindowSize(s_.geo, from, s_.zoom, {width(), height()}, fit, room);
      resize(want.width, want.height);
    } else if (fit.width > width() || fit.height > height()) {
      resize(std::max(width(), fit.width), std::max(height(), fit.height));
    }
  }
  relayout();
}

void ViewWindow::syncBars() {
  settingBars_ = true;
  const ViewScrollBar h = viewHorizontalBar(s_.geo);
  const ViewScrollBar v = viewVerticalBar(s_.geo);
  hbar_->setRange(0, h.max);
  hbar_->setPageStep(h.page);
  hbar_->setValue(h.value);
  vbar_->setRange(0, v.max);
  vbar_->setPageStep(v.page);
  vbar_->setValue(v.value);
  settingBars_ = false;
}

void ViewWindow::scrolled(bool horizontal, int p) {
  if (settingBars_ || detached_) return;
  const QPoint cursor = mapFromGlobal(QCursor::pos());
  int shown;
  if (horizontal) {
    const int current = -s_.geo.scrollX;
    shown = viewScrollHorizontal(s_.geo, current, p, viewArrowZoneHorizontal(cursor.x(), width()));
  } else {
    const int current = -s_.geo.scrollY;
    shown = viewScrollVertical(s_.geo, current, p, viewArrowZoneVertical(cursor.y(), height()));
  }
  settingBars_ = true;
  (horizontal ? hbar_ : vbar_)->setValue(shown);
  settingBars_ = false;
  canvas_->update();
}

void ViewWindow::drawRect(const DeskRect& r) {
  canvas_->update(QRect(r.x + s_.geo.scrollX, r.y + s_.geo.scrollY, r.w, r.h));
}

void ViewWindow::drawPointer() {
  // Repaint where it was (the picture comes back) and where it is now.
  canvas_->update(canvas_->pointerRect(s_.prevPointerX, s_.prevPointerY));
  canvas_->update(canvas_->pointerRect(s_.pointerX, s_.pointerY));
  s_.prevPointerX = s_.pointerX;
  s_.prevPointerY = s_.pointerY;
}

void ViewWindow::redrawAll() { canvas_->update(); }

void ViewWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  relayout();
}

void ViewWindow::closeEvent(QCloseEvent* e) {
  // The session ends; the viewer's next poll frees this window.
  e->ignore();
  hide();
  if (!detached_) viewerDisconnect(view_.table, s_);
}

void ViewWindow::key(QKeyEvent* e, bool press) {
  if (detached_) return;
  // The full-screen key is ours: neither its press nor its release (nor its
  // repeats) reach the host.
  if (viewIsFullScreenKey(*e)) {
    if (press && !e->isAutoRepeat()) setFullScreenView(!isFullScreen());
    return;
  }
  viewKeyForward(view_.table, s_, *e);
}

void ViewWindow::keyPressEvent(QKeyEvent* e) { key(e, true); }
void ViewWindow::keyReleaseEvent(QKeyEvent* e) { key(e, false); }

void ViewWindow::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  if (!detached_) viewKeyModifiers(view_.table, s_, 0);  // the host lets go too
}

bool ViewWindow::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
    key(static_cast<QKeyEvent*>(e), e->type() == QEvent::KeyPress);
    return true;  // the hidden field never shows what is typed
  }
  // Text composed by the input method (a dead key and a letter, for one)
  // never comes as a key press: its committed characters go as typed.
  if (watched == keyField_ && e->type() == QEvent::InputMethod) {
    if (!detached_) {
      const auto* im = static_cast<QInputMethodEvent*>(e);
      viewTextForward(view_.table, s_, im->commitString(), s_.heldModifiers);
    }
    return true;
  }
  // Tab and Backtab belong to the host, not to focus navigation.
  if (e->type() == QEvent::ShortcutOverride) {
    e->accept();
    return true;
  }
  if (watched == keyField_ && e->type() == QEvent::FocusOut && !detached_)
    viewKeyModifiers(view_.table, s_, 0);
  return QWidget::eventFilter(watched, e);
}

// ---------------------------------------------------------------- ui

namespace {

ViewWindow* windowOf(const ViewerSession& s) { return static_cast<ViewWindow*>(s.window); }

}  // namespace

QtViewerUi::~QtViewerUi() = default;

void QtViewerUi::viewOpen(ViewerSession& s) {
  auto* w = new ViewWindow(app_, view_, s);
  s.window = w;
  w->setWindowTitle(s.displayName.empty()
                        ? QString("Remote Desktop View")
                        : QString::fromStdString(s.displayName + "'s Remote Desktop"));
  const ViewCascade at = viewCascadeNext(cascade_);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
  const ViewSize first = viewFirstWindowSize(s.remoteWidth, s.remoteHeight, area.width(),
                                             area.height(), 0, at.x, at.y, s.geo.toolbarHeight);
  w->move(50, 50);
  w->resize(first.width, first.height);
  windowPlace(w, at.x, at.y, 0);
  w->relayout();
  w->show();
  w->raise();
  w->activateWindow();
  w->keyField()->setFocus();
  appViewerViewOpened(app_, view_);
}

void QtViewerUi::viewDraw(ViewerSession& s, const DeskRect& r) {
  if (ViewWindow* w = windowOf(s)) w->drawRect(r);
}

void QtViewerUi::viewRedrawAll(ViewerSession& s) {
  if (ViewWindow* w = windowOf(s)) {
    w->syncBars();
    w->redrawAll();
  }
}

void QtViewerUi::viewPointer(ViewerSession& s) {
  if (ViewWindow* w = windowOf(s)) w->drawPointer();
}

void QtViewerUi::viewClose(ViewerSession& s) {
  if (ViewWindow* w = windowOf(s)) {
    w->detach();
    w->hide();
    w->deleteLater();  // we may be inside one of its own event handlers
  }
  s.window = nullptr;
}

bool QtViewerUi::viewActive(const ViewerSession& s) {
  const ViewWindow* w = windowOf(s);
  return w && w->isActiveWindow();
}

void QtViewerUi::viewRelayout(ViewerSession& s) {
  if (ViewWindow* w = windowOf(s)) w->fitToPicture();
}

void QtViewerUi::viewControlsChanged(ViewerSession& s) {
  if (ViewWindow* w = windowOf(s)) w->syncToolbar();
  appViewerDesktopsChanged(app_, view_);
}

void QtViewerUi::desktopsChanged() { appViewerDesktopsChanged(app_, view_); }

void QtViewerUi::loginRejected() { appViewerLoginRejected(app_, view_); }

void QtViewerUi::connectFailed(ViewerSession&) { appViewerConnectFailed(app_, view_); }

}  // namespace nuvro
