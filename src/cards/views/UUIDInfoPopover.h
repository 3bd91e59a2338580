#pragma once
#include <QFrame>
#include <optional>

#include "cards/MountedDisk.h"
#include "cards/RememberedDisk.h"

class QLabel;
class QPushButton;

// The identity under which the application knows a disk, with a copy button
// and, for an identity built from the disk's properties, its parts.
class UUIDInfoPopover : public QFrame {
  Q_OBJECT
 public:
  UUIDInfoPopover(const std::optional<QString>& diskId, const std::optional<MountedDisk>& disk,
                  const std::optional<RememberedDisk>& rememberedDisk, QWidget* parent = nullptr);

  void copyToPasteboard(const QString& text);
  QString copyButtonText() const { return m_copyButtonText; }
  QPushButton* copyButton() const { return m_copy; }
  // The texts shown, top to bottom (for checks and the accessibility tree).
  QStringList shownTexts() const;

 signals:
  void closed();

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  std::optional<QString> m_diskId;
  std::optional<MountedDisk> m_disk;
  std::optional<RememberedDisk> m_rememberedDisk;
  QString m_copyButtonText = QStringLiteral("复制");
  QPushButton* m_copy = nullptr;
};
