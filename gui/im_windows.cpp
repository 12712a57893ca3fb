/*
 * Drives the instant-message windows from the IM records that the service client holds.
 * ImWindowsHost::sync walks every record slot, creates an ImWindowView the first time a record is
 * in use or visible, and syncs each view it has. A view redraws its labels, input and transcript
 * only when the record's revision moved. Visibility, raising, activation and flashing are handled
 * on every sync, and the one-shot raise and activate requests are cleared each time. ImInput
 * offers every edit to the record as a key through imKey, applies it to the box only when
 * accepted, and then stores the box text back into the record.
 */
#include "gui/im_windows.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

#include "app/app_core.h"
#include "app/service_control.h"
#include "app/subsystems.h"
#include "gui/main_windows.h"
#include "gui/window_place.h"
#include "service/friends.h"
#include "service/service_client.h"

namespace nuvro {

namespace {

ServiceClient& client(ServiceSubsystem& service) { return service.client; }

// Picks the HTML colour for a span; kOwn and any value not listed fall through to black.
const char* colourOf(ImColour c) {
  switch (c) {
    case ImColour::kPeer:
      return "#fe0000";
    case ImColour::kNotice:
      return "#800080";
    case ImColour::kMark:
      return "#8a8a8a";
    case ImColour::kDelivered:
      return "#2a8a3a";
    case ImColour::kOwn:
    default:
      return "#000000";  // the Alert Messages window's text colour
  }
}

// Each span's text is HTML-escaped and given its colour plus pre-wrap, so runs of spaces survive.
// A link span becomes an anchor whose href and visible text are both that escaped text, which the
// anchorClicked handler later matches against the fragment's anchorHref.
QString lineHtml(const ImLine& line) {
  QString html;
  for (const ImSpan& span : line) {
    const QString text = QString::fromStdString(span.text).toHtmlEscaped();
    const QString style =
        QStringLiteral("color:%1; white-space:pre-wrap;").arg(colourOf(span.colour));
    if (span.link)
      html += QStringLiteral("<a href=\"%1\" style=\"%2\">%1</a>").arg(text, style);
    else
      html += QStringLiteral("<span style=\"%1\">%2</span>").arg(style, text);
  }
  return html;
}

// Each code point of `text` as its own string.
QStringList codePoints(const QString& text) {
  QStringList out;
  // A high surrogate directly followed by a low one stays together, so "a😀" gives two strings, not
  // three; a lone surrogate becomes an entry by itself.
  for (int i = 0; i < text.size(); ++i) {
    const bool pair =
        text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    out << text.mid(i, pair ? 2 : 1);
    if (pair) ++i;
  }
  return out;
}

// Turns a UTF-16 index into the number of code points before it, the unit imKey works in; in "😀b",
// index 2 gives 1.
std::size_t charactersBefore(const QString& text, int pos) {
  return static_cast<std::size_t>(text.left(pos).toUcs4().size());
}

}  // namespace

// ---------------------------------------------------------------- input box

ImInput::ImInput(AppCore& app, ServiceSubsystem& service, int index)
    : app_(app), service_(service), index_(index) {
  // Every change must travel as keys for the peer's live copy, so nothing
  // edits the box behind the keys' back.
  setContextMenuPolicy(Qt::NoContextMenu);
  setDragEnabled(false);
  setAcceptDrops(false);
}

// With nothing selected, selectionStart is -1, so both ends collapse to the caret and the key
// replaces nothing.
void ImInput::selection(std::size_t& start, std::size_t& end) const {
  const QString t = text();
  int from = selectionStart();
  int to = from;
  if (from < 0) {
    from = to = cursorPosition();
  } else {
    to = selectionEnd();
  }
  start = charactersBefore(t, from);
  end = charactersBefore(t, to);
}

// Called only after a key the record accepted has been applied to the box, so the record's input
// follows the box.
void ImInput::store() { imSetInput(client(service_), index_, text().toStdString()); }

// The record sees the key first, with the span it replaces. The box inserts only on acceptance, so
// a refused character (for example one past the limit) leaves the box and the record as they were.
bool ImInput::typeCharacter(const QString& ch) {
  std::size_t start = 0, end = 0;
  selection(start, end);
  if (!imKey(client(service_), index_, ImKey::kChar, ch.toStdString(), start, end)) return false;
  insert(ch);
  store();
  return true;
}

// The same order as typeCharacter: the record must accept the Backspace or Delete, with its
// selection, before the box deletes anything.
bool ImInput::erase(ImKey key) {
  std::size_t start = 0, end = 0;
  selection(start, end);
  if (!imKey(client(service_), index_, key, {}, start, end)) return false;
  if (key == ImKey::kBackspace)
    backspace();
  else
    del();
  store();
  return true;
}

void ImInput::keyPressEvent(QKeyEvent* e) {
  ServiceClient& s = client(service_);
  const int key = e->key();
  // Enter sends. The box is then reloaded from whatever the record's input holds after imSend, and
  // uiChanged lets the other windows catch up.
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    imSend(s, index_);
    setTextIfChanged(this, s.ims.windows[static_cast<std::size_t>(index_)].input);
    uiChanged(app_.ui);
    return;
  }
  // Paste skips non-printable code points, such as newlines. The first refused character stops the
  // rest, so a paste that runs past the limit is cut off at that point.
  if (e->matches(QKeySequence::Paste)) {
    // Pasted text goes in as typed keys, up to the limit.
    for (const QString& ch : codePoints(QApplication::clipboard()->text()))
      if (ch.at(0).isPrint() && !typeCharacter(ch)) break;
    return;
  }
  // Cut copies to the clipboard before the delete is offered as a key, so the clipboard is filled
  // even if the record refuses the delete.
  if (e->matches(QKeySequence::Cut)) {
    if (hasSelectedText()) {
      copy();
      erase(ImKey::kDelete);
    }
    return;
  }
  if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
    erase(key == Qt::Key_Backspace ? ImKey::kBackspace : ImKey::kDelete);
    return;
  }
  // Printable text typed without Control, Alt or Meta goes in one code point at a time; shortcuts
  // fall through to the checks below.
  const QString t = e->text();
  if (!t.isEmpty() && t.at(0).isPrint() &&
      !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    for (const QString& ch : codePoints(t))
      if (!typeCharacter(ch)) break;
    return;
  }
  // Undo and Redo are swallowed, because QLineEdit's own history would change the text without
  // sending any key.
  if (e->matches(QKeySequence::Undo) || e->matches(QKeySequence::Redo)) return;
  // Caret moves, selection, copy. Anything else that changed the text is
  // undone: it travelled as no key.
  const std::string before = s.ims.windows[static_cast<std::size_t>(index_)].input;
  QLineEdit::keyPressEvent(e);
  if (text().toStdString() != before) setText(QString::fromStdString(before));
}

// ---------------------------------------------------------------- window

ImWindowView::ImWindowView(AppCore& app, ServiceSubsystem& service, int index)
    : app_(app),
      service_(service),
      index_(index),
      transcript_(new QTextBrowser),
      peerLabel_(new QLabel),
      peerLine_(new QLineEdit),
      ownLabel_(new QLabel),
      input_(new ImInput(app, service, index)),
      send_(new QPushButton("Send")),
      status_(new QLabel),
      actions_(new QComboBox),
      addFriend_(new QPushButton("Add Friend")) {
  // A placeholder title until the first sync that sees a revision change, which sets the record's
  // title.
  setWindowTitle("Instant Message with \"Nobody\"");
  // A window that comes to the front has the keyboard in its input box; the
  // transcript takes it only when clicked (to select and copy).
  transcript_->setFocusPolicy(Qt::ClickFocus);
  setFocusProxy(input_);
  transcript_->setOpenLinks(false);
  transcript_->setOpenExternalLinks(false);
  // Qt drops the oldest paragraphs past this count; appendNewLines works out from the block count
  // which record line is the first one still shown.
  transcript_->document()->setMaximumBlockCount(static_cast<int>(kImTranscriptMax));
  peerLine_->setReadOnly(true);
  peerLine_->setFocusPolicy(Qt::NoFocus);
  actions_->addItem("Pick An Action");
  actions_->setEnabled(false);
  status_->setMinimumWidth(70);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(transcript_, 1);
  auto* peerRow = new QHBoxLayout;
  peerRow->addWidget(peerLabel_);
  peerRow->addWidget(peerLine_, 1);
  layout->addLayout(peerRow);
  auto* ownRow = new QHBoxLayout;
  ownRow->addWidget(ownLabel_);
  ownRow->addWidget(input_, 1);
  ownRow->addWidget(send_);
  layout->addLayout(ownRow);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(status_);
  bottom->addStretch();
  bottom->addWidget(actions_);
  bottom->addWidget(addFriend_);
  layout->addLayout(bottom);
  // The name labels line up, whichever name is longer.
  const int labelWidth = 90;
  peerLabel_->setMinimumWidth(labelWidth);
  ownLabel_->setMinimumWidth(labelWidth);

  // sync after imSend picks up the cleared input and the new transcript line, provided the
  // record's revision moved.
  connect(send_, &QPushButton::clicked, this, [this] {
    imSend(client(service_), index_);
    sync();
  });
  // The button hides, and the revision is bumped, only when friendsAddName succeeds; the revision
  // bump is what makes the following sync redraw.
  connect(addFriend_, &QPushButton::clicked, this, [this] {
    ServiceClient& s = client(service_);
    ImWindow& w = record();
    if (friendsAddName(s, w.peer)) {
      w.addFriendVisible = false;
      ++w.revision;
    }
    sync();
  });
  // The link text is selected after the address is opened. Searching from the last block finds the
  // most recent fragment with this href, and the handler returns at the first match.
  connect(transcript_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    const QString href = url.toString();
    appOpenAddress(app_, href.toStdString());
    // The word is selected: the last fragment that carries this link.
    for (QTextBlock b = transcript_->document()->lastBlock(); b.isValid(); b = b.previous()) {
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (f.charFormat().anchorHref() != href) continue;
        QTextCursor c(transcript_->document());
        c.setPosition(f.position());
        c.setPosition(f.position() + f.length(), QTextCursor::KeepAnchor);
        transcript_->setTextCursor(c);
        return;
      }
    }
  });
  resize(440, 360);
}

ImWindow& ImWindowView::record() const {
  return client(service_).ims.windows[static_cast<std::size_t>(index_)];
}

// rendered_ is the record's linesAppended at the last draw. If the record now counts fewer lines,
// it was restarted, so the view clears and draws from scratch.
void ImWindowView::appendNewLines() {
  ImWindow& w = record();
  if (w.linesAppended < rendered_) {
    transcript_->clear();
    rendered_ = 0;
  }
  // Lines already drawn whose marks changed (a message confirmed) are drawn
  // again from the first of them; those after it are few.
  if (w.redrawFrom != kImNoRedraw && w.redrawFrom < rendered_) {
    // firstShown is the absolute number of the oldest line still in the document; with 250 lines
    // drawn and 200 blocks kept, it is 50.
    const std::uint64_t firstShown =
        rendered_ - std::min<std::uint64_t>(rendered_, transcript_->document()->blockCount());
    // Redrawing starts at the later of the request and firstShown, because lines already dropped
    // from the document have no block left to replace.
    const std::uint64_t from = std::max(w.redrawFrom, firstShown);
    const QTextBlock block =
        transcript_->document()->findBlockByNumber(static_cast<int>(from - firstShown));
    if (block.isValid()) {
      QTextCursor c(transcript_->document());
      c.setPosition(block.position());
      c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
      c.removeSelectedText();
      // Formats are reset so the link format at the cut point does not spill into the lines
      // inserted again.
      c.setCharFormat(QTextCharFormat());
      c.setBlockCharFormat(QTextCharFormat());
      // Not past the lines the record still has.
      const std::uint64_t firstKept = w.linesAppended - w.transcript.size();
      for (std::uint64_t n = std::max(from, firstKept); n < rendered_; ++n) {
        // The first redrawn line reuses the emptied block; every later line needs a fresh
        // paragraph.
        if (n > from) {
          c.setCharFormat(QTextCharFormat());
          c.insertBlock(QTextBlockFormat(), QTextCharFormat());
        }
        c.insertHtml(lineHtml(w.transcript[static_cast<std::size_t>(n - firstKept)]));
      }
    }
  }
  // The redraw request is consumed on every call, even when nothing needed redrawing.
  w.redrawFrom = kImNoRedraw;
  const std::uint64_t fresh = w.linesAppended - rendered_;
  if (fresh == 0) return;
  // Only lines the record still holds can be drawn; with 30 fresh lines and 20 held, just those 20
  // are appended.
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(fresh, w.transcript.size()));
  QTextCursor c(transcript_->document());
  c.movePosition(QTextCursor::End);
  for (std::size_t i = w.transcript.size() - n; i < w.transcript.size(); ++i) {
    if (!transcript_->document()->isEmpty()) {
      // A new paragraph without the link format of the end of the last one.
      c.setCharFormat(QTextCharFormat());
      c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    }
    c.insertHtml(lineHtml(w.transcript[i]));
  }
  rendered_ = w.linesAppended;
  // Each append scrolls the transcript to the bottom.
  transcript_->verticalScrollBar()->setValue(transcript_->verticalScrollBar()->maximum());
}

// revision_ starts at all ones, so the first sync always counts as changed and fills the window.
void ImWindowView::sync() {
  ImWindow& w = record();
  const bool changed = w.revision != revision_;
  revision_ = w.revision;
  if (changed) {
    const QString title = QString::fromStdString(w.title);
    if (windowTitle() != title) setWindowTitle(title);
    peerLabel_->setText(QString::fromStdString(w.peerLabel));
    ownLabel_->setText(QString::fromStdString(w.ownLabel));
    setTextIfChanged(peerLine_, w.peerTyping);
    setTextIfChanged(input_, w.input);
    status_->setText(QString::fromStdString(w.status));
    addFriend_->setVisible(w.addFriendVisible);
    appendNewLines();
  }
  // A hidden record hides the window and drops any pending raise or activate, so they do not fire
  // when it next shows.
  if (!w.visible) {
    if (isVisible()) hide();
    w.raise = w.activate = false;
    return;
  }
  if (!isVisible() || w.raise) {
    if (!placed_) {
      // Beside the friends list rather than over it, each a step further.
      const int step = 28 * (index_ % 10);
      windowPlace(this, 400 + step, 60 + step, 0);
      placed_ = true;
    }
    // A message that arrives does not take the keyboard from the user.
    setAttribute(Qt::WA_ShowWithoutActivating, !w.activate);
    if (!isVisible()) show();
    raise();
    if (w.activate) {
      activateWindow();
      input_->setFocus();
    }
  }
  w.raise = w.activate = false;
  attentionSync(this, w.flash, alerted_);
}

// Becoming active clears the record's flash and alerted_, so the next sync stops asking for
// attention.
void ImWindowView::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
    record().flash = false;
    alerted_ = false;
  }
}

// The record is closed through imClose and Qt hides the window. The next sync sees visible false
// on the record and keeps the window hidden.
void ImWindowView::closeEvent(QCloseEvent* e) {
  imClose(client(service_), index_);
  e->accept();
  uiChanged(app_.ui);
}

// ---------------------------------------------------------------- host

ImWindowsHost::ImWindowsHost(AppCore& app, ServiceSubsystem& service)
    : app_(app), service_(service) {}

ImWindowsHost::~ImWindowsHost() = default;

// Slots never used and not visible get no window. Once made, a view is kept and synced every time,
// so it can hide itself when its record closes.
void ImWindowsHost::sync() {
  const auto& records = client(service_).ims.windows;
  for (int i = 0; i < kImWindowCount; ++i) {
    auto& view = views_[static_cast<std::size_t>(i)];
    const ImWindow& w = records[static_cast<std::size_t>(i)];
    if (!view && !w.inUse && !w.visible) continue;
    if (!view) view = std::make_unique<ImWindowView>(app_, service_, i);
    view->sync();
  }
}

}  // namespace nuvro
