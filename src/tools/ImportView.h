#pragma once
#include "ui/PlaceholderPage.h"


// The folder tools page of the IMAGE DATA, RAW PICK and CLEAN tabs.
class ImportView : public PlaceholderPage {
  Q_OBJECT
 public:
  enum class ImportSection { split, storage, rawPick, clean, mergeFolders };
  explicit ImportView(ImportSection selectedSection = ImportSection::storage, QWidget* parent = nullptr)
      : PlaceholderPage(QStringLiteral("IMAGE DATA"), QString(), parent), m_selectedSection(selectedSection) {}
  ImportSection selectedSection() const { return m_selectedSection; }

 private:
  ImportSection m_selectedSection;
};
