#pragma once
#include <QPointer>

#include "browse/effects/UIEffectBrowserNotifyManager.h"
#include "browse/mode4/BrowseAreaView4.h"

// The thumbnail grid of browse mode 2: the waterfall grid's painted cells and
// scroll rule with wider gaps (20 points of padding and spacing), and the
// attention effects of the shared effect manager over the selected cell. A
// selection restarts the effect sequence; clearing it, or the grid leaving
// the screen, stops it.
class BrowseAreaView2 : public BrowseAreaView4 {
  Q_OBJECT
 public:
  static constexpr int kPadding = 20;
  static constexpr int kSpacing = 20;

  BrowseAreaView2(QELModeState& state, std::function<void(int)> onImageSelect, QWidget* parent = nullptr);
  // A grid taken away with its mode stops the sequence as hiding does.
  ~BrowseAreaView2() override;

  // "<folder>-<index>-<file name>"; empty for an index outside the list.
  static QString cellID(const QELModeState& state, int index);
  UIEffectBrowserNotifyManager& effectManager() const { return *m_effects; }
  // Tests may hand the grid its own manager.
  void setEffectManager(UIEffectBrowserNotifyManager& manager);

 protected:
  void decorateCell(int index, ThumbnailCellPainter::Cell& cell) override;
  void handleSelectionChange(std::optional<int> oldIndex, std::optional<int> newIndex) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void updateEffect(std::optional<int> index);
  void watchEffects();

  QPointer<UIEffectBrowserNotifyManager> m_effects;
  QMetaObject::Connection m_effectConnection;
};
