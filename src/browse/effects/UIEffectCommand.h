#pragma once
#include <QRectF>
#include <QString>

class QPainter;

// One attention effect drawn around the selected thumbnail: an outline of
// the thumbnail's rounded frame, stroked centred on its edge, animated by a
// progress from 0 to 1 that the effect manager drives.
class UIEffectCommand {
 public:
  virtual ~UIEffectCommand() = default;
  virtual QString id() const = 0;
  virtual QString name() const = 0;
  virtual QString description() const = 0;
  // Draws the effect for the frame `rect` with the given corner radius at
  // `progress`.
  virtual void paint(QPainter& p, const QRectF& rect, double cornerRadius, double progress) const = 0;
  // The same at the shared manager's current progress.
  void paint(QPainter& p, const QRectF& rect, double cornerRadius) const;
};
