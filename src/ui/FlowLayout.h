#pragma once
#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

// Children left to right in rows of their preferred size, starting a new row
// when the next child would end beyond the width. `spacing` is both the gap
// between neighbours and the gap between rows; rows are top-aligned.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int spacing = 0);
  ~FlowLayout() override;

  // The width used when none is given (the preferred size asks without one).
  static constexpr int kUnspecifiedWidth = 10;

  struct Arrangement {
    QSize size;           // always `maxWidth` wide
    QList<QRect> frames;  // one per size, in order
  };
  // A child wraps only when the row already holds one and it would end
  // beyond `maxWidth`; a child wider than `maxWidth` stands alone.
  static Arrangement arrangeSubviews(const QList<QSize>& sizes, int maxWidth, int spacing);

  int spacing() const override { return m_spacing; }
  void setSpacing(int spacing) override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return int(m_items.size()); }
  QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  QList<QLayoutItem*> visibleItems() const;
  Arrangement arrange(int width) const;

  QList<QLayoutItem*> m_items;
  int m_spacing = 0;
};
