#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <optional>
#include <vector>

#include "account/api/UserProfileService.h"
#include "roll/client/RollRecords.h"
#include "roll/session/views/CreateRollDialogs.h"
#include "roll/session/views/CreateRollSheet.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class ChromeButton;
class RollCardView;
class RollListActions;
class RollListModel;
class RollManagerService;
class RollTextRow;

// The list tab of the roll panel: header (create, status filter, search,
// count, TXT/IMAGE switch, refresh), an error line with a retry bound to the
// model's retry, and the rolls as text rows or image cards. It owns the list
// model and its actions; cells ask the model for every roll operation.
//
// While rolls are shown it posts "RollListCountChanged" ("count", "mode")
// when the number shown or the display mode changes; creative mode's
// directory panel sizes its roll tab from it.
class RollListView : public QWidget {
  Q_OBJECT
 public:
  // Over RollManagerService::shared().
  explicit RollListView(QWidget* parent = nullptr);
  // Over another client (tests); it must outlive the view.
  explicit RollListView(RollManagerService& service, QWidget* parent = nullptr);
  ~RollListView() override;

  RollListModel& model() const { return *m_model; }

  // The height that shows the header, its notices and the first `maxCells`
  // rolls whole (image mode: their rows of cards), or the empty state
  // whole; 0 while neither is shown.
  int heightShowing(int maxCells) const;

 signals:
  // What heightShowing() answers may have changed (rolls, notices, mode).
  void wantedHeightChanged();

 public:
  RollListActions& actions() const { return *m_actions; }

  // `unread`: the newest load failed and nothing is listed; the error line says why.
  enum class Page { loading, empty, rolls, unread };
  Page page() const;

  // Restores the display mode and reloads (each appearance).
  void loadDisplayMode();
  // "image" or "txt".
  void setDisplayMode(const QString& mode);
  // The refresh button.
  void reloadRolls();

  // The create button: the wallet first, then the confirmation or the form.
  void checkBalanceAndCreate();
  void applyWalletForCreate(const WalletInfo& wallet);
  // The create form (the empty state's button opens it directly).
  void showCreateSheet();
  CreateRollSheet* createSheet() const { return m_createSheet; }
  CreateRollConfirmationDialog* confirmationDialog() const { return m_confirmation; }

  // A double click on a text row: the roll's folder to the sync tab.
  void handleRollDoubleClick(const Roll& roll);
  std::optional<Roll> selectedRoll() const { return m_selected; }
  void select(const Roll& roll);

  // What is drawn, for tests.
  std::vector<RollTextRow*> rows() const;
  std::vector<RollCardView*> cards() const;
  QWidget* errorLine() const { return m_errorLine; }
  QLabel* errorText() const { return m_errorText; }
  QPushButton* retryButton() const { return m_retry; }
  QLabel* noticeText() const { return m_notice; }
  QLabel* countLabel() const { return m_count; }
  QComboBox* statusMenu() const { return m_status; }
  QLineEdit* searchField() const { return m_search; }
  ChromeButton* createButton() const { return m_create; }
  ChromeButton* refreshButton() const { return m_refresh; }
  ChromeButton* txtButton() const { return m_txt; }
  ChromeButton* imageButton() const { return m_image; }
  QPushButton* createFirstButton() const { return m_createFirst; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void announceWantedHeight();
  void build();
  void onModelChanged(int field);
  void rebuildCells();
  void refreshPage();
  void refreshHeader();
  void refreshError();
  void postCount();
  void showNotice(const std::optional<QString>& text);

  RollListModel* m_model = nullptr;
  RollListActions* m_actions = nullptr;
  std::optional<Roll> m_selected;
  std::optional<int> m_postedCount;
  bool m_balanceCheckRunning = false;
  QPointer<CreateRollSheet> m_createSheet;
  QPointer<CreateRollConfirmationDialog> m_confirmation;

  ChromeButton* m_create = nullptr;
  QComboBox* m_status = nullptr;
  QLineEdit* m_search = nullptr;
  QLabel* m_count = nullptr;
  ChromeButton* m_txt = nullptr;
  ChromeButton* m_image = nullptr;
  ChromeButton* m_refresh = nullptr;
  QWidget* m_errorLine = nullptr;
  QLabel* m_errorText = nullptr;
  QPushButton* m_retry = nullptr;
  QLabel* m_notice = nullptr;
  QStackedWidget* m_pages = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_emptyPage = nullptr;
  QWidget* m_container = nullptr;
  QPushButton* m_createFirst = nullptr;
  // Cells by roll id; a cell is kept while its record and the mode stay.
  std::map<QString, QPointer<QWidget>> m_cells;
  QString m_cellMode;
};
