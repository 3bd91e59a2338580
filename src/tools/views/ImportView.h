#pragma once
#include <QAbstractButton>
#include <QList>
#include <QWidget>
#include <utility>

class QScrollArea;
class QVBoxLayout;

// The folder tools page of the IMAGE DATA, RAW PICK and CLEAN tabs: a narrow
// section bar on the left and the shown tool beside it. A tool lives only
// while its section is shown; work it started goes on when it is left.
class ImportView : public QWidget {
  Q_OBJECT
 public:
  enum class ImportSection { split, storage, rawPick, clean, mergeFolders };
  explicit ImportView(ImportSection selectedSection = ImportSection::storage, QWidget* parent = nullptr);
  ImportSection selectedSection() const { return m_selectedSection; }
  // A fresh tool for another section; the shown one changes nothing.
  void setSelectedSection(ImportSection section);
  // The shown tool: ImportStorageView, SplitToolView, RawPickView,
  // CleanupView or MergeFoldersView.
  QWidget* toolView() const { return m_tool; }
  QAbstractButton* barButton(ImportSection section) const;
  // Where the tool is shown: it scrolls when the window is smaller than the tool.
  QScrollArea* toolScroll() const { return m_toolScroll; }

  static QString sectionTitle(ImportSection section);

 private:
  void showSection();

  ImportSection m_selectedSection;
  QList<std::pair<ImportSection, QAbstractButton*>> m_buttons;
  QScrollArea* m_toolScroll = nullptr;
  QVBoxLayout* m_toolHost = nullptr;
  QWidget* m_tool = nullptr;
};

// Hosts the storage page in the folder tools page.
class ImportStorageView : public QWidget {
  Q_OBJECT
 public:
  explicit ImportStorageView(QWidget* parent = nullptr);
};
