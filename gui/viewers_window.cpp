#include "gui/viewers_window.h"

#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "app/app_core.h"
#include "app/share_control.h"
#include "app/subsystems.h"
#include "gui/main_windows.h"

namespace nuvro {

ViewersWindow::ViewersWindow(AppCore& app, ShareSubsystem& share) : app_(app), share_(share) {
  QFont font(kViewersFontFamily);
  font.setPixelSize(kViewersFontSize);
  setFont(font);

  // Ten rows of a button each must fit the window's fixed height.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(8, 6, 8, 6);
  grid->setVerticalSpacing(2);
  grid->addWidget(new QLabel(kViewerNameHeader), 0, 0);
  grid->addWidget(new QLabel(kConnectionTypeHeader), 0, 1);
  for (std::size_t i = 0; i < kViewerRows; ++i) {
    const int row = static_cast<int>(i) + 1;
    names_[i] = new QLabel;
    types_[i] = new QLabel;
    // Names may come from the service: never read them as rich text.
    names_[i]->setTextFormat(Qt::PlainText);
    types_[i]->setTextFormat(Qt::PlainText);
    buttons_[i] = new QPushButton(kDisconnectText);
    buttons_[i]->setFixedHeight(kViewersFontSize + 10);
    buttons_[i]->hide();
    grid->addWidget(names_[i], row, 0);
    grid->addWidget(types_[i], row, 1);
    grid->addWidget(buttons_[i], row, 2);
    connect(buttons_[i], &QPushButton::clicked, this,
            [this, i] { appViewerDisconnect(share_, static_cast<int>(i)); });
  }
  grid->setRowStretch(static_cast<int>(kViewerRows) + 1, 1);

  const auto& s = share_.windows.viewers.win;
  resize(s.width, s.height);
}

void ViewersWindow::sync() {
  const auto& rows = share_.windows.viewers.form.rows;
  for (std::size_t i = 0; i < kViewerRows; ++i) {
    names_[i]->setText(QString::fromStdString(rows[i].name));
    types_[i]->setText(QString::fromStdString(rows[i].type));
    buttons_[i]->setVisible(rows[i].buttonVisible);
  }
  windowSync(this, share_.windows.viewers.win);
}

void ViewersWindow::closeEvent(QCloseEvent* e) {
  e->ignore();
  windowHide(app_.ui, share_.windows.viewers.win);
  sync();
}

}  // namespace nuvro
