#pragma once
#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class ElidedLabel;
class QLabel;
class QPushButton;

// The sheet that points a listed repertoire whose bundle has gone missing at
// its new location: shows the stored path, opens the folder it was in, and
// hands back the bundle folder the user picks.
class ReassociateFileView : public QDialog {
  Q_OBJECT
 public:
  ReassociateFileView(const QString& originalPath, const QString& fileName,
                      std::function<void(const QString& newPath)> onReassociate, QWidget* parent = nullptr);
  ~ReassociateFileView() override;

  QString originalPath() const { return m_originalPath; }
  QString fileName() const { return m_fileName; }
  QString selectedPath() const { return m_selectedPath; }

  // "在文件管理器中打开原位置": the folder of the old path, when it still exists.
  void openOriginalLocation();
  // "选择文件": the panel, then the bundle check off the GUI thread.
  void chooseNewLocation();
  // "确认关联": hands the choice back once and closes.
  void confirmReassociation();

  // The old path as drawn, wrapped anywhere (paths have few blanks); its
  // accessible name is the path.
  QWidget* originalPathBox() const { return m_originalBox; }
  QLabel* placeholderLabel() const { return m_placeholder; }
  ElidedLabel* selectedPathLabel() const { return m_selectedLabel; }
  QPushButton* revealButton() const { return m_revealButton; }
  QPushButton* chooseButton() const { return m_chooseButton; }
  QPushButton* cancelButton() const { return m_cancelButton; }
  QPushButton* confirmButton() const { return m_confirmButton; }
  QLabel* noticeLabel() const { return m_notice; }
  // Choices whose bundle check has not answered yet.
  bool isCheckingChoice() const { return m_checking; }

  // Replace the panel and the desktop (tests). The chooser returns the chosen
  // path, nothing when cancelled; unset, the folder panel runs.
  using Chooser = std::function<std::optional<QString>(QWidget* parent)>;
  static void setChooser(Chooser chooser);
  using UrlOpener = std::function<void(const QUrl& url)>;
  static void setUrlOpener(UrlOpener opener);

 private:
  void setSelectedPath(const QString& path);

  QString m_originalPath;
  QString m_fileName;
  std::function<void(const QString&)> m_onReassociate;
  QString m_selectedPath;
  quint64 m_choiceGeneration = 0;
  bool m_checking = false;
  bool m_confirmed = false;

  QWidget* m_originalBox = nullptr;
  QLabel* m_placeholder = nullptr;
  ElidedLabel* m_selectedLabel = nullptr;
  QPushButton* m_revealButton = nullptr;
  QPushButton* m_chooseButton = nullptr;
  QPushButton* m_cancelButton = nullptr;
  QPushButton* m_confirmButton = nullptr;
  QLabel* m_notice = nullptr;
};
