#pragma once
#include <QHash>
#include <QImage>
#include <QList>
#include <optional>

#include "browse/common/BrowseScrollArea.h"
#include "browse/mode3/FilmFrameView3.h"
#include "services/navigation/FilmRollLayout.h"

// The browse area of the film-roll mode: a header with the roll's date and
// the folder's image count above rows of six film frames (fewer a row in a
// narrow window),
// files placed by the number in their names (FilmRollLayout). A click
// reports the frame's file index; the selected frame's row is kept wholly in
// view with the least scroll.
class BrowseAreaView3 : public BrowseScrollArea {
  Q_OBJECT
 public:
  static constexpr int kRowGap = 12;
  static constexpr int kFrameGap = 8;

  BrowseAreaView3(QELModeState& state, std::function<void(int)> onImageSelect, QWidget* parent = nullptr);

  const QList<FilmRollLayout::Slot>& rollSlots() const { return m_slots; }
  int rowCount() const { return m_rows; }
  int frameSize() const { return m_frameSize; }
  int framesPerRow() const { return m_perRow; }
  // The width at which the roll holds six frames a row.
  int comfortableWidth() const;
  // The header's texts: the roll's date (empty when unknown or not read yet;
  // RollDate reads it off the GUI thread) and "N 张".
  QString rollDateText() const { return m_rollDate; }
  QString countText() const;
  // A slot's frame square in viewport coordinates; empty past the rows.
  QRect frameRectInViewport(int slot) const;
  int slotAt(const QPoint& viewportPos) const;  // a filled slot, or -1
  // Files of the list that get no frame.
  int hiddenCount() const;

  void frameTapped(int fileIndex, const QString& fileName);

 signals:
  // The roll's width changed how many frames a row holds.
  void framesPerRowChanged(int perRow);

 protected:
  void relayout() override;
  std::optional<SelectionPlace> selectionPlace() const override;
  int contentHeight() const override;
  void thumbnailPass() override;
  void paintCells(QPainter& p, const QRect& dirty) override;
  void handleSelectionChange(std::optional<int> oldIndex, std::optional<int> newIndex) override;
  void handleImageFilesChange(const QStringList& oldFiles, const QStringList& newFiles) override;
  void updateSpinningCells() override;
  void updateFile(const QString& fileName) override;

  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  int headerHeight() const;
  int slotsDrawn() const;
  int rowsTop() const;
  QRect frameRect(int slot) const;  // content coordinates
  // The stretch the row of a slot needs on screen (with half the row gap, or
  // the header and padding for the first and last rows).
  GridScrollRules::Span keepSpan(int slot) const;
  std::pair<int, int> rowsOnScreen() const;
  void scrollToSlot(int slot, GridScrollRules::Anchor anchor);
  void setPressed(int slot);
  void requestRollDate();
  // The frame as painted, kept until anything it shows changes: a held key
  // repaints the whole roll, and painting 42 frames afresh takes longer than
  // a key repeat on a busy machine.
  QImage frameTile(const QString& fileName, const FilmFrameView3::Frame& frame, double devicePixelRatio);

  QList<FilmRollLayout::Slot> m_slots;
  QStringList m_laidOutFiles;
  int m_rows = 0;
  int m_perRow = FilmRollLayout::kPerRow;
  int m_frameSize = FilmRollLayout::kSmallFrame;
  int m_pressedSlot = -1;
  QString m_rollDatePath;  // the file the date is (being) read from
  QString m_rollDate;
  struct Tile {
    QString state;  // what the frame shows
    QImage image;
  };
  QHash<QString, Tile> m_tiles;  // by file name, for the frames of the roll
};
