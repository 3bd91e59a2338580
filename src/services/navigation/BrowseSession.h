#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <optional>

#include "state/AppMode.h"
#include "services/culling/CullingOperations.h"
#include "services/navigation/FilmRollLayout.h"
#include "services/navigation/FolderNavigationUtils.h"

class CreativeControls;
class QELModeState;

// A browse mode's folder browser without its screen: the selection of the
// browsed folder and its one move rule (files the mode's layout leaves out
// are stepped over, a row is the layout's row, the list's edges stop the
// move), clicks, colour labels, delete to the Trash with its undo, rotate and
// folder steps, and the save of the browse position. The hotkey dispatcher
// and the mode views call it; the views paint the state. Runs on the main
// thread.
class BrowseSession : public QObject {
  Q_OBJECT
 public:
  // How the mode lays out the folder: a grid of effectiveImagesPerRow
  // columns, or the film roll (rows of six, only files with a frame).
  enum class Layout { grid, filmRoll };
  enum class Move { previous, next, up, down };
  // The roll of mode 3 is a film roll; every other mode a grid.
  static Layout layoutFor(AppMode mode);

  struct Rules {
    Layout layout = Layout::grid;
    // Moves, clicks and a finished load save the position.
    bool savesEachSelection = false;
    bool savesProfessionalStyle = true;
    // Begins the save's log line ("QELMode3View"); empty: no line.
    QString name;
    // When a move's selection is written: at once (the caller already runs
    // on the main queue) or queued behind earlier blocks.
    Culling::When moveWrites = Culling::When::now;
    Culling::LabelOptions labels;
  };

  // A grid that saves nothing (a page without its own session).
  explicit BrowseSession(QELModeState& state);
  BrowseSession(QELModeState& state, Rules rules, QObject* parent = nullptr);
  ~BrowseSession() override;

  QELModeState& state() const { return m_state; }
  const Rules& rules() const { return m_rules; }

  // The file a move lands on: nothing without a selection or when no shown
  // file lies that way.
  std::optional<int> moveTarget(Move move) const;
  // Whether the arrows may land on file `index`.
  bool isShown(int index) const;
  // The row of the up and down moves.
  int rowStep() const;
  // How many frames a row the film roll draws (its width decides).
  void setRollFramesPerRow(int perRow) { m_rollPerRow = std::max(1, perRow); }
  // Moves the selection and records the direction (now or queued); saves
  // when the rules say so. True when a move was made.
  bool move(Move move, Culling::When when);
  // A key's move: written as the rules say.
  bool move(Move move) { return this->move(move, m_rules.moveWrites); }
  // A click: selects `index` (no direction) and saves when the rules say so.
  void select(int index);
  void saveState();

  // Toggles the colour's tag on the selected file; a refusal is reported
  // through labelRefused, a wait for another copy of QEL writing the
  // folder's labels through labelWaiting (and labelWaitEnded once over).
  void toggleLabel(ImageAnnotation::Color color);
  // Moves the selected file to the Trash with an undo entry; the list
  // changes once the file has gone (BrowseTrash), and a file that did not
  // go is reported through deleteFailed. `logPrefix` names the caller in the
  // log lines, as for the ones below.
  void deleteSelected(const QString& logPrefix);
  // Puts back the newest undo entry not already on its way back, selected;
  // a file that does not come back is reported through restoreFailed.
  void restoreLastDeleted(const QString& logPrefix);
  // Rotate left, queued on the rotation worker.
  void rotateLeft(const QString& logPrefix);
  // The next or previous sibling folder.
  void stepFolder(FolderNavigationDirection direction);

  // Creative mode's own keys and tool checks, made on first use.
  CreativeControls& creative();

 signals:
  // The file refused a label change: the text to show the user.
  void labelRefused(const QString& error);
  // A label write has waited a while for another copy of QEL that holds the
  // folder's labels: the text to show until labelWaitEnded.
  void labelWaiting(const QString& message);
  void labelWaitEnded();
  // The selected file did not go to the Trash: the text to show the user.
  void deleteFailed(const QString& error);
  // The newest deleted file did not come back: the text to show the user.
  void restoreFailed(const QString& error);

 private:
  QELModeState& m_state;
  Rules m_rules;
  CreativeControls* m_creative = nullptr;
  int m_rollPerRow = FilmRollLayout::kPerRow;
  // The roll's placement of the list, kept for a held arrow's walk.
  mutable QStringList m_placedFiles;
  mutable QList<FilmRollLayout::Slot> m_placed;
};
