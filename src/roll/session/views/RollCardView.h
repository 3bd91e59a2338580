#pragma once
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "roll/client/RollRecords.h"

class QLabel;
class WrappedLabel;
class ChromeButton;
class RollListModel;
class Spinner;

// What the card and the text row share: status words and colours, the quota
// label's colour, and the confirmations before an archive, delete or reopen.
namespace RollCellLook {
QString statusText(const QString& status);  // "草稿", "上传中", "活跃", "已归档", else the word
QColor statusColor(const QString& status);
// The quota label's colour by RollListModel::quotaColour; none when a figure is missing.
std::optional<QColor> quotaColor(const Roll& roll);

enum class Action { archive, remove, reopen };
// Asks through ModalAlert; true when the user confirmed.
bool confirm(Action action, const QString& rollTitle, QWidget* parent);
// The "BRIMTESSA_QUOTA" lines of a cell named `tag` ("RollCard", "RollListRowTxt").
void logQuota(const QString& tag, const Roll& roll);
void logRechargeButton(const QString& tag, const Roll& roll);
}  // namespace RollCellLook

// The image-mode cell of the roll list: a 200-high card with the roll's
// cover, status, counters, quota and the actions that fit its state. The
// actions go through the list model, which sends each request once; the card
// only confirms, shows progress and reports. A single click selects an open
// roll or offers to reopen a closed one; a double click on an open roll posts
// "RollDoubleClick" ("roll").
class RollCardView : public QWidget {
  Q_OBJECT
 public:
  RollCardView(const Roll& roll, bool isSelected, RollListModel& model, QWidget* parent = nullptr);

  const Roll& roll() const { return m_roll; }
  bool isSelected() const { return m_selected; }
  void setSelected(bool selected);

  // Called after the model reports success.
  std::function<void(const QString&)> onArchive;
  std::function<void(const QString&)> onDelete;
  std::function<void(const QString&)> onActivate;
  std::function<void(const Roll&)> onSelect;

  // The confirmed actions (tests and the buttons).
  void archiveRoll();
  void deleteRoll();
  void reopenRoll();
  // Confirmation first, then the action.
  void askArchive();
  void askDelete();
  void askReopen();
  // The recharge sheet for this roll.
  void showRecharge();

  // Loads the cover once (first appearance).
  void loadCoverImage();
  std::optional<QImage> coverImage() const { return m_cover; }
  bool isLoadingCover() const { return m_loadingCover; }
  bool isProcessing() const { return m_processing; }

  WrappedLabel* titleLabel() const { return m_title; }
  QLabel* quotaLabel() const { return m_quota; }
  QLabel* statusLabel() const { return m_statusText; }
  ChromeButton* reopenButton() const { return m_reopen; }
  ChromeButton* rechargeButton() const { return m_recharge; }
  ChromeButton* archiveButton() const { return m_archive; }
  ChromeButton* deleteButton() const { return m_delete; }

  QSize sizeHint() const override { return {240, 200}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void setProcessing(bool processing);
  void logCoverSize(const QImage& image) const;

  Roll m_roll;
  bool m_selected;
  QPointer<RollListModel> m_model;
  std::optional<QImage> m_cover;
  bool m_loadingCover = false;
  bool m_coverAsked = false;
  bool m_processing = false;

  WrappedLabel* m_title = nullptr;
  QLabel* m_statusText = nullptr;
  QLabel* m_quota = nullptr;
  QWidget* m_actions = nullptr;
  Spinner* m_spinner = nullptr;
  ChromeButton* m_reopen = nullptr;
  ChromeButton* m_recharge = nullptr;
  ChromeButton* m_archive = nullptr;
  ChromeButton* m_delete = nullptr;
};
