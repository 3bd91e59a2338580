#pragma once
#include <QString>

class PendingNotices;
class QDialog;
class QWidget;

// A non-modal warning over a window, one per kind (its object name): a newer
// notice of the same kind replaces the text of the box still open, so a
// failure repeated by every key press does not pile up boxes. A new box takes
// the keyboard, so Return or Escape closes it.
namespace NoticeBox {

// `parent` null: the active window (or none). The box deletes itself when
// closed; null when a test's answerer took it.
// `modality` WindowModal: the box holds its window's keys until answered.
QDialog* show(QWidget* parent, const QString& kind, const QString& title, const QString& text,
              Qt::WindowModality modality = Qt::NonModal);

// A notice about `folder`, the folder `owner`'s page shows, put over its
// window as `show` does. It goes when the page leaves that folder: `owner`
// hidden or gone (another tab or mode), or `folderShown` with another one.
// The text names the folder. Once the person closed it, the same notice is
// not shown again while the page stays at that folder (a re-read of the
// folder says nothing new).
QDialog* showForFolder(QWidget* owner, const QString& folder, const QString& kind, const QString& title,
                       const QString& text);

// While `sheet` (an in-window modal sheet) is shown, the notices of its window
// wait hidden, so none covers the sheet's text; they come back as it goes.
void holdWhileShown(QWidget* sheet);
// `owner`'s page now shows `folder` (empty: none): the notices it showed
// about any other folder close.
void folderShown(QWidget* owner, const QString& folder);

// Shows over `window` what waits in `notices` (once the window has had a turn
// of the event loop to appear) and every notice posted later, while the
// window lives. The shell follows the application's notices with its window.
void followPending(PendingNotices& notices, QWidget* window);

}  // namespace NoticeBox
