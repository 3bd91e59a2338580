#pragma once
#include <QPointF>
#include <QVector>
#include <QWidget>

// Three channel curves, one value per bin in 0…1 (dark bins left, higher
// values nearer the top), over a faint ground and a grid of four bands.
struct HistogramGraphModel {
  QVector<double> red;
  QVector<double> green;
  QVector<double> blue;
};

class HistogramGraphView : public QWidget {
 public:
  explicit HistogramGraphView(QWidget* parent = nullptr);
  void setModel(const HistogramGraphModel& model);
  const HistogramGraphModel& model() const { return m_model; }

  // The polyline of one channel in a w × h box; none below two values.
  static QVector<QPointF> curvePoints(const QVector<double>& values, double w, double h);

  QSize sizeHint() const override { return {150, 112}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  HistogramGraphModel m_model;
};
