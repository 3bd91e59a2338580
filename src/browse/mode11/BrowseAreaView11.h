#pragma once
#include <QHash>
#include <QPointer>
#include <QVariantMap>
#include <functional>

#include "browse/effects/UIEffectBrowserNotifyManager.h"
#include "browse/mode11/ImageThumbnailView11.h"
#include "browse/mode4/BrowseAreaView4.h"

// The thumbnail grid of the creative mode: the waterfall grid's painted cells
// and keep-in-view scrolling with 20 points of padding and spacing, the shared
// effect sequence over the selected cell (a selection restarts it; clearing
// it or the grid leaving the screen stops it), each file turned by its
// display rotation, and per-cell answers to "ThumbnailNeedsReload". While a
// delete or a bulk list update runs, selection and list changes neither
// scroll nor touch the effects.
class BrowseAreaView11 : public BrowseAreaView4 {
  Q_OBJECT
 public:
  static constexpr int kPadding = 20;
  static constexpr int kSpacing = 20;

  BrowseAreaView11(QELModeState& state, std::function<void(int)> onImageSelect, QWidget* parent = nullptr);
  ~BrowseAreaView11() override;

  // "<folder>-<index>-<file name>"; empty for an index outside the list.
  static QString cellID(const QELModeState& state, int index);
  UIEffectBrowserNotifyManager& effectManager() const { return *m_effects; }
  // Tests may hand the grid its own manager.
  void setEffectManager(UIEffectBrowserNotifyManager& manager);

  // The kept cell of a listed file; null before it was first drawn.
  const ImageThumbnailView11* cell(const QString& fileName) const;
  // A "ThumbnailNeedsReload" notice; GUI thread. Answered per cell: spaced,
  // never overlapping a reload still running.
  void handleReloadNotification(const QVariantMap& userInfo);
  // Seconds since 1970; tests put in a clock of their own.
  void setClockForTesting(std::function<double()> clock) { m_clock = std::move(clock); }

 protected:
  void decorateCell(int index, ThumbnailCellPainter::Cell& cell) override;
  ThumbnailCellPainter::Palette cellPalette() const override { return ImageThumbnailView11::palette(); }
  void thumbnailReloadRequested(const QVariantMap& userInfo) override { handleReloadNotification(userInfo); }
  void relayout() override;
  void thumbnailPass() override;
  void handleSelectionChange(std::optional<int> oldIndex, std::optional<int> newIndex) override;
  void handleImageFilesChange(const QStringList& oldFiles, const QStringList& newFiles) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  bool listIsBusy() const;
  QString fullImagePath(const QString& fileName) const;
  void reloadImage(const QString& fileName);
  void watchEffects();

  QPointer<UIEffectBrowserNotifyManager> m_effects;
  QMetaObject::Connection m_effectConnection;
  QHash<QString, ImageThumbnailView11> m_cells;
  QString m_cellsFolder;
  std::function<double()> m_clock;
};
