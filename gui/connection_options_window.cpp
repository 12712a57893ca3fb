/*
 * Builds one check box for each entry of kConnectionOptionBoxes, each writing straight into the
 * shared form through its member pointer when clicked, and mirrors the form and the window state
 * back in sync. OK hands the form to appConnectionOptionsOk; Cancel and the close box reload the
 * form from the stored preferences and hide the window. Both paths end in sync, so the boxes show
 * the form as it then stands.
 */
#include "gui/connection_options_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_core.h"
#include "app/share_control.h"
#include "app/subsystems.h"
#include "gui/main_windows.h"

namespace nuvro {

ConnectionOptionsWindow::ConnectionOptionsWindow(AppCore& app, ShareSubsystem& share)
    : app_(app), share_(share) {
  ConnectionOptionsState& f = share_.windows.connectionOptions.form;
  auto* layout = new QVBoxLayout(this);
  for (const auto& b : kConnectionOptionBoxes) {
    auto* box = new QCheckBox(b.label);
    const auto field = b.field;
    // The form is captured by reference, so the subsystem that holds it must outlive this window;
    // the member pointer is copied.
    connect(box, &QCheckBox::clicked, this, [&f, field](bool on) { f.*field = on; });
    boxes_.push_back(box);
    layout->addWidget(box);
  }
  auto* note = new QLabel(kConnectionOptionsNote);
  note->setWordWrap(true);
  layout->addWidget(note);

  auto* cancel = new QPushButton("Cancel");
  auto* ok = new QPushButton("OK");
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(cancel);
  bottom->addWidget(ok);
  ok->setDefault(true);
  layout->addStretch();
  layout->addLayout(bottom);
  connect(ok, &QPushButton::clicked, this, [this] { close(true); });
  connect(cancel, &QPushButton::clicked, this, [this] { close(false); });

  const auto& s = share_.windows.connectionOptions.win;
  resize(s.width, s.height);
}

void ConnectionOptionsWindow::close(bool save) {
  auto& w = share_.windows.connectionOptions;
  if (save) {
    appConnectionOptionsOk(app_, share_);
  } else {
    connectionOptionsLoad(w.form, app_.prefs);  // the next showing starts from what is stored
    windowHide(app_.ui, w.win);
  }
  sync();
}

void ConnectionOptionsWindow::sync() {
  const ConnectionOptionsState& f = share_.windows.connectionOptions.form;
  for (std::size_t i = 0; i < boxes_.size(); ++i)
    boxes_[i]->setChecked(f.*kConnectionOptionBoxes[i].field);
  windowSync(this, share_.windows.connectionOptions.win);
}

void ConnectionOptionsWindow::closeEvent(QCloseEvent* e) {
  // Qt never closes the window itself; it hides only through the state that close(false) and
  // windowSync apply.
  e->ignore();
  close(false);
}

}  // namespace nuvro
