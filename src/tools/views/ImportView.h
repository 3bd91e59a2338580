#pragma once
#include <QWidget>

// The folder tools page of the IMAGE DATA, RAW PICK and CLEAN tabs. The
// storage section shows the storage page; the other tools come later.
class ImportView : public QWidget {
  Q_OBJECT
 public:
  enum class ImportSection { split, storage, rawPick, clean, mergeFolders };
  explicit ImportView(ImportSection selectedSection = ImportSection::storage, QWidget* parent = nullptr);
  ImportSection selectedSection() const { return m_selectedSection; }
  void setSelectedSection(ImportSection section);
  // The shown tool (the storage section's ImportStorageView).
  QWidget* toolView() const { return m_tool; }

 private:
  void showSection();

  ImportSection m_selectedSection;
  QWidget* m_tool = nullptr;
};

// Hosts the storage page in the folder tools page.
class ImportStorageView : public QWidget {
  Q_OBJECT
 public:
  explicit ImportStorageView(QWidget* parent = nullptr);
};
