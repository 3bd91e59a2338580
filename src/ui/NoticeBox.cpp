#include "ui/NoticeBox.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>

#include "platform/FolderPaths.h"
#include "platform/PendingNotices.h"
#include "ui/ModalAlert.h"

namespace {

const char* const kNoticeBoxFolder = "noticeBoxFolder";
const char* const kNoticeBoxWatch = "noticeBoxWatch";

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

  void keep(QDialog* box, const QString& folder) {
    box->setProperty(kNoticeBoxFolder, folder);
    box->setProperty(kNoticeBoxWatch, QVariant::fromValue(quintptr(this)));
    m_boxes.removeAll(nullptr);
    if (!m_boxes.contains(box)) m_boxes << box;
  }

  // Every box still this page's whose folder is not `folder` (empty: all).
  void closeAllBut(const QString& folder) {
    const QList<QPointer<QDialog>> boxes = m_boxes;
    for (const QPointer<QDialog>& box : boxes) {
      if (!box || box->property(kNoticeBoxWatch).value<quintptr>() != quintptr(this)) continue;
      if (!FolderPaths::same(box->property(kNoticeBoxFolder).toString(), folder)) box->close();
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Hide && !event->spontaneous()) closeAllBut(QString());
    return false;
  }

 private:
  QList<QPointer<QDialog>> m_boxes;
};

}  // namespace

namespace NoticeBox {

QDialog* show(QWidget* parent, const QString& kind, const QString& title, const QString& text) {
  QWidget* window = parent ? parent->window() : QApplication::activeWindow();
  const ModalAlert alert{ModalAlert::Style::warning, title, text};
  // A box closed a moment ago is on its way out: a new one takes its place.
  QDialog* box = nullptr;
  if (window)
    for (QDialog* open : window->findChildren<QDialog*>(kind, Qt::FindDirectChildrenOnly))
      if (open->isVisible()) box = open;
  if (box) {
    alert.replaceText(box);
  } else {
    box = alert.open(window, Qt::NonModal);
    if (!box) return nullptr;
    box->setObjectName(kind);
  }
  box->show();
  box->raise();
  return box;
}

QDialog* showForFolder(QWidget* owner, const QString& folder, const QString& kind, const QString& title,
                       const QString& text) {
  QDialog* box = show(owner, kind, title, text);
  if (box && owner) NoticeBoxFolderWatch::of(owner, true)->keep(box, folder);
  return box;
}

void folderShown(QWidget* owner, const QString& folder) {
  if (!owner) return;
  if (auto* watch = NoticeBoxFolderWatch::of(owner, false)) watch->closeAllBut(folder);
}

void followPending(PendingNotices& notices, QWidget* window) {
  auto showWaiting = [&notices, window] {
    for (const PendingNotices::Notice& notice : notices.take()) show(window, notice.kind, notice.title, notice.text);
  };
  QObject::connect(&notices, &PendingNotices::posted, window, showWaiting);
  QMetaObject::invokeMethod(window, showWaiting, Qt::QueuedConnection);
}

}  // namespace NoticeBox
