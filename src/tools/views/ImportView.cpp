/*
 * Builds a page with a section bar on the left and one tool widget in a scroll area beside it.
 * m_selectedSection drives both: showSection() sets the check marks from it, drops the old tool
 * and creates the new one. Bar clicks go through setSelectedSection(), while the constructor calls
 * showSection() directly once the bar and the tool's layout exist. ImportStorageView is a thin
 * wrapper that fits a StorageView into the same slot.
 */
#include "tools/views/ImportView.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "cards/views/StorageView.h"
#include "tools/views/CleanupView.h"
#include "tools/views/MergeFoldersView.h"
#include "tools/views/RawPickView.h"
#include "tools/views/SplitToolView.h"
#include "ui/SectionBar.h"
#include "ui/Icons.h"
#include "ui/SystemColors.h"

namespace {

using Section = ImportView::ImportSection;

QString sectionSymbol(Section s) {
  // The first symbol the kit draws; the later ones stand in for it.
  const auto first = [](std::initializer_list<const char*> names) {
    // With "externaldrive.fill.badge.icloud" undrawn and "externaldrive" drawn, the second name is
    // returned.
    for (const char* n : names)
      if (Icons::has(QLatin1String(n))) return QString::fromLatin1(n);
    // When none is drawn the first name is returned anyway, so the list must not be empty.
    return QString::fromLatin1(*names.begin());
  };
  switch (s) {
    case Section::split: return first({"square.split.2x1", "square.grid.2x2"});
    case Section::storage: return first({"externaldrive.fill.badge.icloud", "externaldrive", "tray"});
    case Section::rawPick: return first({"photo.on.rectangle"});
    case Section::clean: return first({"trash"});
    case Section::mergeFolders: return first({"folder.badge.plus"});
  }
  // Reached only by a value outside the enum; with no default case a compiler can still warn about
  // a section that was forgotten.
  return {};
}

}  // namespace

QString ImportView::sectionTitle(ImportSection s) {
  switch (s) {
    case ImportSection::split: return QStringLiteral("数据分割");
    case ImportSection::storage: return QStringLiteral("存储");
    case ImportSection::rawPick: return QStringLiteral("RAW提取");
    case ImportSection::clean: return QStringLiteral("清理");
    case ImportSection::mergeFolders: return QStringLiteral("合并文件夹");
  }
  return {};
}

ImportView::ImportView(ImportSection selectedSection, QWidget* parent)
    : QWidget(parent), m_selectedSection(selectedSection) {
  setObjectName(QStringLiteral("importView"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* bar = new SectionBar(18, this);
  bar->setObjectName(QStringLiteral("importBar"));
  const auto add = [&](Section section) {
    QAbstractButton* button = bar->addEntry(sectionSymbol(section), sectionTitle(section));
    // The section is captured by value because the click comes long after add() has returned.
    connect(button, &QAbstractButton::clicked, this, [this, section] { setSelectedSection(section); });
    m_buttons.append({section, button});
  };
  // Storage heads the bar: it is where the page opens.
  add(Section::storage);
  bar->addDivider();
  add(Section::split);
  add(Section::rawPick);
  add(Section::clean);
  bar->addDivider();
  add(Section::mergeFolders);
  row->addWidget(bar);

  // A tool taller or wider than the window scrolls instead of being cut (and
  // instead of holding the window at its size).
  m_toolScroll = new QScrollArea(this);
  m_toolScroll->setObjectName(QStringLiteral("importToolScroll"));
  // The host grows with the viewport but keeps its minimum size, which is what brings the scroll
  // bars up in a small window.
  m_toolScroll->setWidgetResizable(true);
  m_toolScroll->setFrameShape(QFrame::NoFrame);
  m_toolScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_toolScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  m_toolScroll->viewport()->setBackgroundRole(QPalette::Window);
  auto* host = new QWidget(m_toolScroll);
  host->setBackgroundRole(QPalette::Window);
  m_toolHost = new QVBoxLayout(host);
  m_toolHost->setContentsMargins(12, 12, 12, 12);
  // The host gets its layout before it is handed over, as QScrollArea expects.
  m_toolScroll->setWidget(host);
  row->addWidget(m_toolScroll, 1);
  // Comes last because it needs the filled m_buttons and m_toolHost.
  showSection();
}

QAbstractButton* ImportView::barButton(ImportSection section) const {
  for (const auto& [s, button] : m_buttons)
    if (s == section) return button;
  return nullptr;
}

void ImportView::setSelectedSection(ImportSection section) {
  if (section == m_selectedSection && m_tool) {
    // The click may have unchecked the entry of the section already shown, so the mark is put back
    // and the tool keeps its state.
    if (QAbstractButton* b = barButton(section)) b->setChecked(true);
    return;
  }
  m_selectedSection = section;
  showSection();
}

void ImportView::showSection() {
  // setChecked() does not emit clicked(), so this loop cannot lead back into setSelectedSection().
  for (const auto& [s, button] : m_buttons) button->setChecked(s == m_selectedSection);
  // A tool lives only while its section is shown; its running work answers
  // through guarded pointers, so deleting it here is safe.
  if (m_tool) {
    // Deletion waits for the event loop, so the old tool is hidden first and does not share the
    // layout visibly with the new one.
    m_tool->hide();
    m_tool->deleteLater();
    m_tool = nullptr;
  }
  // A new section needs a case here, one in each of the two switches above, and an add() in the
  // constructor.
  switch (m_selectedSection) {
    case ImportSection::split: m_tool = new SplitToolView(); break;
    case ImportSection::storage: m_tool = new ImportStorageView(); break;
    case ImportSection::rawPick: m_tool = new RawPickView(); break;
    case ImportSection::clean: m_tool = new CleanupView(); break;
    case ImportSection::mergeFolders: m_tool = new MergeFoldersView(); break;
  }
  // The tools are created without a parent; adding them to the host's layout makes the host their
  // owner.
  m_toolHost->addWidget(m_tool);
}

ImportStorageView::ImportStorageView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("importStorageView"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new StorageView(this));
}
