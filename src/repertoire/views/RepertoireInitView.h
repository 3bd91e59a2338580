#pragma once
#include <QDialog>
#include <QMap>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "repertoire/RepertoireCategories.h"

class ChromeButton;
class QAbstractButton;
class QLabel;
class QPushButton;
class QWidget;

// The sheet that fills a repertoire bundle with category folders: pick one
// of the built-in category lists, tick the categories wanted, confirm. The
// folders and their manifest entries are made on a worker; `onComplete` runs
// after a successful creation, then the sheet closes itself.
class RepertoireInitView : public QDialog {
  Q_OBJECT
 public:
  using InitMode = RepertoireCategories::InitMode;

  RepertoireInitView(const QString& bundlePath, std::function<void()> onComplete, QWidget* parent = nullptr);
  ~RepertoireInitView() override;

  // Where the bundled lists are looked for first (tests point it elsewhere).
  static QString resourceFolder();
  static void setResourceFolder(const QString& folder);  // empty: the bundled resources
  // The fallback folder comes from this environment variable when set.
  static constexpr char kResourcesEnvironment[] = "QEL_REPERTOIRE_RESOURCES";

  // --- state ---
  QString bundlePath() const { return m_bundlePath; }
  std::optional<InitMode> selectedMode() const { return m_selectedMode; }
  QStringList categories(InitMode mode) const { return m_lists.value(mode); }
  QSet<QString> selectedCategories() const { return m_selectedCategories; }
  bool isCreating() const { return m_isCreating; }
  bool isLoading() const { return m_loading; }
  bool allSelected() const;

  // --- actions ---
  void selectMode(InitMode mode);
  void toggleCategory(const QString& category);
  void toggleSelectAll();
  void createCategoryFolders();

  // --- parts (tests) ---
  QList<QAbstractButton*> modeCards() const { return m_modeCards; }
  QWidget* categorySection() const { return m_categorySection; }
  ChromeButton* selectAllButton() const { return m_selectAll; }
  QList<ChromeButton*> chips() const { return m_chips; }
  QLabel* loadingLabel() const { return m_loadingLabel; }
  QPushButton* headerCancelButton() const { return m_headerCancel; }
  QPushButton* cancelButton() const { return m_cancel; }
  QPushButton* confirmButton() const { return m_confirm; }

  // Stays open while folders are being made, so `onComplete` is never lost.
  void reject() override;

 private:
  void loadCategories(InitMode mode);
  void refresh();
  void rebuildChips();
  void showError(const QString& message);

  QString m_bundlePath;
  std::function<void()> m_onComplete;
  std::optional<InitMode> m_selectedMode;
  QMap<InitMode, QStringList> m_lists;
  QSet<QString> m_selectedCategories;
  bool m_isCreating = false;
  bool m_loading = false;
  int m_loadGeneration = 0;

  QList<QAbstractButton*> m_modeCards;
  QWidget* m_categorySection = nullptr;
  ChromeButton* m_selectAll = nullptr;
  QWidget* m_chipHost = nullptr;
  QList<ChromeButton*> m_chips;
  QStringList m_chipList;
  QLabel* m_loadingLabel = nullptr;
  QPushButton* m_headerCancel = nullptr;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_confirm = nullptr;
};
