#pragma once
#include <QWidget>
#include <functional>
#include <optional>

#include "platform/Binding.h"

class FlowMapRowsView;
class FlowMapState;
class QLabel;
class QProgressBar;

// The flow browser's directory-map panel for one root folder: the tree from
// the cache file, or a background scan with a progress bar and the elapsed
// seconds while there is none. Selecting and opening folders are the host's,
// through the two callbacks; the selection is the host's state, read here.
// The host makes a new panel for each visit (and for another root).
class FlowMapView : public QWidget {
  Q_OBJECT
 public:
  FlowMapView(const QString& rootPath, std::function<void(const QString&)> onSelectDirectory,
              std::function<void(const QString&)> onOpenDirectory, Binding<std::optional<QString>> selectedPath,
              QWidget* parent = nullptr);

  FlowMapState& state() const { return *m_state; }
  FlowMapRowsView* rows() const { return m_rows; }
  QWidget* progressGroup() const { return m_progressGroup; }
  QString progressText() const;
  // The state's notice as shown above the tree ("" while hidden).
  QString noticeText() const;
  // Re-reads the selection after the host changed it itself.
  void refreshSelection();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void sync();

  FlowMapState* m_state;
  Binding<std::optional<QString>> m_selectedPath;
  FlowMapRowsView* m_rows;
  QWidget* m_progressGroup;
  QProgressBar* m_progressBar;
  QLabel* m_progressLabel;
  QLabel* m_notice;
  bool m_loadRequested = false;
  int m_shownRevision = 0;
};
