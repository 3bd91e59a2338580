#pragma once
#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

#include "repertoire/FavouriteMove.h"

// One category tab of a repertoire's item page: shows the category with its
// number of fav PNGs, selects it on a click, and takes a fav PNG dropped on it
// into this category (the favourite file goes along).
class CategoryDropTarget : public QAbstractButton {
  Q_OBJECT
 public:
  CategoryDropTarget(const QString& category, const QString& bundlePath, QWidget* parent = nullptr);

  QString category() const { return m_category; }
  int count() const { return m_count; }
  bool isEmpty() const { return m_count == 0; }
  bool isSelected() const { return m_selected; }
  bool isTargeted() const { return m_targeted; }
  void setCount(int count);
  void setSelected(bool selected);

  std::function<void()> onSelect;
  std::function<void()> onDropComplete;

  // The drop: true when there is at least one URL. Only the first one is
  // taken; it moves on the repertoire's move queue, one drop after another.
  bool performDrop(const QList<QUrl>& urls);
  void handleDrop(const QString& pngPath);
  // Every finished move, complete or not (tests wait on it).
  std::function<void(const FavouriteMove::Result&)> onMoveFinished;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QFont labelFont() const;
  QString labelText() const;

  QString m_category;
  QString m_bundlePath;
  int m_count = 0;
  bool m_selected = false;
  bool m_targeted = false;
};
