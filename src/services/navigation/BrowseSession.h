#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "app/state/AppMode.h"
#include "services/culling/CullingOperations.h"
#include "services/navigation/FilmRollLayout.h"

class QELModeState;

// A browse mode's folder browser without its screen: the selection of the
// browsed folder and its one move rule (files the mode's layout leaves out
// are stepped over, a row is the layout's row, the list's edges stop the
// move), clicks, and the save of the browse position. The mode views paint
// the state and forward input here. Runs on the main thread.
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
  // Moves the selection and records the direction (now or queued); saves
  // when the rules say so. True when a move was made.
  bool move(Move move, Culling::When when);
  // A click: selects `index` (no direction) and saves when the rules say so.
  void select(int index);
  void saveState();

 private:
  QELModeState& m_state;
  Rules m_rules;
  // The roll's placement of the list, kept for a held arrow's walk.
  mutable QStringList m_placedFiles;
  mutable QList<FilmRollLayout::Slot> m_placed;
};
