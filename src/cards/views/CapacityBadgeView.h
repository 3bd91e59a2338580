#pragma once
#include <QDateTime>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "cards/MountedDisk.h"
#include "cards/RememberedDisk.h"

class UUIDInfoPopover;

// The capacity tile at the head of a storage row ("64 G"). Six quick clicks
// (at most 2 s apart) open the disk's identifier popover.
class CapacityBadgeView : public QWidget {
  Q_OBJECT
 public:
  explicit CapacityBadgeView(QWidget* parent = nullptr);

  void setValues(qint64 capacityBytes, bool isDimmed, const std::optional<QString>& diskId,
                 const std::optional<MountedDisk>& disk, const std::optional<RememberedDisk>& rememberedDisk);

  QString capacityText() const;
  bool isDimmed() const { return m_isDimmed; }
  const std::optional<QString>& diskId() const { return m_diskId; }

  // One click at `now` (the mouse gives the current time).
  void handleClick(const QDateTime& now = QDateTime::currentDateTime());
  int clickCount() const { return m_clickCount; }
  bool showUUIDPopover() const { return m_showUUIDPopover; }
  void setShowUUIDPopover(bool show);
  UUIDInfoPopover* popover() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  qint64 m_capacityBytes = 0;
  bool m_isDimmed = false;
  std::optional<QString> m_diskId;
  std::optional<MountedDisk> m_disk;
  std::optional<RememberedDisk> m_rememberedDisk;
  int m_clickCount = 0;
  bool m_showUUIDPopover = false;
  QDateTime m_lastClickTime = QDateTime::currentDateTime();
  QPointer<UUIDInfoPopover> m_popover;
};
