/*
 * Builds the main window after login and keeps it a mirror of the service client's friends list.
 * User actions go straight to the service functions (search, add, remove, online view, click,
 * double click), while sync, called from outside, pulls the state back in. Sync rebuilds the menus
 * when the IM menu revision moves and touches the list widgets only when the list revision has
 * changed. syncing_ is raised during that refresh so the widgets' own change signals are not taken
 * for user input. BannerView paints one of four gradient banners and opens the banner's address on
 * a left click.
 */
#include "gui/friends_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/menus.h"
#include "app/service_control.h"
#include "app/shutdown.h"
#include "gui/main_windows.h"
#include "gui/menu_bar.h"
#include "platform/clock.h"
#include "service/friends.h"
#include "service/im.h"

namespace nuvro {

namespace {

ServiceClient& client(AppState& app) { return app.service.client; }

// The client's own clock is used when it has one, so click timing runs on the same clock as the
// service code; otherwise the real clock.
std::uint32_t nowMs(AppState& app) {
  Clock* c = client(app).deps.clock;
  return c ? c->nowMs() : realClock().nowMs();
}

struct Banner {
  QColor from, to;
  const char* headline;
  const char* line;
};

// The four banners, drawn rather than shipped as pictures.
constexpr int kBanners = 4;
const Banner& bannerAt(int n) {
  static const Banner kAll[kBanners] = {
      {QColor(32, 94, 168), QColor(74, 144, 226), "NuvroCity", "Your friends, one click away"},
      {QColor(28, 120, 80), QColor(70, 178, 120), "Share your desktop",
       "Up to eight viewers at once"},
      {QColor(140, 60, 140), QColor(196, 110, 196), "Chat rooms",
       "Talk and draw on one whiteboard"},
      {QColor(176, 96, 24), QColor(232, 150, 60), "Your music", "Stream your MP3s to friends"},
  };
  // Banner numbers start at 1 and wrap: 1 gives index 0, 4 gives 3, 5 gives 0, and 0 gives 3;
  // adding kBanners keeps the remainder from going negative for n of -3 or more.
  return kAll[(n - 1 + kBanners) % kBanners];
}

// A green dot for an online friend, a hollow grey one for an offline one.
QIcon statusIcon(bool online) {
  const int size = 12;
  QPixmap pixmap(size * 2, size * 2);  // drawn at twice the size for smooth edges
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  if (online) {
    p.setPen(QPen(QColor(24, 120, 40), 2));
    p.setBrush(QColor(52, 178, 72));
  } else {
    p.setPen(QPen(QColor(140, 140, 140), 3));
    p.setBrush(Qt::NoBrush);
  }
  // A 4-pixel inset on the 24-pixel square leaves a 16-pixel circle, with room for the 3-pixel pen
  // of the hollow dot.
  p.drawEllipse(QRectF(4, 4, size * 2 - 8, size * 2 - 8));
  p.end();
  return QIcon(pixmap);
}

QHBoxLayout* row(std::initializer_list<QWidget*> widgets, bool stretchFirst = false) {
  auto* r = new QHBoxLayout;
  if (stretchFirst) r->addStretch();
  for (QWidget* w : widgets) r->addWidget(w);
  return r;
}

}  // namespace

BannerView::BannerView(AppState& app) : app_(app) {
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(52);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BannerView::setShown(int banner) {
  if (banner == shown_) return;
  shown_ = banner;
  update();
}

void BannerView::paintEvent(QPaintEvent*) {
  const Banner& b = bannerAt(shown_);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) p.setOpacity(0.4);  // greyed with the rest of the window
  QLinearGradient g(rect().topLeft(), rect().topRight());
  g.setColorAt(0, b.from);
  g.setColorAt(1, b.to);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 6, 6);
  p.setPen(Qt::white);
  QFont head = font();
  head.setBold(true);
  head.setPointSizeF(head.pointSizeF() * 1.25);
  p.setFont(head);
  // The headline and the tagline share one rectangle inset 12 by 6 pixels, one aligned to its top,
  // the other to its bottom.
  const QRect inner = rect().adjusted(12, 6, -12, -6);
  p.drawText(inner, Qt::AlignLeft | Qt::AlignTop, b.headline);
  p.setFont(font());
  p.drawText(inner, Qt::AlignLeft | Qt::AlignBottom, b.line);
}

void BannerView::mouseReleaseEvent(QMouseEvent* e) {
  // A release away from the banner, after a press that was dragged off it, opens nothing.
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  appOpenAddress(app_, friendsBannerClick(client(app_)));
}

FriendsWindow::FriendsWindow(AppState& app)
    : app_(app),
      search_(new QLineEdit),
      go_(new QPushButton("Go")),
      add_(new QPushButton("Add")),
      remove_(new QPushButton("Remove")),
      counter_(new QLabel("0 Online / 0 Offline")),
      online_(new QRadioButton("Show Online")),
      offline_(new QRadioButton("Show Offline")),
      list_(new QListWidget),
      actions_(new QComboBox),
      sendIm_(new QPushButton("SendIM")),
      minimize_(new QPushButton("Minimize")),
      banner_(new BannerView(app)),
      reconnecting_(new QLabel(kMsgFriendsReconnecting)),
      content_(new QWidget) {
  // The reconnecting line sits outside content_, so it stays readable while content_ is greyed.
  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  reconnecting_->setObjectName("reconnecting");
  reconnecting_->setWordWrap(true);
  reconnecting_->setStyleSheet(
      "QLabel#reconnecting { background: #fff4c2; color: #5a4600; border: 1px solid #e0c860;"
      " padding: 6px; margin: 6px 6px 0 6px; }");
  reconnecting_->hide();
  outer->addWidget(reconnecting_);
  outer->addWidget(content_, 1);
  auto* layout = new QVBoxLayout(content_);
  search_->setPlaceholderText("Search the web");
  // The field cannot hold more than kCityTextMax characters, so the search string stored from it
  // stays within that bound.
  search_->setMaxLength(static_cast<int>(kCityTextMax));
  layout->addLayout(row({search_, go_}));
  auto* buttons = row({add_, remove_});
  buttons->addStretch();
  buttons->addWidget(counter_);
  layout->addLayout(buttons);
  // Online is the starting view; every refresh in sync sets both buttons from the list state.
  online_->setChecked(true);
  auto* view = row({online_, offline_});
  view->addStretch();
  layout->addLayout(view);
  layout->addWidget(list_, 1);
  // The actions come with the invitations; until then the list only shows
  // its heading.
  actions_->addItem("Pick An Action");
  actions_->setEnabled(false);
  layout->addWidget(actions_);
  layout->addLayout(row({sendIm_, minimize_}, true));
  layout->addWidget(banner_);
  setCentralWidget(central);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);

  // textEdited fires only for user edits, not for the setText a refresh does, so sync never writes
  // its own text back.
  connect(search_, &QLineEdit::textEdited, this,
          [this](const QString& t) { client(app_).friends.search = t.toStdString(); });
  auto search = [this] {
    appOpenAddress(app_, friendsSearch(client(app_)));
    sync();
  };
  connect(go_, &QPushButton::clicked, this, search);
  connect(search_, &QLineEdit::returnPressed, this, search);
  connect(add_, &QPushButton::clicked, this, [this] { friendsAddButton(client(app_)); });
  connect(remove_, &QPushButton::clicked, this, [this] { friendsRemoveButton(client(app_)); });
  // Only the online button is connected: the two radio buttons are exclusive, so choosing either
  // toggles this one and the handler sees both choices.
  connect(online_, &QRadioButton::toggled, this, [this](bool on) {
    if (syncing_) return;
    friendsShowOnline(client(app_).friends, on);
    sync();
  });
  // Bumping the revision makes the next sync treat the list as changed.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int r) {
    if (syncing_) return;
    FriendsList& f = client(app_).friends;
    f.selected = r;
    ++f.revision;
  });
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    // The conversation opens only when friendsClick, given the row and the current time, returns
    // true.
    if (friendsClick(client(app_).friends, list_->row(item), nowMs(app_))) openConversation();
  });
  // A double click within the desktop's interval comes as one click and the
  // double click (its second release is no click).
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    friendsDoubleClick(client(app_).friends, list_->row(item));
    openConversation();
  });
  // The filter sees Enter on the list before the list handles it.
  list_->installEventFilter(this);
  connect(sendIm_, &QPushButton::clicked, this, [this] { openConversation(); });
  connect(minimize_, &QPushButton::clicked, this, [this] { showMinimized(); });

  rebuildMenus();
  const auto& s = app_.ui.friends.win;
  resize(s.width, s.height);
}

bool FriendsWindow::eventFilter(QObject* watched, QEvent* e) {
  if (watched == list_ && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      openConversation();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, e);
}

void FriendsWindow::openConversation() {
  ServiceClient& s = client(app_);
  // Nothing opens when friendsConversationPeer yields no peer; uiChanged is called either way.
  if (const auto peer = friendsConversationPeer(s)) imOpen(s, *peer, true);
  uiChanged(app_.ui);
}

void FriendsWindow::rebuildMenus() {
  menuRevision_ = app_.ui.imMenuRevision;
  menuBarFill(menuBar(), menuBarBuild(app_, MenuOwner::FriendsList),
              [this](MenuAction a, int index) {
                // Edit actions go first to the focused widget; only when editApply does not take
                // one does the command reach the app.
                if (!editApply(QApplication::focusWidget(), a)) menuCommand(app_, a, index);
              });
}

void FriendsWindow::sync() {
  if (menuRevision_ != app_.ui.imMenuRevision) rebuildMenus();
  FriendsList& f = client(app_).friends;
  // The title is copied on every sync, not only when the list revision changes.
  app_.ui.friends.win.title = f.title;
  // listRevision_ starts at the largest value, so the first sync refreshes unless the list's
  // revision is that same value.
  if (listRevision_ != f.revision) {
    listRevision_ = f.revision;
    // setChecked and setCurrentRow below emit the same signals as user input; the flag keeps their
    // handlers from writing back.
    syncing_ = true;
    counter_->setText(QString::fromStdString(f.counter));
    setTextIfChanged(search_, f.search);
    online_->setChecked(f.showOnline);
    offline_->setChecked(!f.showOnline);
    // Refilled only when the rows differ, so scrolling survives a presence
    // change elsewhere in the list.
    bool same = list_->count() == static_cast<int>(f.shown.size());
    // Rows are compared by name and online flag; a difference in either, or in the row count,
    // refills the whole list.
    for (int r = 0; same && r < list_->count(); ++r) {
      const ServiceFriend& e =
          f.entries[static_cast<std::size_t>(f.shown[static_cast<std::size_t>(r)])];
      same = list_->item(r)->text() == QString::fromStdString(e.name) &&
             list_->item(r)->data(Qt::UserRole).toBool() == e.online;
    }
    if (!same) {
      list_->clear();
      for (const int i : f.shown) {
        const ServiceFriend& e = f.entries[static_cast<std::size_t>(i)];
        auto* item = new QListWidgetItem(statusIcon(e.online), QString::fromStdString(e.name));
        // The online flag is stored on the item so the next comparison can tell a presence change
        // without the icon.
        item->setData(Qt::UserRole, e.online);
        item->setToolTip(e.online ? "Online" : "Offline");
        if (!e.online) {
          QFont italic = list_->font();
          italic.setItalic(true);
          item->setFont(italic);
          item->setForeground(QColor(110, 110, 110));
        }
        list_->addItem(item);
      }
    }
    // A selection of -1 clears the current row.
    if (list_->currentRow() != f.selected) list_->setCurrentRow(f.selected);
    banner_->setShown(f.banner);
    // Kept, greyed, while the lost connection is made again; the menus
    // stay usable (Quit, Login).
    reconnecting_->setVisible(f.reconnecting);
    content_->setEnabled(!f.reconnecting);
    syncing_ = false;
  }
  // Window state and the attention flash are applied on every sync, outside the revision check.
  windowSync(this, app_.ui.friends.win);
  attentionSync(this, f.flash, alerted_);
}

void FriendsWindow::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  // Activation clears the flash and alerted_, so the next flash sets the urgency hint again.
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
    client(app_).friends.flash = false;
    alerted_ = false;
  }
}

void FriendsWindow::closeEvent(QCloseEvent* e) {
  // Qt never closes the main window itself; closing it asks to quit, unless shutdown has already
  // begun.
  e->ignore();
  if (!app_.shutdownStarted) appConfirmQuit(app_);
}

}  // namespace nuvro
