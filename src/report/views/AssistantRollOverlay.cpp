#include "report/views/AssistantRollOverlay.h"

#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/state/QELModeState.h"
#include "platform/Log.h"
#include "ui/ChromeWidgets.h"
#include "ui/OverlayCard.h"

AssistantRollOverlay::AssistantRollOverlay(QELModeState& state, std::function<void()> onClose, QWidget* host)
    : QWidget(host), m_state(&state) {
  m_card = new OverlayCard(QStringLiteral("组照分析器"), std::move(onClose), this);
  m_folder = new QLabel(m_card);
  m_folder->setFont(ChromeFonts::system(12));
  m_folder->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.75);"));
  m_folder->setWordWrap(true);
  m_card->body()->addWidget(m_folder);
  m_card->body()->addStretch(1);
  connect(&state, &Observable::changed, this, [this](int field) {
    using F = QELModeState::Field;
    if (F(field) == F::originalFolderPath || F(field) == F::imageFiles) refresh();
  });
  if (host) host->installEventFilter(this);
  refresh();
  place();
}

void AssistantRollOverlay::logFeatureBanner() {
  Log::line(QStringLiteral("=== FEATURE: ASSISTANT_ROLL ==="));
  Log::line(QStringLiteral("✅ 组照分析器 已被正确触发 (PROFESSOR/ASSISTANT/ASSISTANT_ROLL)"));
  Log::line(QStringLiteral("=== END FEATURE: ASSISTANT_ROLL ==="));
}

void AssistantRollOverlay::refresh() {
  if (!m_state) return;
  const auto folder = m_state->originalFolderPath.get();
  m_folder->setText(folder ? QStringLiteral("%1 · %2 张图像")
                                 .arg(QDir(*folder).dirName())
                                 .arg(m_state->imageFiles->size())
                           : QStringLiteral("尚未选择文件夹"));
}

void AssistantRollOverlay::place() {
  if (QWidget* host = parentWidget()) setGeometry(host->rect());
  const QSize size(560, 200);
  m_card->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

bool AssistantRollOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}

void AssistantRollOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, 60));
}
