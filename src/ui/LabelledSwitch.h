#pragma once
#include <QAbstractButton>

// A small switch-style toggle with its label on the leading side (no label:
// the switch alone).
class LabelledSwitch : public QAbstractButton {
  Q_OBJECT
 public:
  explicit LabelledSwitch(const QString& label, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};
