#pragma once
#include <QList>
#include <QWidget>
#include <functional>

#include "repertoire/RepertoireStore.h"

class QToolButton;
class QVBoxLayout;
class RepertoireButton;

// The left column of the repertoire page: the new-repertoire button and one
// numbered button per pinned repertoire. It only reads
// "QEL_RepertoireToolbarItems" and reloads on "QEL_RepertoireToolbarDidUpdate"
// while it is on screen.
class RepertoireLeftToolView : public QWidget {
  Q_OBJECT
 public:
  explicit RepertoireLeftToolView(QList<RepertoireToolbarItem> toolbarItems = {}, QWidget* parent = nullptr);
  ~RepertoireLeftToolView() override;

  std::function<void()> onNewRepertoire;
  std::function<void(const QString& filePath, const QString& fileName)> onToolbarButtonClick;

  void loadToolbarItems();
  QList<RepertoireToolbarItem> toolbarItems() const { return m_items; }
  QList<RepertoireButton*> buttons() const { return m_buttons; }
  QToolButton* newRepertoireButton() const { return m_newButton; }


 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void rebuildButtons();

  QList<RepertoireToolbarItem> m_items;
  QList<RepertoireButton*> m_buttons;
  QToolButton* m_newButton = nullptr;
  QVBoxLayout* m_buttonLayout = nullptr;
  quint64 m_observer = 0;
};
