/*
 * Builds a fixed grid of kRemoteDesktopsRows rows at absolute pixel positions under a heading
 * line. Each row has user and type labels, colour, zoom and auto-scroll lists, and a Disconnect
 * button. The widgets hold no data of their own. A choice goes straight to the remote-desktops
 * form through the matching chosen function, the UI is marked changed, and sync then rewrites
 * every widget from the form. OK and the window's close box both hide the window through its
 * window state rather than closing the widget.
 */
#include "gui/remote_desktops_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "app/app_core.h"
#include "app/subsystems.h"
#include "gui/main_windows.h"

namespace nuvro {

namespace {

// Widths of the row controls: each column ends before the next begins.
constexpr int kRowHeight = 22;
// Worked example: the user label spans x 24 to 141 and the type label starts at 147, leaving a
// 5-pixel gap; the type label ends at x 276.
constexpr int kUserX = 24;
constexpr int kUserWidth = 118;
constexpr int kTypeX = 147;
constexpr int kTypeWidth = 130;
constexpr int kListWidth = 118;
constexpr int kDisconnectWidth = 90;

// Creates a combo box owned by parent and fills it with the items in order, so an entry's index is
// its position in the array; it is sized to one list cell at (x, y).
template <std::size_t N>
QComboBox* makeList(QWidget* parent, const std::array<const char*, N>& items, int x, int y) {
  auto* list = new QComboBox(parent);
  for (const char* item : items) list->addItem(QString::fromUtf8(item));
  list->setGeometry(x, y, kListWidth, kRowHeight);
  return list;
}

// Visibility and enabled state always change together, so a row's lists are either usable or
// absent, never shown but inert.
void showRowControl(QWidget* w, bool shown) {
  w->setEnabled(shown);
  w->setVisible(shown);
}

}  // namespace

RemoteDesktopsWindow::RemoteDesktopsWindow(AppCore& app, ViewSubsystem& view)
    : app_(app), view_(view) {
  QFont headingFont(kRemoteDesktopsFontFamily);
  headingFont.setPixelSize(kRemoteDesktopsFontSize);
  for (const RemoteDesktopsHeading& h : kRemoteDesktopsHeadings) {
    auto* label = new QLabel(h.text, this);
    label->setFont(headingFont);
    label->move(h.x, kRemoteDesktopsHeadingY);
  }
  auto* rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);
  // A one-pixel-high horizontal line running from the rule's left edge to its right edge.
  rule->setGeometry(kRemoteDesktopsRuleLeft, kRemoteDesktopsRuleY,
                    kRemoteDesktopsRuleRight - kRemoteDesktopsRuleLeft, 1);

  for (std::size_t i = 0; i < kRemoteDesktopsRows; ++i) {
    // Row i sits kRemoteDesktopsRowStep pixels below row i-1, and every control in the row shares
    // this y.
    const int y = kRemoteDesktopsRowTop + kRemoteDesktopsRowStep * static_cast<int>(i);
    users_[i] = new QLabel(this);
    types_[i] = new QLabel(this);
    // User names come from the peers: never read them as rich text.
    users_[i]->setTextFormat(Qt::PlainText);
    types_[i]->setTextFormat(Qt::PlainText);
    users_[i]->setGeometry(kUserX, y, kUserWidth, kRowHeight);
    types_[i]->setGeometry(kTypeX, y, kTypeWidth, kRowHeight);
    colours_[i] = makeList(this, kRemoteColourItems, kRemoteDesktopsColourX, y);
    zooms_[i] = makeList(this, kRemoteZoomItems, kRemoteDesktopsZoomX, y);
    // "Zoom 2X" draws the desktop at half its size: each entry says so where
    // it is chosen, in the words of the view window's toolbar.
    for (std::size_t z = 0; z < kViewToolbarZoomItems.size(); ++z)
      zooms_[i]->setItemData(static_cast<int>(z), QString::fromUtf8(kViewToolbarZoomItems[z]),
                             Qt::ToolTipRole);
    scrolls_[i] = makeList(this, kRemoteScrollItems, kRemoteDesktopsScrollX, y);
    buttons_[i] = new QPushButton("Disconnect", this);
    buttons_[i]->setGeometry(kRemoteDesktopsDisconnectX, y, kDisconnectWidth, kRowHeight);

    // activated: the user's choices only, never sync's own.
    auto& form = view_.windows.remoteDesktops.form;
    // Each handler keeps its own copy of the row index i. It updates the form through the matching
    // chosen function, marks the UI changed, and syncs at once so the lists show what the form
    // accepted.
    connect(colours_[i], &QComboBox::activated, this, [this, &form, i](int p) {
      remoteDesktopsColourChosen(form, view_.table, i, p);
      uiChanged(app_.ui);
      sync();
    });
    connect(zooms_[i], &QComboBox::activated, this, [this, &form, i](int p) {
      remoteDesktopsZoomChosen(form, view_.table, i, p);
      uiChanged(app_.ui);
      sync();
    });
    connect(scrolls_[i], &QComboBox::activated, this, [this, &form, i](int p) {
      remoteDesktopsAutoScrollChosen(form, view_.table, i, p);
      uiChanged(app_.ui);
      sync();
    });
    connect(buttons_[i], &QPushButton::clicked, this, [this, &form, i] {
      remoteDesktopsDisconnect(form, view_.table, i);
      uiChanged(app_.ui);
    });
  }

  ok_ = new QPushButton("OK", this);
  ok_->move(kRemoteDesktopsOkX, kRemoteDesktopsOkY);
  ok_->setDefault(true);
  // OK only hides the window through its state; sync then makes the widget follow.
  connect(ok_, &QPushButton::clicked, this, [this] {
    windowHide(app_.ui, view_.windows.remoteDesktops.win);
    sync();
  });

  const auto& s = view_.windows.remoteDesktops.win;
  // The size comes from the window state and stays fixed, because every control sits at an
  // absolute position.
  setFixedSize(s.width, s.height);
  // A first sync fills every row from the form as soon as the window exists.
  sync();
}

void RemoteDesktopsWindow::sync() {
  const auto& rows = view_.windows.remoteDesktops.form.rows;
  for (std::size_t i = 0; i < kRemoteDesktopsRows; ++i) {
    const RemoteDesktopRow& r = rows[i];
    users_[i]->setText(QString::fromStdString(r.user));
    types_[i]->setText(QString::fromStdString(r.type));
    // The form's colour, zoom and auto-scroll values are used directly as indices into the lists
    // built from the item arrays.
    colours_[i]->setCurrentIndex(r.colour);
    zooms_[i]->setCurrentIndex(r.zoom);
    scrolls_[i]->setCurrentIndex(r.autoScroll);
    for (QWidget* w : {static_cast<QWidget*>(colours_[i]), static_cast<QWidget*>(zooms_[i]),
                       static_cast<QWidget*>(scrolls_[i])})
      showRowControl(w, r.listsShown);
    buttons_[i]->setVisible(r.buttonShown);
  }
  // The window state is applied only after every row matches the form.
  windowSync(this, view_.windows.remoteDesktops.win);
}

void RemoteDesktopsWindow::closeEvent(QCloseEvent* e) {
  // Ignoring the event stops Qt from closing the widget itself. The hide goes through the window
  // state, as with OK, and sync then hides the widget.
  e->ignore();
  windowHide(app_.ui, view_.windows.remoteDesktops.win);
  sync();
}

}  // namespace nuvro
