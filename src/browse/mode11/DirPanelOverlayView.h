#pragma once
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "browse/mode11/FloatingCardOverlay.h"
#include "platform/Binding.h"
#include "services/navigation/CreativeProjectRecognizer.h"

class QAbstractButton;
class QScrollArea;
class QVBoxLayout;
class RollPanelContentView;

// Creative mode's directory panel laid over the whole window: a dimmed
// backdrop and a card with two tabs. The roll tab holds the online roll
// panel; the directory tab shows the browsed folder with copy and reveal
// buttons and, inside a creative project, its rolls. Every way out ends with
// `onClose`; hiding is the owner's business. The root owns the highlighted
// roll (`selectedRollIndex`); the panel writes it only when it syncs it to
// the recognised project.
class DirPanelOverlayView : public FloatingCardOverlay {
  Q_OBJECT
 public:
  enum class PanelTab { dirPanel, rollPanel };
  static constexpr double kPanelWidth = 760;

  // Fills `parent` and follows its size. Recognition of the folder's project
  // starts at once, off the GUI thread.
  DirPanelOverlayView(std::optional<QString> folderPath, std::function<void()> onCopyPath,
                      std::function<void()> onOpenPath, std::function<void()> onClose,
                      std::function<void(const QString&)> onSelectRoll, Binding<std::optional<int>> selectedRollIndex,
                      std::optional<PanelTab> initialTab, QWidget* parent = nullptr);
  ~DirPanelOverlayView() override;

  // The card's minimum height for a tab and what it shows.
  static double panelHeight(PanelTab tab, int rollListCount, const QString& rollListDisplayMode,
                            const std::optional<CreativeProjectInfo>& info);
  double panelHeight() const;

  std::optional<QString> folderPath() const { return m_folderPath; }
  // Shows another folder and recognises its project again.
  void setFolderPath(std::optional<QString> folderPath);

  PanelTab selectedTab() const { return m_selectedTab; }
  void setSelectedTab(PanelTab tab);
  std::optional<CreativeProjectInfo> projectInfo() const { return m_projectInfo; }
  bool isRecognizing() const { return m_pendingRecognitions > 0; }
  int rollListCount() const { return m_rollListCount; }
  QString rollListDisplayMode() const { return m_rollListDisplayMode; }

  // The selected roll as the root's binding holds it now: after the root
  // changes it, the rows show it again.
  void refreshSelection();
  // The recognised project's roll that holds the browsed folder, else the
  // first roll (keeping a choice already made), else none.
  void syncSelectedRollIndex();

  QAbstractButton* rollTabButton() const { return m_rollTab; }
  QAbstractButton* dirTabButton() const { return m_dirTab; }
  QAbstractButton* closeButton() const { return m_close; }
  // Null while the directory tab is not shown.
  QAbstractButton* copyButton() const { return m_copy; }
  QAbstractButton* openButton() const { return m_open; }
  QString pathText() const;
  // The roll rows in list order; each has the properties "isCurrent",
  // "isSelected" and "countGroups" (a QStringList of "red", "green", "blue").
  QList<QAbstractButton*> rollRows() const { return m_rows; }
  // Null while the directory tab is shown.
  RollPanelContentView* rollPanel() const { return m_rollPanel; }

  // Whether a roll's green labels are worth a badge: at least 5 % of its images.
  static bool showsGreenCount(const RollInfo& roll);

 signals:
  // Each recognition's result has been stored (changed or not).
  void recognitionFinished();
  void projectInfoChanged();

 protected:
  QSize cardSize() const override;
  void layoutCard() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void loadProjectInfo(const std::optional<QString>& folderPath);
  void storeProjectInfo(const std::optional<CreativeProjectInfo>& info);
  void handleRollListCountChanged(const QVariantMap& userInfo);
  void rebuildContent();
  QWidget* buildDirTab();
  void refreshTabButtons();

  std::optional<QString> m_folderPath;
  std::function<void()> m_onCopyPath, m_onOpenPath;
  std::function<void(const QString&)> m_onSelectRoll;
  Binding<std::optional<int>> m_selectedRollIndex;
  std::optional<CreativeProjectInfo> m_projectInfo;
  PanelTab m_selectedTab;
  int m_rollListCount = 0;
  QString m_rollListDisplayMode = QStringLiteral("txt");

  quint64 m_recognition = 0;  // the newest request; older answers are dropped
  int m_pendingRecognitions = 0;

  QVBoxLayout* m_cardLayout = nullptr;
  QAbstractButton* m_rollTab = nullptr;
  QAbstractButton* m_dirTab = nullptr;
  QAbstractButton* m_close = nullptr;
  QWidget* m_content = nullptr;  // the tab shown under the header
  RollPanelContentView* m_rollPanel = nullptr;
  QAbstractButton* m_copy = nullptr;
  QAbstractButton* m_open = nullptr;
  QWidget* m_pathBox = nullptr;
  QList<QAbstractButton*> m_rows;
};
