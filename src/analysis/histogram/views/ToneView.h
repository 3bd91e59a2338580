#pragma once
#include <QWidget>
#include <optional>

#include "analysis/histogram/ToneType.h"

class QTimer;

// The tone caption: the class name, and while the pointer rests on it the
// class description scrolling sideways beside it without end.
class ToneView : public QWidget {
 public:
  static constexpr int kWidth = 150;
  static constexpr double kScrollSpeed = 20;  // points per second

  explicit ToneView(QWidget* parent = nullptr);
  void setToneType(std::optional<ToneType> tone);
  std::optional<ToneType> toneType() const { return m_tone; }

  // The marquee's text: the description three times, three blanks apart.
  static QString marqueeText(ToneType tone);
  bool isHovering() const { return m_hovering; }
  bool isScrolling() const { return m_scrolling; }
  double scrollOffset() const { return m_offset; }
  // Width left beside the name for the marquee, never negative.
  static int marqueeWidth(int nameWidth) { return std::max(0, kWidth - nameWidth - 8); }

  QSize sizeHint() const override { return {kWidth, 20}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  void startScrolling();
  void tick();

  std::optional<ToneType> m_tone;
  bool m_hovering = false;
  bool m_scrolling = false;
  double m_offset = 0;
  double m_distance = 0;  // one copy of the description
  qint64 m_scrollStart = 0;
  QTimer* m_timer;
};
