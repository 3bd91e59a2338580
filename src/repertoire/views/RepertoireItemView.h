#pragma once
#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class CategoryDropTarget;
class ChromeButton;
class FavPNGWaterfallView;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QStackedLayout;

// One repertoire bundle's page: a header with the way home, the name, the
// fold toggle and INIT; the category tabs with their fav PNG counts (each a
// drop target for moving favourites); and the waterfall of the selected
// category's fav PNGs, or of all of them. The bundle is read on a worker.
class RepertoireItemView : public QWidget {
  Q_OBJECT
 public:
  RepertoireItemView(const QString& repertoireName, const QString& filePath, bool headerFolded,
                     QWidget* parent = nullptr);
  ~RepertoireItemView() override;

  // The fold state belongs to the repertoire screen; it hears every change.
  std::function<void(bool)> onHeaderFoldedChanged;

  QString repertoireName() const { return m_repertoireName; }
  QString filePath() const { return m_filePath; }
  // Another repertoire while the page is shown: reloads, keeps the selection.
  void setRepertoire(const QString& repertoireName, const QString& filePath);

  bool isHeaderFolded() const { return m_headerFolded; }
  void setHeaderFolded(bool folded);

  QStringList folderCategories() const { return m_folderCategories; }
  std::optional<QString> selectedCategory() const { return m_selectedCategory; }
  void setSelectedCategory(const std::optional<QString>& category);
  QHash<QString, int> favPNGCounts() const { return m_favPNGCounts; }
  QStringList favPNGFiles() const { return m_favPNGFiles; }
  QStringList sortedCategories() const;

  void loadFolderCategories();
  void loadFavPNGFiles(const std::optional<QString>& category);
  // Finished loads of the fav PNG list (tests wait on it).
  int favLoadsDone() const { return m_favLoadsDone; }

  void openInitView();
  QDialog* initView() const { return m_initView; }

  ChromeButton* homeButton() const { return m_home; }
  ChromeButton* foldToggle() const { return m_fold; }
  ChromeButton* initButton() const { return m_init; }
  ChromeButton* allTab() const { return m_allTab; }
  QList<CategoryDropTarget*> tabs() const { return m_tabs; }
  QWidget* tabStrip() const { return m_tabStrip; }
  QScrollArea* tabScroll() const { return m_tabScroll; }
  // Shown while the tabs do not fit; each enabled while there is more its way.
  ChromeButton* tabsBackArrow() const { return m_tabsBack; }
  ChromeButton* tabsForwardArrow() const { return m_tabsForward; }
  QLabel* emptyLabel() const { return m_empty; }
  FavPNGWaterfallView* waterfall() const { return m_waterfall; }

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildHeader();
  void rebuildTabs();
  void updateHeader();
  void updateAllTab();
  void showFiles();
  ChromeButton* tabArrow(const QString& symbol, const QString& name);
  void updateTabArrows();
  void scrollTabs(int direction);

  QString m_repertoireName;
  QString m_filePath;
  bool m_headerFolded = false;
  QStringList m_folderCategories;
  std::optional<QString> m_selectedCategory;
  QHash<QString, int> m_favPNGCounts;
  QStringList m_favPNGFiles;
  quint64 m_categoryGeneration = 0;
  quint64 m_fileGeneration = 0;
  int m_favLoadsDone = 0;
  bool m_appeared = false;

  QLabel* m_title = nullptr;
  ChromeButton* m_home = nullptr;
  ChromeButton* m_fold = nullptr;
  ChromeButton* m_init = nullptr;
  QWidget* m_tabStrip = nullptr;
  QScrollArea* m_tabScroll = nullptr;
  QHBoxLayout* m_tabRow = nullptr;
  ChromeButton* m_tabsBack = nullptr;
  ChromeButton* m_tabsForward = nullptr;
  ChromeButton* m_allTab = nullptr;
  QList<CategoryDropTarget*> m_tabs;
  QStackedLayout* m_content = nullptr;
  QLabel* m_empty = nullptr;
  FavPNGWaterfallView* m_waterfall = nullptr;
  QPointer<QDialog> m_initView;
};
