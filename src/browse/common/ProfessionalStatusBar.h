#pragma once
#include <QWidget>
#include <functional>
#include <optional>

#include "state/ModeRecords.h"
#include "ui/CoalescedRefresh.h"

class QELModeState;
class QHBoxLayout;
class QLabel;
class StatusBarSelectedFileLabel;
class StatusBarImageCountLabel;
class StatusBarTagCountRow;

// The bottom bar of the film-roll and waterfall modes: the selected file and
// its position, the folder's image count, then at the trailing end the
// colour-label chips. Two notes join them when there is something to say:
// how many pictures a view leaves out (`hiddenCount`, mode 3's roll holds 42)
// and a failed rotation.
class ProfessionalStatusBar : public QWidget {
  Q_OBJECT
 public:
  ProfessionalStatusBar(QELModeState& state, std::function<void()> onCopyPath, std::function<void()> onOpenPath,
                        std::function<int()> hiddenCount = {}, QWidget* parent = nullptr);

  StatusBarSelectedFileLabel* selectedFileLabel() const { return m_selected; }
  StatusBarImageCountLabel* imageCountLabel() const { return m_count; }
  StatusBarTagCountRow* tagCountRow() const { return m_tags; }
  bool showsSelectedFile() const;
  bool showsImageCount() const;
  // The visible note texts (empty when hidden).
  QString hiddenNote() const;
  QString errorNote() const;

  void refresh();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QELModeState& m_state;
  std::function<void()> m_onCopyPath, m_onOpenPath;  // no control of their own here
  std::function<int()> m_hiddenCount;
  QHBoxLayout* m_layout;
  std::optional<ProfessionalModeStyle> m_builtFor;  // of the selection labels
  StatusBarSelectedFileLabel* m_selected = nullptr;
  StatusBarImageCountLabel* m_count = nullptr;
  QLabel* m_hidden;
  QLabel* m_error;
  StatusBarTagCountRow* m_tags;
  CoalescedRefresh m_refreshLater{this, [this] { refresh(); }};
};
