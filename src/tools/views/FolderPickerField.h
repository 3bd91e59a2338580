#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>

#include "tools/FolderDrop.h"

class ElidedLabel;
class QMimeData;
class SymbolLabel;

// The look shared by the folder tools' buttons.
namespace ToolButtons {
// The filled accent button of a tool's main action.
QPushButton* prominent(const QString& text, QWidget* parent);
// A plain bordered button.
QPushButton* bordered(const QString& text, QWidget* parent);
}  // namespace ToolButtons

class QLabel;
class Spinner;

// A tool's action button whose label is a symbol and a text, or a spinner and
// a busy text while its work runs.
class ToolActionButton : public QPushButton {
  Q_OBJECT
 public:
  enum class Look { prominent, bordered, destructive };
  ToolActionButton(const QString& symbol, const QString& title, const QString& busyTitle, Look look,
                   QWidget* parent = nullptr);
  void setBusy(bool busy);
  bool isBusy() const { return m_busy; }
  // The text shown now.
  QString title() const;

 private:
  QString m_title;
  QString m_busyTitle;
  bool m_busy = false;
  Spinner* m_spinner = nullptr;
  SymbolLabel* m_symbol = nullptr;
  QLabel* m_text = nullptr;
};

// Texts the folder tools share.
namespace ToolText {
// A size in megabytes or gigabytes (decimal units, as the file manager shows).
QString megaGigaBytes(qint64 bytes);
// `fraction` x 100 cut to a whole number, then "%".
QString percent(double fraction);
}  // namespace ToolText

// A labelled field for one folder: its path or a placeholder, a "选择…"
// button, and a dropped folder. Where the user chose last (the chosen
// folder's parent) is remembered under `lastLocationKey`, and the next
// picker opens there.
class FolderPickerField : public QWidget {
  Q_OBJECT
 public:
  FolderPickerField(const QString& title, const QString& lastLocationKey, const QString& placeholder,
                    bool allowsDragAndDrop = true, QWidget* parent = nullptr);

  // The chosen folder; empty when none. The owner may set or clear it.
  QString folder() const { return m_folder; }
  void setFolder(const QString& path);
  // Takes `path` as the user's choice: sets it and remembers its parent.
  void select(const QString& path);
  // Opens the folder picker (window-modal; the answer comes later).
  void chooseFolder();
  // A drop on the field: true when it is taken (a local file was offered);
  // the field changes only once the file system says it is a folder.
  bool handleDrop(const QMimeData* mime);

  bool isTargeted() const { return m_targeted; }
  QAbstractButton* chooseButton() const { return m_choose; }
  QString lastLocationKey() const { return m_key; }

 signals:
  // The user chose a folder (picker or drop); not sent by setFolder().
  void folderSelected(const QString& path);

 protected:
  // The field row (not the title) takes drags and draws the outline.
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void setTargeted(bool on);
  void refresh();

  QString m_key;
  QString m_placeholder;
  bool m_allowsDrop;
  bool m_targeted = false;
  quint64 m_generation = 0;  // a later choice wins over a drop still being checked
  QString m_folder;
  QWidget* m_box = nullptr;
  SymbolLabel* m_symbol = nullptr;
  ElidedLabel* m_path = nullptr;
  QPushButton* m_choose = nullptr;
};

// The dashed drop zone of the split, RAW pick and clean-up tools: a symbol,
// a hint, a choose button and, once set, the folder's path. A dropped item
// that is a folder comes out of folderDropped(); anything else is ignored.
class FolderDropZone : public QWidget {
  Q_OBJECT
 public:
  FolderDropZone(const QString& symbol, const QColor& symbolColor, int symbolSize, const QString& hint,
                 const QString& buttonTitle, int height, QWidget* parent = nullptr);
  void setPath(const QString& path);
  QString path() const { return m_pathText; }
  QAbstractButton* chooseButton() const { return m_choose; }
  // What a drop does: true when a local file was offered (then the item is
  // checked for being a folder off the GUI thread).
  bool handleDrop(const QMimeData* mime);

 signals:
  void chooseClicked();
  void folderDropped(const QString& path);

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  QString m_pathText;
  quint64 m_generation = 0;
  ElidedLabel* m_path = nullptr;
  QPushButton* m_choose = nullptr;
};
