#pragma once
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <memory>

#include "browse/effects/UIEffectCommand.h"

class QPainter;
class QTimer;
class QVariantAnimation;

// The process-wide sequence of attention effects on the selected cell: after
// an initial delay each step plays its effect (progress 0 → 1 over the play
// time, back to 0 in 0.1 s), pauses, and the last step loops. Main thread
// only; changed() follows every change of the three published values.
class UIEffectBrowserNotifyManager : public QObject {
  Q_OBJECT
 public:
  struct Step {
    QString effectId;
    double playDuration;   // seconds
    double intervalAfter;  // seconds
  };
  struct Config {
    double initialDelay = 3.0;
    QList<Step> steps;
    double loopLastStepInterval = 4.0;
    static Config standard();
  };

  static UIEffectBrowserNotifyManager& shared();
  explicit UIEffectBrowserNotifyManager(Config config = Config::standard(), QObject* parent = nullptr);

  // The style for an id "UI-EFF-BROWSER-NOTIFY-001" ... "-005"; null otherwise.
  static std::shared_ptr<const UIEffectCommand> makeEffect(const QString& id);

  bool isEffectActive() const { return m_isEffectActive; }
  std::shared_ptr<const UIEffectCommand> currentEffect() const { return m_currentEffect; }
  double animationProgress() const { return m_animationProgress; }
  int playCount() const { return m_playCount; }
  int sequenceIndex() const { return m_sequenceIndex; }
  // Milliseconds until the next step, as last scheduled; -1 when none is.
  int scheduledDelayMs() const;

  void startSequence();
  void stopSequence();
  void advanceSequence();

  // Draws the current effect around a thumbnail while a sequence runs.
  void paintCurrentEffect(QPainter& p, const QRectF& rect, double cornerRadius) const;

 signals:
  void changed();

 private:
  void schedule(double seconds);
  void setProgress(double value);
  void animateProgress(double to, int ms, bool thenBackToRest = false);
  void stopProgress();

  Config m_config;
  bool m_isEffectActive = false;
  bool m_isFirstPlay = true;
  std::shared_ptr<const UIEffectCommand> m_currentEffect;
  double m_animationProgress = 0;
  int m_playCount = 0;
  int m_sequenceIndex = 0;
  int m_scheduledMs = -1;
  QTimer* m_next;
  QVariantAnimation* m_progress = nullptr;
};
