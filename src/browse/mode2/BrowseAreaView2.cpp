/*
 * Adds an animated effect over the selected cell of the thumbnail grid inherited from
 * BrowseAreaView4. Selection changes and the view's own show and hide events start or stop the
 * effect manager's sequence. Each change the manager signals repaints the selected cell, whose
 * overlay then asks the manager to paint the current effect.
 */
#include "browse/mode2/BrowseAreaView2.h"

#include <QPainter>
#include <QShowEvent>
#include <QHideEvent>

#include "state/QELModeState.h"
#include "browse/effects/UIEffectBrowserNotifyManager.h"

BrowseAreaView2::BrowseAreaView2(QELModeState& state, std::function<void(int)> onImageSelect, QWidget* parent)
    : BrowseAreaView4(state, std::move(onImageSelect), QStringLiteral("BrowseAreaView2 - "),
                      ThumbnailGridLayout(kPadding, kSpacing), parent),
      m_effects(&UIEffectBrowserNotifyManager::shared()) {
  watchEffects();
}

BrowseAreaView2::~BrowseAreaView2() {
  // When QWidget's destructor runs, this class's hideEvent can no longer be reached, so a view
  // destroyed while visible stops the sequence here.
  if (m_effects && isVisible()) m_effects->stopSequence();
}

// Folder "/a", index 2 and file "x.jpg" give "/a-2-x.jpg"; an index out of range gives an empty
// string, and an unset folder leaves the part before the first dash empty.
QString BrowseAreaView2::cellID(const QELModeState& state, int index) {
  const QStringList& files = state.imageFiles.get();
  if (index < 0 || index >= files.size()) return {};
  return state.originalFolderPath.get().value_or(QString()) + QLatin1Char('-') + QString::number(index) +
         QLatin1Char('-') + files[index];
}

void BrowseAreaView2::setEffectManager(UIEffectBrowserNotifyManager& manager) {
  m_effects = &manager;
  watchEffects();
}

void BrowseAreaView2::watchEffects() {
  // Without this, a replaced manager would go on triggering repaints beside the new one.
  disconnect(m_effectConnection);
  // Each progress step repaints the selected cell only.
  m_effectConnection = connect(m_effects.data(), &UIEffectBrowserNotifyManager::changed, this, [this] {
    if (const auto i = m_state.selectedImageIndex.get()) updateCell(*i);
  });
}

void BrowseAreaView2::decorateCell(int /*index*/, ThumbnailCellPainter::Cell& cell) {
  if (!cell.isSelected) return;
  if (!m_effects) return;
  // The overlay holds a plain pointer, so the manager must outlive the painting of the cell.
  const UIEffectBrowserNotifyManager* effects = m_effects;
  cell.overlay = [effects](QPainter& p, const QRectF& frame) {
    effects->paintCurrentEffect(p, frame, ThumbnailCellPainter::kCornerRadius);
  };
}

void BrowseAreaView2::handleSelectionChange(std::optional<int> oldIndex, std::optional<int> newIndex) {
  BrowseAreaView4::handleSelectionChange(oldIndex, newIndex);
  updateEffect(newIndex);
}

void BrowseAreaView2::updateEffect(std::optional<int> index) {
  if (!m_effects) return;
  // A negative index counts as no selection and stops the sequence.
  if (index && *index >= 0) {
    log(QStringLiteral("启动特效"));
    m_effects->startSequence();
  } else {
    log(QStringLiteral("停止特效"));
    m_effects->stopSequence();
  }
}

void BrowseAreaView2::showEvent(QShowEvent* event) {
  BrowseAreaView4::showEvent(event);
  if (event->spontaneous() || !m_effects) return;  // a window coming back from the dock
  const auto i = m_state.selectedImageIndex.get();
  if (i && *i >= 0) {
    log(QStringLiteral("启动特效"));
    m_effects->startSequence();
  }
}

void BrowseAreaView2::hideEvent(QHideEvent* event) {
  BrowseAreaView4::hideEvent(event);
  // A hide from the window system leaves the sequence running, which is why showEvent has nothing
  // to restart afterwards.
  if (event->spontaneous() || !m_effects) return;
  log(QStringLiteral("停止特效"));
  m_effects->stopSequence();
}
