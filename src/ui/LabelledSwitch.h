#pragma once
#include <QAbstractButton>

// A small switch-style toggle with its label on the leading side (no label:
// the switch alone). Narrower than its label, the label ends in "…".
class LabelledSwitch : public QAbstractButton {
  Q_OBJECT
 public:
  explicit LabelledSwitch(const QString& label, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The label as drawn at the switch's width, and where.
  QString shownText() const;
  QRect textRect() const;

 protected:
  void paintEvent(QPaintEvent*) override;
};
