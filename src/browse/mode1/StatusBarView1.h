#pragma once
#include "ui/CoalescedRefresh.h"
#include <QWidget>
#include <functional>

class QELModeState;
class ElidedLabel;
class StatusBarSelectedFileLabel;
class StatusBarImageCountLabel;
class StatusBarTagCountRow;

// The bottom bar of browse mode 1: the folder path with copy and open
// buttons on the left, the selected file and the image count in the middle,
// the colour-tag counts on the right.
class StatusBarView1 : public QWidget {
  Q_OBJECT
 public:
  StatusBarView1(QELModeState& state, std::function<void()> onCopyPath, std::function<void()> onOpenPath,
                 QWidget* parent = nullptr);

  bool showsPathGroup() const;
  bool showsSelectedFileGroup() const;
  bool showsImageCountGroup() const;
  QString pathText() const;
  StatusBarSelectedFileLabel* selectedFileLabel() const { return m_selected; }
  StatusBarImageCountLabel* imageCountLabel() const { return m_count; }
  StatusBarTagCountRow* tagCountRow() const { return m_tags; }
  QWidget* pathGroup() const { return m_pathGroup; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();

  QELModeState& m_state;
  QWidget* m_pathGroup;
  ElidedLabel* m_path;
  StatusBarSelectedFileLabel* m_selected;
  StatusBarImageCountLabel* m_count;
  StatusBarTagCountRow* m_tags;
  CoalescedRefresh m_refreshLater{this, [this] { refresh(); }};
};
