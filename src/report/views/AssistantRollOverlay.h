#pragma once
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "report/AssistantReportData.h"

class ChromeButton;
class IndexProgressView;
class QELModeState;
class QLabel;
class QStackedWidget;
class QTimer;
class ReportCardsView;
class VisionIndexTagView;

// The shooting assistant report laid over creative mode: covers its host,
// follows its size and shows a panel for the folder the browse state has
// open, with the report's cards and chart, its save and copy actions and the
// folder's board and Vision index runs. The report is read on a worker when
// the overlay opens and whenever the folder or its list changes, and again
// for every save and copy, which write the labels as they are then. The
// cross runs `onClose`; the owner removes it.
class AssistantRollOverlay : public QWidget {
  Q_OBJECT
 public:
  AssistantRollOverlay(QELModeState& state, std::function<void()> onClose, QWidget* host);

  // The three lines printed every time the report is opened.
  static void logFeatureBanner();

  // What the panel shows: "loading", "report" or "tags".
  QString contentState() const;
  // "正在读取 n / N" while a report is read.
  QString progressText() const;
  // The report on screen; nothing while the first one is read.
  const std::optional<AssistantReportData>& report() const { return m_report; }
  // The folder and list the report on screen was read from.
  const std::optional<QString>& reportFolder() const { return m_reportFolder; }

  // Header actions, as the buttons run them.
  void saveReport();
  void copyReport();
  void generateBoardIndex();
  void generateVisionIndex();
  void toggleVisionTagView();
  // The index runs' answers.
  void boardIndexDidFinish(const QStringList& boards, const QString& error = QString());
  void visionIndexDidFinish(const std::optional<QString>& indexFile, const QString& error = {});

  const QString& savedFilePath() const { return m_savedFile; }
  // The banner's text while it is up, else empty.
  QString bannerText() const;
  bool isGeneratingBoardIndex() const { return m_boardRunning; }
  bool isGeneratingVisionIndex() const { return m_visionRunning; }
  double boardIndexProgress() const { return m_boardProgress; }
  double visionIndexProgress() const { return m_visionProgress; }
  const QString& boardIndexOutput() const { return m_boardOutput; }
  const QString& visionIndexOutput() const { return m_visionOutput; }

  QWidget* panel() const { return m_panel; }
  // Where the panel and its header row of title and buttons stand over a
  // host of `host` size, in the host's coordinates.
  static QRect panelRect(QSize host);
  QRect headerRect(QSize host) const;
  ReportCardsView* cards() const { return m_cards; }
  VisionIndexTagView* tagView() const;
  ChromeButton* saveButton() const { return m_save; }
  ChromeButton* copyButton() const { return m_copy; }
  ChromeButton* boardButton() const { return m_board; }
  ChromeButton* boardRevealButton() const { return m_boardReveal; }
  ChromeButton* visionButton() const { return m_vision; }
  ChromeButton* visionRevealButton() const { return m_visionReveal; }
  ChromeButton* tagButton() const { return m_tags; }
  ChromeButton* closeButton() const { return m_close; }

  // "42%": the progress truncated to a whole percent.
  static QString percentText(double fraction);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildHeader(class QHBoxLayout* row);
  void buildBanner();
  void sourceChanged();
  void rebuild();
  // Reads the report of the folder and list on screen again; `use` gets it
  // on the GUI thread.
  void withFreshReport(std::function<void(const AssistantReportData&)> use);
  void showBanner(const QString& text, const QString& revealPath);
  void showFailure(const QString& title, const QString& text);
  void refreshHeader();
  void setTagViewShown(bool shown);
  void place();
  bool hasInput() const;

  QPointer<QELModeState> m_state;
  std::function<void()> m_onClose;

  // The report and what it was read from.
  std::optional<AssistantReportData> m_report;
  std::optional<QString> m_reportFolder;
  QStringList m_reportFiles;
  quint64 m_generation = 0;
  int m_readDone = 0, m_readTotal = 0;
  bool m_loading = false;
  bool m_stale = false;  // the browse state changed while the tag view was up
  bool m_rebuildQueued = false;

  QString m_savedFile;
  bool m_saving = false;

  bool m_boardRunning = false;
  double m_boardProgress = 0;
  QString m_boardOutput;
  bool m_visionRunning = false;
  double m_visionProgress = 0;
  QString m_visionOutput;
  bool m_showTags = false;

  QWidget* m_panel;
  QStackedWidget* m_content;
  QLabel* m_progress;
  ReportCardsView* m_cards;
  ChromeButton* m_save;
  ChromeButton* m_copy;
  IndexProgressView* m_boardProgressView;
  ChromeButton* m_boardReveal;
  ChromeButton* m_board;
  IndexProgressView* m_visionProgressView;
  ChromeButton* m_visionReveal;
  ChromeButton* m_tags;
  ChromeButton* m_vision;
  ChromeButton* m_close;
  class QHBoxLayout* m_header = nullptr;
  QWidget* m_banner;
  QLabel* m_bannerText;
  ChromeButton* m_bannerReveal;
  QString m_bannerPath;
  QTimer* m_bannerTimer;
  QPointer<QWidget> m_tagView;  // a VisionIndexTagView
};
