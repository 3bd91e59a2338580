#pragma once
#include <QList>
#include <QScrollArea>
#include <QStringList>
#include <functional>
#include <optional>

#include "repertoire/RepertoireStore.h"

class QToolButton;
class QWidget;
class RepertoireFileView;
class FlowLayout;

// The registered repertoire bundles, newest first, with the button that
// registers bundles already on disk. Reloads when it comes on screen and on
// every "QEL_RepertoireDidCreate".
class RepertoireListView : public QScrollArea {
  Q_OBJECT
 public:
  explicit RepertoireListView(QWidget* parent = nullptr);
  ~RepertoireListView() override;

  void loadRepertoires();
  QList<RepertoireInfo> repertoires() const { return m_repertoires; }
  QList<RepertoireFileView*> rows() const { return m_rows; }
  QToolButton* addButton() const { return m_addButton; }
  bool showsEmptyState() const;

  // Nothing unless "path", "category" and "createdDate" are present.
  static std::optional<RepertoireInfo> repertoireInfo(const QVariantMap& entry);

  // The add button: choose bundle folders, check them off the GUI thread,
  // register the new ones, reload, post and report.
  void addExistingFiles();
  // What follows the panel; `done` runs once the report was shown.
  void addExistingPaths(const QStringList& paths, std::function<void()> done = {});

  // Replaces the folder panel (tests); nothing means cancelled.
  using Chooser = std::function<std::optional<QStringList>(QWidget* parent)>;
  static void setChooser(Chooser chooser);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QList<RepertoireInfo> m_repertoires;
  QList<RepertoireFileView*> m_rows;
  QToolButton* m_addButton = nullptr;
  QWidget* m_emptyState = nullptr;
  QWidget* m_rowArea = nullptr;
  FlowLayout* m_flow = nullptr;
};
