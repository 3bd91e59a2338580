/*
 * Builds a popup that shows a disk's identifier and lets the user copy it. The constructor lays
 * out everything once from the identifier it is given; without one it stops after a short notice
 * and makes no copy button. Copying changes the button's text for a moment and a timer puts it
 * back. Hiding the popup emits closed(), which tells the owner that it has gone from the screen.
 */
#include "cards/views/UUIDInfoPopover.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "cards/views/StorageStyle.h"
#include "cards/views/StorageTexts.h"

UUIDInfoPopover::UUIDInfoPopover(const std::optional<QString>& diskId, const std::optional<MountedDisk>& disk,
                                 const std::optional<RememberedDisk>& rememberedDisk, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_diskId(diskId), m_disk(disk), m_rememberedDisk(rememberedDisk) {
  using namespace StorageStyle;
  setObjectName(QStringLiteral("uuidInfoPopover"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  setMinimumWidth(300);
  setMaximumWidth(500);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);
  layout->setContentsMargins(16, 16, 16, 16);

  auto* header = new QHBoxLayout();
  header->addWidget(label(QStringLiteral("磁盘标识符"), headline(), primaryText(), this));
  header->addStretch();
  if (m_diskId) {
    m_copy = new QPushButton(m_copyButtonText, this);
    m_copy->setFont(caption());
    m_copy->setObjectName(QStringLiteral("copyIdentifier"));
    const QString id = *m_diskId;
    // Captures the identifier by value, since the local variable is gone when the click comes.
    connect(m_copy, &QPushButton::clicked, this, [this, id] { copyToPasteboard(id); });
    header->addWidget(m_copy);
  }
  layout->addLayout(header);

  if (!m_diskId) {
    layout->addWidget(label(QStringLiteral("无可用标识符"), caption(), secondaryText(), this));
    return;
  }
  auto* idBlock = new QVBoxLayout();
  idBlock->setSpacing(4);
  idBlock->addWidget(label(QStringLiteral("标识符："), caption(), secondaryText(), this));
  auto* id = label(*m_diskId, monospaced(body()), primaryText(), this);
  id->setObjectName(QStringLiteral("identifier"));
  id->setWordWrap(true);
  id->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  id->setContentsMargins(8, 8, 8, 8);
  // The selector relies on the object name set above and limits the style to this label. An alpha
  // of 26 out of 255 gives a tint of about a tenth.
  id->setStyleSheet(QStringLiteral("QLabel#identifier { background: rgba(142,142,147,26); border-radius: 4px; }"));
  idBlock->addWidget(id);
  layout->addLayout(idBlock);

  // Only an identifier that splits into parts gets this block; for others the popup ends with the
  // identifier itself.
  if (const auto parts = StorageTexts::identifierParts(*m_diskId)) {
    auto* partsBlock = new QVBoxLayout();
    partsBlock->setSpacing(4);
    partsBlock->addWidget(label(QStringLiteral("组成部分："), caption(), secondaryText(), this));
    for (const QString& part : *parts) {
      auto* line = label(QStringLiteral("• ") + part, monospaced(caption()), secondaryText(), this);
      line->setObjectName(QStringLiteral("identifierPart"));
      partsBlock->addWidget(line);
    }
    layout->addLayout(partsBlock);
  }
}

void UUIDInfoPopover::copyToPasteboard(const QString& text) {
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
  m_copyButtonText = QStringLiteral("已复制");
  // The method can also be called without a button, when there is no identifier; the text is then
  // kept in the member alone.
  if (m_copy) m_copy->setText(m_copyButtonText);
  // Each copy schedules its own restore; none is cancelled.
  QTimer::singleShot(1500, this, [this] {
    // The popover is the timer's context, so nothing runs once it is destroyed. After copies at 0
    // and 1000 ms, the first restore comes at 1500 ms, half a second after the second copy.
    m_copyButtonText = QStringLiteral("复制");
    if (m_copy) m_copy->setText(m_copyButtonText);
  });
}

// Collects labels only, so the copy button's text is not among them.
QStringList UUIDInfoPopover::shownTexts() const {
  QStringList texts;
  for (const QLabel* l : findChildren<QLabel*>()) texts << l->text();
  return texts;
}

void UUIDInfoPopover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  emit closed();
}
