#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "roll/client/RollRecords.h"

class QLabel;
class QPushButton;
class RollListModel;
class Spinner;

// The text-mode cell of the roll list: status dot, title, counters, the time
// since the last update and the recharge, archive and delete actions. Archive
// and delete go through the list model (one request each); selection and
// double click belong to the list, which hears them as signals.
class RollTextRow : public QWidget {
  Q_OBJECT
 public:
  RollTextRow(const Roll& roll, bool isSelected, RollListModel& model, QWidget* parent = nullptr);

  const Roll& roll() const { return m_roll; }
  bool isSelected() const { return m_selected; }
  void setSelected(bool selected);

  std::function<void(const QString&)> onArchive;
  std::function<void(const QString&)> onDelete;

  void archiveRoll();
  void deleteRoll();
  void askArchive();
  void askDelete();
  void showRecharge();
  bool isProcessing() const { return m_processing; }

  // The relative time of `updatedAt`, or "" when it does not parse.
  static QString relativeTime(const QString& updatedAt, const QDateTime& now);
  // Shows the roll's relative time as of `now` (a row kept across a reload
  // says how long ago its roll changed, not how long ago it was made).
  void showTime(const QDateTime& now);

  QLabel* titleLabel() const { return m_title; }
  QLabel* quotaLabel() const { return m_quota; }
  QLabel* timeLabel() const { return m_time; }
  QPushButton* rechargeButton() const { return m_recharge; }
  QPushButton* archiveButton() const { return m_archive; }
  QPushButton* deleteButton() const { return m_delete; }

 signals:
  void clicked(const Roll& roll);
  void doubleClicked(const Roll& roll);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void setProcessing(bool processing);

  Roll m_roll;
  bool m_selected;
  QPointer<RollListModel> m_model;
  bool m_processing = false;
  QLabel* m_title = nullptr;
  QLabel* m_quota = nullptr;
  QLabel* m_time = nullptr;
  QWidget* m_actions = nullptr;
  Spinner* m_spinner = nullptr;
  QPushButton* m_recharge = nullptr;
  QPushButton* m_archive = nullptr;
  QPushButton* m_delete = nullptr;
};
