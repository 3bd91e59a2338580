#pragma once
#include <QString>
#include <QWidget>
#include <optional>

class QAbstractButton;
class QLabel;
class QStackedWidget;

// The online roll panel of a folder: a list of the user's rolls and a sync
// tab. Without a roll service the list stays empty and says so; it still
// reports its count and display mode as "RollListCountChanged" ("count",
// "mode") once it has loaded, on the next main-queue turn.
class RollPanelContentView : public QWidget {
  Q_OBJECT
 public:
  enum class Tab { list, sync };

  explicit RollPanelContentView(std::optional<QString> folderPath, QWidget* parent = nullptr);

  static QString rollListCountChangedNotification();
  // The list's display mode kept under "RollListDisplayMode": "image" or "txt".
  static QString storedDisplayMode();

  std::optional<QString> folderPath() const { return m_folderPath; }
  Tab currentTab() const { return m_tab; }
  void setCurrentTab(Tab tab);
  QAbstractButton* listTabButton() const { return m_listTab; }
  QAbstractButton* syncTabButton() const { return m_syncTab; }
  QString listText() const;

 private:
  void postCount();

  std::optional<QString> m_folderPath;
  Tab m_tab = Tab::list;
  QAbstractButton* m_listTab = nullptr;
  QAbstractButton* m_syncTab = nullptr;
  QStackedWidget* m_pages = nullptr;
  QLabel* m_listText = nullptr;
};
