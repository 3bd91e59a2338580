#include "tools/views/ImportView.h"

#include <QVBoxLayout>

#include "cards/views/StorageView.h"
#include "ui/PlaceholderPage.h"

namespace {
QString sectionTitle(ImportView::ImportSection s) {
  switch (s) {
    case ImportView::ImportSection::split:
      return QStringLiteral("数据分割");
    case ImportView::ImportSection::storage:
      return QStringLiteral("存储");
    case ImportView::ImportSection::rawPick:
      return QStringLiteral("RAW提取");
    case ImportView::ImportSection::clean:
      return QStringLiteral("清理");
    case ImportView::ImportSection::mergeFolders:
      return QStringLiteral("合并文件夹");
  }
  return {};
}
}  // namespace

ImportView::ImportView(ImportSection selectedSection, QWidget* parent)
    : QWidget(parent), m_selectedSection(selectedSection) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  showSection();
}

void ImportView::setSelectedSection(ImportSection section) {
  if (section == m_selectedSection) return;
  m_selectedSection = section;
  showSection();
}

void ImportView::showSection() {
  // A tool lives only while its section is shown.
  delete m_tool;
  if (m_selectedSection == ImportSection::storage)
    m_tool = new ImportStorageView(this);
  else
    m_tool = new PlaceholderPage(sectionTitle(m_selectedSection), QString(), this);
  layout()->addWidget(m_tool);
}

ImportStorageView::ImportStorageView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("importStorageView"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new StorageView(this));
}
