#pragma once
#include <QColor>
#include <QHash>
#include <QWidget>
#include <functional>
#include <optional>

#include "cards/DigitalCardStats.h"
#include "cards/MountedDisk.h"
#include "cards/RememberedDisk.h"

class CapacityBadgeView;
class DigitalCardView;
class ElidedLabel;
class FlowLayout;
class QLabel;
class QPushButton;
class QToolButton;

// What one storage row shows and does; the storage page fills it in.
struct StorageRowValues {
  QString title;
  QString subtitle;
  std::optional<QString> mountPath;
  std::optional<QString> vendor;  // carried, not shown (the details line reads the disk)
  std::optional<QString> model;
  bool isDimmed = false;
  QString primaryActionTitle;
  std::optional<QString> primaryActionIcon;
  std::function<void()> primaryAction;
  QString secondaryActionTitle;  // empty: no second button
  std::optional<QString> secondaryActionIcon;
  bool secondaryActionDisabled = false;
  std::function<void()> secondaryAction;
  std::optional<MountedDisk> disk;
  std::optional<RememberedDisk> rememberedDisk;
  std::function<void()> onCardDoubleTap;  // the tile's, the row's double click and Return
  // The folder button ("在文件管理器中打开"): opens `mountPath`.
  std::function<void()> openFolder;
  // While set, the first button is replaced by this busy text (an eject runs).
  std::optional<QString> primaryBusyText;
};

// One disk on the storage page: capacity badge, card tile, name and
// details, and one or two action buttons. It keeps no state of its own;
// the badge keeps its click count while the row lives.
class StorageRow : public QWidget {
  Q_OBJECT
 public:
  explicit StorageRow(QWidget* parent = nullptr);

  // `publishedStats`: the disk monitor's card statistics by disk identity.
  void setValues(const StorageRowValues& values, const QHash<QString, DigitalCardStats>& publishedStats);
  const StorageRowValues& values() const { return m_values; }
  void setBackground(const QColor& color);
  QColor background() const { return m_background; }

  static qint64 derivedCapacity(const StorageRowValues& v);
  static std::optional<QString> derivedIdentity(const StorageRowValues& v);
  static std::optional<DigitalCardStats> derivedCardStats(const StorageRowValues& v,
                                                          const QHash<QString, DigitalCardStats>& published);

  CapacityBadgeView* badge() const { return m_badge; }
  DigitalCardView* cardTile() const { return m_tile; }
  QPushButton* primaryButton() const { return m_primary; }
  QPushButton* secondaryButton() const { return m_secondary; }
  QToolButton* folderButton() const { return m_folder; }
  QString titleText() const;
  QString subtitleText() const;
  QString modelText() const;  // empty when not shown
  // The details line, left to right, as (text, colour) pairs.
  QList<QPair<QString, QColor>> details() const;
  double textOpacity() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  // A double click on the row or Return while it has the focus does what a
  // double click on its card tile does.
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuildDetails();
  bool startsImport() const;

  StorageRowValues m_values;
  QColor m_background = Qt::transparent;
  CapacityBadgeView* m_badge;
  DigitalCardView* m_tile;
  QWidget* m_textBlock;
  ElidedLabel* m_title;
  ElidedLabel* m_subtitle;
  QLabel* m_model;
  QToolButton* m_folder;
  QWidget* m_detailsHost;
  FlowLayout* m_detailsLayout;
  QList<QLabel*> m_detailLabels;
  QPushButton* m_primary;
  QPushButton* m_secondary;
};
