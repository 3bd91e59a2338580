#pragma once
#include <QColor>
#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/ChromeWidgets.h"
#include "platform/Binding.h"
#include "state/QELModeState.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class FolderPrompts;

struct ToolbarChromeColors {
  QColor background;
  QColor divider;
};

// The building blocks of the browse modes' top bars.
namespace ToolbarComponents {

using FolderSelect = std::function<void(const QUrl&)>;

const ButtonColors& lightButtonColors();  // browse mode 1
const ButtonColors& darkButtonColors();   // browse modes 2, 3, 4 and creative mode
QColor lightLabelColor();
const ToolbarChromeColors& lightChromeColors();

// The folder button's action: the folder panel once access has been asked
// for, else the access check alone.
void chooseFolder(QELModeState& state, FolderSelect onFolderSelect, QWidget* anchor = nullptr);
// Raises the state's permission alert when folder access is missing; marks
// the request as made (also in the user defaults).
void requestFolderAccess(QELModeState& state);
// A non-modal folder chooser, starting in the browsed folder; the chosen
// folder reaches `onFolderSelect` from the main queue.
void openFolderPanel(QELModeState& state, FolderSelect onFolderSelect, QWidget* anchor = nullptr);

// What a folder importer returns: an error, or the chosen folders.
struct FolderImportResult {
  std::optional<QString> error;
  QList<QUrl> urls;
};
void handleFolderImport(const FolderImportResult& result, const FolderSelect& onFolderSelect);

// The browsed folder relative to the navigation base (may be empty), or
// nothing when no folder is known.
std::optional<QString> folderDisplayName(const QELModeState& state);

// The folder button's text and whether it is drawn in the caption font.
struct FolderButtonText {
  QString text;
  bool caption = false;
};
FolderButtonText folderButtonText(const QELModeState& state);

// The row of a top bar: 16 by 12 margins, items 16 apart.
QHBoxLayout* barLayout(QWidget* bar);

// The folder button of a top bar and the prompts behind it: a click chooses
// a folder (asking for access the first time), and the access alert and the
// folder importer follow the state's flags from the first main-queue turn
// after the bar is made.
struct FolderChooser {
  ChromeButton* button;
  FolderPrompts* prompts;
};
FolderChooser folderChooser(QELModeState& state, FolderSelect onFolderSelect, QWidget* bar);

// Labels of the buttons (the host connects the actions).
ChromeButton* folderButton(QWidget* parent);
void updateFolderButton(ChromeButton* button, const QELModeState& state, const ButtonColors& colors);
ChromeButton* fullScreenButton(QWidget* parent);
void updateFullScreenButton(ChromeButton* button, bool isFullScreen, const ButtonColors& colors);
ChromeButton* copyPathButton(const ButtonColors& colors, QWidget* parent);
ChromeButton* openPathButton(const ButtonColors& colors, QWidget* parent);

// Logs changes of the folder fields ("<prefix>授权目录更新: old -> new", a
// missing value as "nil"), not their values when the bar is made.
class FolderFieldLog {
 public:
  FolderFieldLog(const QELModeState& state, QString prefix);
  void update(const QELModeState& state);

 private:
  QString m_prefix;
  std::optional<QString> m_authorized, m_pathRef, m_folder;
};

// A top bar's watch of the state: a change of a folder field is logged
// through `log`; it, a change of the navigation base or the style, or of one
// of the bar's own `shown` fields, asks `refresh` (once per turn is the
// caller's to arrange).
void followState(QWidget* bar, QELModeState& state, FolderFieldLog& log, const QList<QELModeState::Field>& shown,
                 std::function<void()> refresh);

// Tests answer the folder panel themselves (nothing: cancelled). An empty
// function restores the real dialog.
using FolderPanel = std::function<void(const QString& startFolder, std::function<void(std::optional<QUrl>)> answer)>;
void setFolderPanelForTesting(FolderPanel panel);

}  // namespace ToolbarComponents

// "每行图像:" and a menu of the choices, bound to a value. The picker shows
// the choice: the most a row holds (a narrow window draws fewer).
class ImagesPerRowMenu : public QWidget {
  Q_OBJECT
 public:
  ImagesPerRowMenu(Binding<int> selection, const QList<int>& options, const QColor& labelColor,
                   QWidget* parent = nullptr);
  // Shows the bound value again.
  void refresh();
  QComboBox* picker() const { return m_picker; }
  // The number the picker shows.
  QString displayedText() const;

 private:
  Binding<int> m_selection;
  QList<int> m_options;
  std::optional<int> m_extra;  // the shown value that is none of the options
  QComboBox* m_picker;
};

// "已选择: <path>" and "(N 张图像)"; empty while no folder is set.
class FolderInfoView : public QWidget {
  Q_OBJECT
 public:
  FolderInfoView(const QColor& color, QWidget* parent = nullptr);
  void refresh(const QELModeState& state);
  QString pathText() const;
  QString countText() const;

 private:
  class ElidedLabel* m_path;
  QLabel* m_count;
};
