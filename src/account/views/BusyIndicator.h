#pragma once
#include <QColor>
#include <QTimer>
#include <QWidget>

// A small spinning arc: the indeterminate progress indicator of the account views.
class BusyIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit BusyIndicator(int diameter, QColor color, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {m_diameter, m_diameter}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override { m_timer.start(); }
  void hideEvent(QHideEvent*) override { m_timer.stop(); }

 private:
  int m_diameter;
  QColor m_color;
  int m_angle = 0;
  QTimer m_timer;
};
