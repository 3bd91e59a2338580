#include "analysis/histogram/views/HistogramOverlayView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/state/QELModeState.h"
#include "ui/ChromeWidgets.h"
#include "ui/OverlayCard.h"

HistogramOverlayView::HistogramOverlayView(QELModeState& state, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_state(&state) {
  m_card = new OverlayCard(QStringLiteral("直方图"), std::move(onClose), this);
  m_file = new QLabel(m_card);
  m_file->setFont(ChromeFonts::system(12));
  m_file->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.75);"));
  m_file->setWordWrap(true);
  m_card->body()->addWidget(m_file);
  m_card->body()->addStretch(1);
  connect(&state, &Observable::changed, this, [this](int field) {
    using F = QELModeState::Field;
    if (F(field) == F::selectedImageIndex || F(field) == F::imageFiles) refresh();
  });
  refresh();
  resize(sizeHint());
}

void HistogramOverlayView::refresh() {
  if (!m_state) return;
  const auto name = m_state->selectedImageFileName();
  m_file->setText(name ? *name : QStringLiteral("未选择图像"));
}

void HistogramOverlayView::resizeEvent(QResizeEvent*) { m_card->setGeometry(rect()); }
