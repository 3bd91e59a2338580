#include "ui/NoticeBox.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QSet>
#include <algorithm>

#include "platform/FolderPaths.h"
#include "platform/PendingNotices.h"
#include "ui/ModalAlert.h"

namespace {

const char* const kNoticeBoxFolder = "noticeBoxFolder";
const char* const kNoticeBoxWatch = "noticeBoxWatch";
const char* const kNoticeBoxMark = "qelNoticeBox";
const char* const kNoticeBoxHeld = "noticeBoxHeld";
const char* const kNoticeBoxSheets = "noticeBoxSheetsShown";

// Sheets of this window now shown: its notices wait hidden meanwhile.
bool noticeBoxHeld(const QWidget* window) { return window && window->property(kNoticeBoxSheets).toInt() > 0; }

QList<QDialog*> noticeBoxesOf(const QWidget* window) {
  QList<QDialog*> boxes;
  if (!window) return boxes;
  for (QDialog* box : window->findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly))
    if (box->property(kNoticeBoxMark).toBool()) boxes << box;
  return boxes;
}

// Counts its sheet's showings on the sheet's window; the first hides the
// window's notices, the last one gone shows them again.
class NoticeBoxSheetWatch : public QObject {
 public:
  explicit NoticeBoxSheetWatch(QWidget* sheet) : QObject(sheet), m_sheet(sheet) {
    sheet->installEventFilter(this);
    if (sheet->isVisible()) held(true);
  }
  ~NoticeBoxSheetWatch() override {
    if (m_holding) held(false);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_sheet && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
      held(event->type() == QEvent::Show);
    return false;
  }

 private:
  void held(bool on) {
    if (on == m_holding) return;
    QWidget* window = m_sheet ? m_sheet->window() : nullptr;
    if (!window) return;
    m_holding = on;
    const int sheets = window->property(kNoticeBoxSheets).toInt() + (on ? 1 : -1);
    window->setProperty(kNoticeBoxSheets, std::max(0, sheets));
    for (QDialog* box : noticeBoxesOf(window)) {
      if (on && box->isVisible()) {
        box->setProperty(kNoticeBoxHeld, true);
        box->hide();
      } else if (!on && sheets <= 0 && box->property(kNoticeBoxHeld).toBool()) {
        box->setProperty(kNoticeBoxHeld, false);
        box->show();
        box->raise();
      }
    }
  }

  QPointer<QWidget> m_sheet;
  bool m_holding = false;
};

// Kept on a page that shows folder notices: closes them when the page is
// hidden (another tab or mode; a minimised window's pages are not left) or
// goes, or moves to another folder. A box taken over by another page (the
// same kind, shown again from there) is that page's.
class NoticeBoxFolderWatch : public QObject {
 public:
  explicit NoticeBoxFolderWatch(QWidget* owner) : QObject(owner) {
    setObjectName(QStringLiteral("noticeBoxFolderWatch"));
    owner->installEventFilter(this);
  }
  ~NoticeBoxFolderWatch() override { closeAllBut(QString()); }

  static NoticeBoxFolderWatch* of(QWidget* owner, bool make) {
    // Found by name and type: without its own meta-object, findChild would take any child.
    for (QObject* child : owner->children())
      if (child->objectName() == QLatin1String("noticeBoxFolderWatch"))
        if (auto* watch = dynamic_cast<NoticeBoxFolderWatch*>(child)) return watch;
    return make ? new NoticeBoxFolderWatch(owner) : nullptr;
  }

  void keep(QDialog* box, const QString& folder, const QString& kind, const QString& text) {
    box->setProperty(kNoticeBoxFolder, folder);
    box->setProperty(kNoticeBoxWatch, QVariant::fromValue(quintptr(this)));
    m_boxes.removeAll(nullptr);
    if (!m_boxes.contains(box)) m_boxes << box;
    // Closed by the person (not by the page leaving): the same notice about
    // this folder is not shown again while the page stays there.
    QObject::disconnect(box, &QDialog::finished, this, nullptr);
    QPointer<QDialog> guard(box);
    connect(box, &QDialog::finished, this, [this, guard, folder, kind, text] {
      if (guard && guard->property(kNoticeBoxWatch).value<quintptr>() == quintptr(this) && !m_closing)
        m_dismissed.insert(dismissedKey(folder, kind, text));
    });
  }
  bool wasDismissed(const QString& folder, const QString& kind, const QString& text) const {
    return m_dismissed.contains(dismissedKey(folder, kind, text));
  }

  // Every box still this page's whose folder is not `folder` (empty: all);
  // what was dismissed about another folder is forgotten.
  void closeAllBut(const QString& folder) {
    m_closing = true;
    const QList<QPointer<QDialog>> boxes = m_boxes;
    for (const QPointer<QDialog>& box : boxes) {
      if (!box || box->property(kNoticeBoxWatch).value<quintptr>() != quintptr(this)) continue;
      if (!FolderPaths::same(box->property(kNoticeBoxFolder).toString(), folder)) box->close();
    }
    m_closing = false;
    for (auto it = m_dismissed.begin(); it != m_dismissed.end();)
      it = FolderPaths::same(it->section(QChar(0x1f), 0, 0), folder) && !folder.isEmpty() ? std::next(it)
                                                                                         : m_dismissed.erase(it);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Hide && !event->spontaneous()) closeAllBut(QString());
    return false;
  }

 private:
  static QString dismissedKey(const QString& folder, const QString& kind, const QString& text) {
    return folder + QChar(0x1f) + kind + QChar(0x1f) + text;
  }

  QList<QPointer<QDialog>> m_boxes;
  QSet<QString> m_dismissed;
  bool m_closing = false;
};

}  // namespace

namespace NoticeBox {

QDialog* show(QWidget* parent, const QString& kind, const QString& title, const QString& text,
              Qt::WindowModality modality) {
  QWidget* window = parent ? parent->window() : QApplication::activeWindow();
  const ModalAlert alert{ModalAlert::Style::warning, title, text};
  // A box closed a moment ago is on its way out: a new one takes its place.
  QDialog* box = nullptr;
  if (window)
    for (QDialog* open : window->findChildren<QDialog*>(kind, Qt::FindDirectChildrenOnly))
      if (open->isVisible()) box = open;
  const bool held = noticeBoxHeld(window);
  if (!box && window)
    for (QDialog* waiting : window->findChildren<QDialog*>(kind, Qt::FindDirectChildrenOnly))
      if (waiting->property(kNoticeBoxHeld).toBool()) box = waiting;
  if (box) {
    alert.replaceText(box);
  } else {
    box = alert.open(window, modality);
    if (!box) return nullptr;
    box->setObjectName(kind);
    box->setProperty(kNoticeBoxMark, true);
    if (!held) {
      box->show();
      box->activateWindow();  // Return and Escape answer it
    }
  }
  if (held) {
    box->setProperty(kNoticeBoxHeld, true);
    box->hide();
    return box;
  }
  box->show();
  box->raise();
  return box;
}

QDialog* showForFolder(QWidget* owner, const QString& folder, const QString& kind, const QString& title,
                       const QString& text) {
  if (owner)
    if (auto* watch = NoticeBoxFolderWatch::of(owner, false); watch && watch->wasDismissed(folder, kind, text))
      return nullptr;
  QDialog* box = show(owner, kind, title, text);
  if (box && owner) NoticeBoxFolderWatch::of(owner, true)->keep(box, folder, kind, text);
  return box;
}

void holdWhileShown(QWidget* sheet) {
  if (sheet) new NoticeBoxSheetWatch(sheet);
}

void folderShown(QWidget* owner, const QString& folder) {
  if (!owner) return;
  if (auto* watch = NoticeBoxFolderWatch::of(owner, false)) watch->closeAllBut(folder);
}

void followPending(PendingNotices& notices, QWidget* window) {
  auto showWaiting = [&notices, window] {
    for (const PendingNotices::Notice& notice : notices.take())
      show(window, notice.kind, notice.title, notice.text, notice.holdsKeys ? Qt::WindowModal : Qt::NonModal);
  };
  QObject::connect(&notices, &PendingNotices::posted, window, showWaiting);
  QMetaObject::invokeMethod(window, showWaiting, Qt::QueuedConnection);
}

}  // namespace NoticeBox
