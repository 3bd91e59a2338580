#pragma once
#include <QColor>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "state/ModeRecords.h"
#include "state/QELModeState.h"
#include "ui/CoalescedRefresh.h"

class QHBoxLayout;
class QLabel;
class StatusBarSelectedFileLabel;
class StatusBarImageCountLabel;
class StatusBarTagCountRow;

// What the bottom bars of the dark modes (film roll, waterfall, creative)
// share: the selected file and its position and the folder's image count at
// the leading end, a gap, the colour-label chips, all in the colours of the
// state's professional style, redrawn once for the writes of one turn. Each
// bar adds its own items before the gap or after the chips.
class ProfessionalStatusBarBase : public QWidget {
  Q_OBJECT
 public:
  StatusBarSelectedFileLabel* selectedFileLabel() const { return m_selected; }
  StatusBarImageCountLabel* imageCountLabel() const { return m_count; }
  StatusBarTagCountRow* tagCountRow() const { return m_tags; }
  bool showsSelectedFile() const;
  bool showsImageCount() const;
  QColor backgroundColor() const;
  QColor dividerColor() const;
  QColor secondaryTextColor() const;

  const std::function<void()>& onCopyPath() const { return m_onCopyPath; }
  const std::function<void()>& onOpenPath() const { return m_onOpenPath; }

  void refresh();

 protected:
  // `followed`: the state's fields the bar's own items show, besides the
  // selection, the file list and the style.
  ProfessionalStatusBarBase(QELModeState& state, std::function<void()> onCopyPath, std::function<void()> onOpenPath,
                            const QList<QELModeState::Field>& followed, QWidget* parent);
  QELModeState& state() const { return m_state; }
  QHBoxLayout* row() const { return m_layout; }
  // Puts `item` before the gap (after the selection and any item put there
  // before), or at the trailing end.
  void addBeforeGap(QWidget* item);
  void addAtEnd(QWidget* item);
  // Runs in every refresh, after the selection is shown.
  virtual void refreshItems() {}

  void paintEvent(QPaintEvent*) override;

 private:
  QELModeState& m_state;
  std::function<void()> m_onCopyPath, m_onOpenPath;  // no control of their own here
  QHBoxLayout* m_layout;
  std::optional<ProfessionalModeStyle> m_builtFor;  // of the selection labels
  StatusBarSelectedFileLabel* m_selected = nullptr;
  StatusBarImageCountLabel* m_count = nullptr;
  StatusBarTagCountRow* m_tags;
  int m_beforeGap = 0;  // items put before the gap
  CoalescedRefresh m_refreshLater{this, [this] { refresh(); }};
};

// The bottom bar of the film-roll and waterfall modes: the shared items, and
// two notes when there is something to say: how many pictures a view leaves
// out (`hiddenCount`, mode 3's roll holds 42) and a failed rotation.
class ProfessionalStatusBar : public ProfessionalStatusBarBase {
  Q_OBJECT
 public:
  ProfessionalStatusBar(QELModeState& state, std::function<void()> onCopyPath, std::function<void()> onOpenPath,
                        std::function<int()> hiddenCount = {}, QWidget* parent = nullptr);

  // The visible note texts (empty when hidden).
  QString hiddenNote() const;
  QString errorNote() const;

 protected:
  void refreshItems() override;

 private:
  std::function<int()> m_hiddenCount;
  QLabel* m_hidden;
  QLabel* m_error;
};
