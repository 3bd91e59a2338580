#pragma once
#include <QDateTime>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>

class QTimer;
class QVariantAnimation;

// A small dark card with the progress of a long folder operation of creative
// mode (index run, name grouping, watermark reading, App ID sorting): title,
// bar, percentage, done/total and a clock of the time since the operation
// started. It only shows what its owner gives it; the clock runs while the
// card is on screen, from the start time it had when it came on screen.
class NameGroupingProgressView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 320;

  explicit NameGroupingProgressView(QWidget* parent = nullptr);

  // The owner's figures, given again whenever they change.
  void setValues(double progress, int currentCount, int totalCount, const std::optional<QDateTime>& startTime,
                 const QString& title);

  double progress() const { return m_progress; }
  int currentCount() const { return m_currentCount; }
  int totalCount() const { return m_totalCount; }
  const QString& title() const { return m_title; }
  double currentElapsedTime() const { return m_currentElapsedTime; }
  bool isClockRunning() const;

  // "42%" for 0.427 (truncated); a progress that is not a finite number
  // shows 0%.
  static QString percentText(double progress);
  // "12 / 340".
  static QString countsText(int currentCount, int totalCount);
  // "01:15" for 75.9 s; minutes are not capped ("100:05").
  static QString clockText(double seconds);

  QSize sizeHint() const override;

  // Where each text is drawn (centred in the card) and the bar's top.
  struct Placement {
    QRectF title, percent, counts, clock;
    double barTop = 0;
  };
  Placement placement() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void startClock();
  void stopClock();
  void tick();

  double m_progress = 0;
  int m_currentCount = 0;
  int m_totalCount = 0;
  std::optional<QDateTime> m_startTime;
  QString m_title;
  double m_currentElapsedTime = 0;
  std::optional<QDateTime> m_clockStart;  // taken when the card came on screen
  QTimer* m_timer = nullptr;
  QVariantAnimation* m_bar = nullptr;  // the drawn fraction, eased to `progress`
  double m_drawnFraction = 0;
};
