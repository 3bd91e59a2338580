/*
 * Plays a timed series of outline effects: a single-shot timer decides when the next step starts,
 * and one animation at a time moves the progress that painting reads. startSequence clears the
 * last run and waits out the initial delay; each timeout runs advanceSequence, which picks the
 * effect, animates it and arms the timer again, so the chain goes on until stopSequence. Listeners
 * learn of new values from changed() and draw through paintCurrentEffect.
 */
#include "browse/effects/UIEffectBrowserNotifyManager.h"

#include <QTimer>
#include <QVariantAnimation>
#include <cmath>

#include "browse/effects/UIEffectStyles.h"

UIEffectBrowserNotifyManager::Config UIEffectBrowserNotifyManager::Config::standard() {
  Config c;
  c.initialDelay = 3.0;
  c.steps = {{QStringLiteral("UI-EFF-BROWSER-NOTIFY-001"), 3.0, 2.0},
             {QStringLiteral("UI-EFF-BROWSER-NOTIFY-004"), 4.0, 3.0},
             {QStringLiteral("UI-EFF-BROWSER-NOTIFY-005"), 4.0, 3.0}};
  c.loopLastStepInterval = 4.0;
  return c;
}

UIEffectBrowserNotifyManager& UIEffectBrowserNotifyManager::shared() {
  static auto* instance = new UIEffectBrowserNotifyManager();
  return *instance;
}

UIEffectBrowserNotifyManager::UIEffectBrowserNotifyManager(Config config, QObject* parent)
    : QObject(parent),
      m_config(std::move(config)),
      m_next(new QTimer(this)) {
  // Single shot, because the wait differs from step to step; advanceSequence arms it anew.
  m_next->setSingleShot(true);
  connect(m_next, &QTimer::timeout, this, [this] {
    m_scheduledMs = -1;
    advanceSequence();
  });
}

void UIEffectBrowserNotifyManager::stopProgress() {
  if (!m_progress) return;
  m_progress->stop();
  m_progress->disconnect(this);
  // deleteLater, not delete: animateProgress gets here from the finished signal of this very
  // animation, which must outlive its own emit.
  m_progress->deleteLater();
  m_progress = nullptr;
}

// A new animation for every run: one used again with another duration and
// values did not start from its start value (a later play began near its
// end), so a streamer crossed the thumbnail unseen. A play goes back to rest
// within 0.1 s once it has reached its end, not on a timer of its own that
// could cut it short.
void UIEffectBrowserNotifyManager::animateProgress(double to, int ms, bool thenBackToRest) {
  stopProgress();
  m_progress = new QVariantAnimation(this);
  m_progress->setEasingCurve(QEasingCurve::Linear);
  m_progress->setDuration(ms);
  // Starting at the current progress lets the way back begin where the play ended.
  m_progress->setStartValue(m_animationProgress);
  m_progress->setEndValue(to);
  connect(m_progress, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setProgress(v.toDouble()); });
  if (thenBackToRest)
    connect(m_progress, &QAbstractAnimation::finished, this, [this] { animateProgress(0.0, 100, false); });
  m_progress->start();
}

std::shared_ptr<const UIEffectCommand> UIEffectBrowserNotifyManager::makeEffect(const QString& id) {
  if (id == QLatin1String("UI-EFF-BROWSER-NOTIFY-001")) return std::make_shared<UIEffectBrowserNotify001>();
  if (id == QLatin1String("UI-EFF-BROWSER-NOTIFY-002")) return std::make_shared<UIEffectBrowserNotify002>();
  if (id == QLatin1String("UI-EFF-BROWSER-NOTIFY-003")) return std::make_shared<UIEffectBrowserNotify003>();
  if (id == QLatin1String("UI-EFF-BROWSER-NOTIFY-004")) return std::make_shared<UIEffectBrowserNotify004>();
  if (id == QLatin1String("UI-EFF-BROWSER-NOTIFY-005")) return std::make_shared<UIEffectBrowserNotify005>();
  return nullptr;
}

int UIEffectBrowserNotifyManager::scheduledDelayMs() const { return m_next->isActive() ? m_scheduledMs : -1; }

void UIEffectBrowserNotifyManager::schedule(double seconds) {
  m_scheduledMs = int(std::lround(seconds * 1000));
  m_next->start(m_scheduledMs);
}

void UIEffectBrowserNotifyManager::setProgress(double value) {
  // An unchanged value stays silent, which spares listeners a repaint.
  if (m_animationProgress == value) return;
  m_animationProgress = value;
  emit changed();
}

void UIEffectBrowserNotifyManager::startSequence() {
  stopSequence();
  m_isEffectActive = true;
  m_isFirstPlay = false;
  m_playCount = 0;
  m_sequenceIndex = 0;
  // Already current during the initial delay, but painted at progress 0; with no steps it stays
  // null and nothing is drawn.
  m_currentEffect = m_config.steps.isEmpty() ? nullptr : makeEffect(m_config.steps.first().effectId);
  emit changed();
  schedule(m_config.initialDelay);
}

void UIEffectBrowserNotifyManager::stopSequence() {
  m_next->stop();
  stopProgress();
  m_scheduledMs = -1;
  m_isEffectActive = false;
  // Set directly once the animation is gone, so no later frame overwrites it and the whole reset
  // sends one changed().
  m_animationProgress = 0;
  m_playCount = 0;
  m_sequenceIndex = 0;
  m_currentEffect = nullptr;
  emit changed();
}

void UIEffectBrowserNotifyManager::advanceSequence() {
  if (!m_isEffectActive || m_config.steps.isEmpty()) return;
  const int count = int(m_config.steps.size());
  // Past the end the index stays at count, so the last step repeats: with the three standard
  // steps, plays 3, 4 and 5 all use index 2.
  const Step step = m_config.steps[std::min(m_sequenceIndex, count - 1)];
  ++m_playCount;
  if (m_sequenceIndex < count) ++m_sequenceIndex;
  m_currentEffect = makeEffect(step.effectId);
  emit changed();

  animateProgress(1.0, int(std::lround(step.playDuration * 1000)), true);

  // The wait runs from the start of the play, so play time and pause add up: the standard steps
  // wait 3 + 2 = 5 s, 4 + 3 = 7 s and 7 s, then 4 + 4 = 8 s from the fourth play on.
  const double pause = m_playCount > count ? m_config.loopLastStepInterval : step.intervalAfter;
  schedule(step.playDuration + pause);
}

void UIEffectBrowserNotifyManager::paintCurrentEffect(QPainter& p, const QRectF& rect, double cornerRadius) const {
  if (!m_isEffectActive || !m_currentEffect) return;
  m_currentEffect->paint(p, rect, cornerRadius, m_animationProgress);
}
