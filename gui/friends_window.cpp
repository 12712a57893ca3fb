#include "gui/friends_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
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
  return kAll[(n - 1 + kBanners) % kBanners];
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
  const QRect inner = rect().adjusted(12, 6, -12, -6);
  p.drawText(inner, Qt::AlignLeft | Qt::AlignTop, b.headline);
  p.setFont(font());
  p.drawText(inner, Qt::AlignLeft | Qt::AlignBottom, b.line);
}

void BannerView::mouseReleaseEvent(QMouseEvent* e) {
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
      banner_(new BannerView(app)) {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  search_->setPlaceholderText("Search the web");
  search_->setMaxLength(static_cast<int>(kCityTextMax));
  layout->addLayout(row({search_, go_}));
  auto* buttons = row({add_, remove_});
  buttons->addStretch();
  buttons->addWidget(counter_);
  layout->addLayout(buttons);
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
  connect(online_, &QRadioButton::toggled, this, [this](bool on) {
    if (syncing_) return;
    friendsShowOnline(client(app_).friends, on);
    sync();
  });
  connect(list_, &QListWidget::currentRowChanged, this, [this](int r) {
    if (syncing_) return;
    FriendsList& f = client(app_).friends;
    f.selected = r;
    ++f.revision;
  });
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    if (friendsClick(client(app_).friends, list_->row(item), nowMs(app_))) openConversation();
  });
  connect(sendIm_, &QPushButton::clicked, this, [this] { openConversation(); });
  connect(minimize_, &QPushButton::clicked, this, [this] { showMinimized(); });

  rebuildMenus();
  const auto& s = app_.ui.friends.win;
  resize(s.width, s.height);
}

void FriendsWindow::openConversation() {
  ServiceClient& s = client(app_);
  if (const auto peer = friendsConversationPeer(s)) imOpen(s, *peer, true);
  uiChanged(app_.ui);
}

void FriendsWindow::rebuildMenus() {
  menuRevision_ = app_.ui.imMenuRevision;
  menuBarFill(menuBar(), menuBarBuild(app_, MenuOwner::FriendsList),
              [this](MenuAction a, int index) {
                if (!editApply(QApplication::focusWidget(), a)) menuCommand(app_, a, index);
              });
}

void FriendsWindow::sync() {
  if (menuRevision_ != app_.ui.imMenuRevision) rebuildMenus();
  FriendsList& f = client(app_).friends;
  app_.ui.friends.win.title = f.title;
  if (listRevision_ != f.revision) {
    listRevision_ = f.revision;
    syncing_ = true;
    counter_->setText(QString::fromStdString(f.counter));
    setTextIfChanged(search_, f.search);
    online_->setChecked(f.showOnline);
    offline_->setChecked(!f.showOnline);
    // Refilled only when the names differ, so scrolling survives a presence
    // change elsewhere in the list.
    QStringList names;
    for (const int i : f.shown)
      names << QString::fromStdString(f.entries[static_cast<std::size_t>(i)].name);
    bool same = list_->count() == names.size();
    for (int i = 0; same && i < names.size(); ++i) same = list_->item(i)->text() == names[i];
    if (!same) {
      list_->clear();
      list_->addItems(names);
    }
    if (list_->currentRow() != f.selected) list_->setCurrentRow(f.selected);
    banner_->setShown(f.banner);
    syncing_ = false;
  }
  windowSync(this, app_.ui.friends.win);
  attentionSync(this, f.flash, alerted_);
}

void FriendsWindow::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
    client(app_).friends.flash = false;
    alerted_ = false;
  }
}

void FriendsWindow::closeEvent(QCloseEvent* e) {
  e->ignore();
  if (!app_.shutdownStarted) appConfirmQuit(app_);
}

}  // namespace nuvro
