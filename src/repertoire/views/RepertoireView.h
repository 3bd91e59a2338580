#pragma once
#include <QWidget>

class QHBoxLayout;
class QToolButton;
class QVBoxLayout;
class RepertoireLeftToolView;
class RepertoireListView;

// The REPERTOIRE tab's content: a narrow left column with the toolbar toggle
// and the numbered left toolbar, and a right area showing either the list of
// registered repertoires or one repertoire's item page.
class RepertoireView : public QWidget {
  Q_OBJECT
 public:
  explicit RepertoireView(QWidget* parent = nullptr);
  ~RepertoireView() override;

  bool isToolViewVisible() const { return m_toolViewVisible; }
  bool showCreatingView() const { return m_showCreatingView; }
  bool showRepertoireItem() const { return m_showItem; }
  QString selectedRepertoirePath() const { return m_selectedPath; }
  QString selectedRepertoireName() const { return m_selectedName; }
  bool isItemHeaderFolded() const { return m_headerFolded; }
  void setItemHeaderFolded(bool folded) { m_headerFolded = folded; }

  void toggleToolView();
  // Closing the creating sheet, for any reason, makes the list reload.
  void setShowCreatingView(bool show);
  void openItem(const QString& filePath, const QString& fileName);
  void goBackToList();

  QToolButton* toggleButton() const { return m_toggle; }
  RepertoireLeftToolView* leftToolView() const { return m_leftTool; }  // null while collapsed
  RepertoireListView* listView() const { return m_list; }              // null while an item is shown
  QWidget* itemPage() const { return m_item; }                         // null while the list is shown


 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void updateToggle();
  void showRightArea();

  bool m_toolViewVisible = true;
  bool m_showCreatingView = false;
  bool m_showItem = false;
  QString m_selectedPath;
  QString m_selectedName;
  bool m_headerFolded = false;

  QWidget* m_column = nullptr;
  QVBoxLayout* m_columnLayout = nullptr;
  QWidget* m_columnLine = nullptr;
  QToolButton* m_toggle = nullptr;
  RepertoireLeftToolView* m_leftTool = nullptr;
  QVBoxLayout* m_rightLayout = nullptr;
  RepertoireListView* m_list = nullptr;
  QWidget* m_item = nullptr;
};

// Asks the repertoire view to show one item.
void postOpenRepertoireItem(const QString& filePath, const QString& fileName);
