/*
 * Declares the concrete effects behind the UIEffectCommand interface. They hold no data, so one
 * const object can be painted any number of times, with the progress passed in on each call.
 * UIEffectBrowserNotifyManager::makeEffect creates them by id.
 */
#pragma once
#include <QColor>
#include <QList>

#include "browse/effects/UIEffectCommand.h"

// The five effect styles: moving streamers (001 gentle blue, 002 strong
// warm with soft ends, 004 rainbow), a pulsing accent border (003) and a
// white breathing glow (005).

class UIEffectBrowserNotify001 : public UIEffectCommand {
 public:
  // Must stay equal to the literal that makeEffect compares, or the effect would report another id
  // than the one it was requested by.
  QString id() const override { return QStringLiteral("UI-EFF-BROWSER-NOTIFY-001"); }
  QString name() const override;
  QString description() const override;
  // Hides the base's three-argument paint for calls on this type; reach that one through a
  // UIEffectCommand reference or pointer.
  void paint(QPainter& p, const QRectF& rect, double cornerRadius, double progress) const override;
};

class UIEffectBrowserNotify002 : public UIEffectCommand {
 public:
  QString id() const override { return QStringLiteral("UI-EFF-BROWSER-NOTIFY-002"); }
  QString name() const override;
  QString description() const override;
  void paint(QPainter& p, const QRectF& rect, double cornerRadius, double progress) const override;
};

// Unlike the streamers and the breathing glow, it can be seen on a small frame at progress 0 too.
class UIEffectBrowserNotify003 : public UIEffectCommand {
 public:
  QString id() const override { return QStringLiteral("UI-EFF-BROWSER-NOTIFY-003"); }
  QString name() const override;
  QString description() const override;
  void paint(QPainter& p, const QRectF& rect, double cornerRadius, double progress) const override;
};

class UIEffectBrowserNotify004 : public UIEffectCommand {
 public:
  QString id() const override { return QStringLiteral("UI-EFF-BROWSER-NOTIFY-004"); }
  QString name() const override;
  QString description() const override;
  void paint(QPainter& p, const QRectF& rect, double cornerRadius, double progress) const override;
};

class UIEffectBrowserNotify005 : public UIEffectCommand {
 public:
  QString id() const override { return QStringLiteral("UI-EFF-BROWSER-NOTIFY-005"); }
  QString name() const override;
  QString description() const override;
  void paint(QPainter& p, const QRectF& rect, double cornerRadius, double progress) const override;
  // The breathing intensity: ease-in-out of the progress.
  static double intensity(double progress);
};
