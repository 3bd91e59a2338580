#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

// The views' one folder picker. The engine asks for a folder through
// Prompter::chooseFolder, which WidgetPrompter answers with this.
namespace FolderPicker {

enum class Modality {
  none,      // beside the windows; pick() returns at once
  window,    // blocks its own window only; pick() returns at once
  blocking,  // blocks the application; the answer comes before pick() returns
};

struct Options {
  QString title;        // empty: the toolkit's
  QString startFolder;  // empty: defaultStartFolder()
  QString acceptLabel;  // empty: the toolkit's
  QString message;      // a line under the controls (Qt's own dialog only)
  QString toolTip;
  QString objectName;   // to find the dialog (tests)
  bool readOnly = false;   // no new folders from here
  bool ownDialog = false;  // Qt's dialog even where the desktop has its own
  Modality modality = Modality::window;
};

// Where a picker opens when its caller names no folder: the last folder
// chosen in any picker of this session, else the folder the shell names
// (the local work folder), else the home folder (never the program's
// working folder).
QString defaultStartFolder();
void setFallbackStartFolder(std::function<QString()> folder);
void forgetLastChosen();  // tests

// The chosen folder's path; nothing when the picker was cancelled or closed.
using Answer = std::function<void(std::optional<QString> folder)>;

// Shows a picker for one existing folder over `parent` (may be null) and
// calls `answer` once when it closes (not when `parent` takes an open one
// away with it). The dialog deletes itself when done; the result is the open
// dialog (close() cancels it), null for `blocking`.
QFileDialog* pick(QWidget* parent, const Options& options, Answer answer);

// The same for several folders at once (bundles are folders); always Qt's
// own dialog, whose views take an extended selection.
using SeveralAnswer = std::function<void(std::optional<QStringList> folders)>;
QFileDialog* pickSeveral(QWidget* parent, const Options& options, SeveralAnswer answer);

}  // namespace FolderPicker
