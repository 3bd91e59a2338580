#pragma once
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class ChromeButton;
class ElidedLabel;
class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QWidget;
class SymbolLabel;

// The sheet that makes a new, empty repertoire bundle: a name proposed from
// the picked chips, the date and the day's count (editable), an extension, a
// storage folder; then a card with the created path. `close` runs once when
// the sheet ends, whatever ends it. The presenter opens it (window-modal) and
// owns it.
class RepertoireCreatingView : public QDialog {
  Q_OBJECT
 public:
  explicit RepertoireCreatingView(std::function<void()> close, QWidget* parent = nullptr);
  ~RepertoireCreatingView() override;

  // --- state ---
  QString category() const { return m_category; }
  QString deviceCategory() const { return m_deviceCategory; }
  bool includeDate() const { return m_includeDate; }
  qint64 sequenceNumber() const { return m_sequenceNumber; }
  QString customFileName() const;
  QString selectedExtension() const { return m_selectedExtension; }
  QString selectedPath() const { return m_selectedPath; }
  bool isPathValid() const { return m_isPathValid; }
  // Whether a bundle can be made in the chosen folder, as the engine answered
  // (none while it is asked); the ✅ shows only beside one that can.
  std::optional<bool> isPathWritable() const { return m_pathWritable; }
  bool isCreating() const { return m_isCreating; }
  bool showResultView() const { return m_showResultView; }
  QString createdBundlePath() const { return m_createdBundlePath; }
  // Empty until the bundled lists have been read.
  QStringList categories() const { return m_categories; }
  QStringList deviceCategories() const { return m_deviceCategories; }
  // The name field is its window's focus widget (a chip click leaves it there).
  bool isFileNameFocused() const;
  bool isFileNameValid() const;

  // --- actions ---
  void generateFileName();
  void selectCategory(const QString& category);
  void selectDeviceCategory(const QString& device);
  void toggleIncludeDate();
  void selectStoragePath();
  // Makes the bundle on a worker; the list entry, the day's count and the
  // notification follow on the GUI thread.
  void createRepertoireFile();
  void showCreatedPathAlert();

  // --- parts (tests) ---
  QLineEdit* nameField() const { return m_nameField; }
  QComboBox* extensionMenu() const { return m_extensionMenu; }
  QWidget* nameValidMark() const { return m_nameMark; }
  QList<ChromeButton*> categoryChips() const { return m_categoryChips; }
  QList<ChromeButton*> deviceChips() const { return m_deviceChips; }
  QAbstractButton* dateToggle() const { return m_dateToggle; }
  QString pathBoxText() const;
  QPushButton* pathButton() const { return m_pathButton; }
  SymbolLabel* pathValidMark() const { return m_pathMark; }
  QLabel* pathProblemLabel() const { return m_pathProblem; }
  QPushButton* cancelButton() const { return m_cancelButton; }
  QPushButton* createButton() const { return m_createButton; }
  QWidget* resultCard() const { return m_resultCard; }
  QLabel* resultPathLabel() const { return m_resultPath; }
  QPushButton* backButton() const { return m_backButton; }
  QPushButton* openNowButton() const { return m_openNowButton; }

  // Object name of the folder panel (tests find it by it).
  static const char kStoragePickerName[];

  void done(int result) override;

 private:
  QWidget* buildForm();
  QWidget* buildResult();
  void rebuildChips();
  void fitForm();
  void updateChips();
  void updateDateToggle();
  void updateValidity();
  void updatePath();
  void finishCreation(const QString& path);
  void showError(const QString& message);

  std::function<void()> m_close;
  bool m_closed = false;

  bool m_showResultView = false;
  QString m_createdBundlePath;
  QString m_category;
  QString m_deviceCategory;
  bool m_includeDate = false;
  qint64 m_sequenceNumber = 0;
  QString m_selectedExtension = QStringLiteral(".kelvra");
  QString m_selectedPath;
  bool m_isPathValid = false;
  std::optional<bool> m_pathWritable;
  bool m_isCreating = false;
  QStringList m_categories;
  QStringList m_deviceCategories;

  QStackedLayout* m_stack = nullptr;
  QWidget* m_form = nullptr;
  QWidget* m_resultCard = nullptr;
  QLineEdit* m_nameField = nullptr;
  QComboBox* m_extensionMenu = nullptr;
  QWidget* m_nameMark = nullptr;
  QWidget* m_categoryHost = nullptr;
  QWidget* m_deviceHost = nullptr;
  QList<ChromeButton*> m_categoryChips;
  QList<ChromeButton*> m_deviceChips;
  QAbstractButton* m_dateToggle = nullptr;
  QLabel* m_pathPlaceholder = nullptr;
  ElidedLabel* m_pathLabel = nullptr;
  QPushButton* m_pathButton = nullptr;
  SymbolLabel* m_pathMark = nullptr;
  QLabel* m_pathProblem = nullptr;
  QPushButton* m_cancelButton = nullptr;
  QPushButton* m_createButton = nullptr;
  QWidget* m_resultPathBox = nullptr;
  QLabel* m_resultPath = nullptr;
  QPushButton* m_backButton = nullptr;
  QPushButton* m_openNowButton = nullptr;
};
