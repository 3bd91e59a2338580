#pragma once
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "analysis/vision/VisionRecords.h"
#include "platform/Binding.h"

class QStackedWidget;
class QLabel;
class VisionTagChipGrid;
class SymbolLabel;

// The tag statistics panel: every tag of the folder's latest Vision summary
// with its count, as a grid of chips. Reads only; each time it is shown it
// loads the summary afresh on a background thread. Its back button clears
// the presenter's flag.
class VisionIndexTagView : public QWidget {
  Q_OBJECT
 public:
  VisionIndexTagView(std::optional<QString> folderPath, Binding<bool> isVisible, QWidget* parent = nullptr);

  void loadSummary();

  const std::vector<VisionTagSummary>& tagSummaries() const { return m_tagSummaries; }
  bool isLoading() const { return m_isLoading; }
  const std::optional<QString>& errorMessage() const { return m_errorMessage; }
  // Which content is up: "loading", "error", "tags" or "empty".
  QString contentState() const;

  QSize sizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  std::optional<QString> m_folderPath;
  Binding<bool> m_isVisible;
  std::vector<VisionTagSummary> m_tagSummaries;
  bool m_isLoading = false;
  std::optional<QString> m_errorMessage;

  QStackedWidget* m_content;
  SymbolLabel* m_errorSymbol;
  QLabel* m_errorText;
  VisionTagChipGrid* m_grid;
};
