#pragma once
#include <QWidget>
#include <functional>
#include <optional>

#include "cards/DigitalCardStats.h"
#include "cards/views/StorageTexts.h"

// The small tile of a recognised camera card: camera model (or type), the
// JPG count and the RAW or video count on a tinted rounded background. It is
// as tall as its row; a double click anywhere on it runs its action. Without
// statistics it is hidden and takes no room.
class DigitalCardView : public QWidget {
  Q_OBJECT
 public:
  explicit DigitalCardView(QWidget* parent = nullptr);

  void setValues(const std::optional<DigitalCardStats>& stats, bool isDimmed, std::function<void()> onDoubleTap,
                 double cardWidth = 112);

  const std::optional<DigitalCardStats>& stats() const { return m_stats; }
  bool isDimmed() const { return m_isDimmed; }
  const StorageTexts::CardTileTexts& texts() const { return m_texts; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  std::optional<DigitalCardStats> m_stats;
  bool m_isDimmed = false;
  std::function<void()> m_onDoubleTap;
  int m_width = 112;
  StorageTexts::CardTileTexts m_texts;
};
