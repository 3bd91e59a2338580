// Creative mode's folder tools on screen: the progress card with its stop
// buttons, and the questions the tools' session puts to the user. What the
// tools do and when is the session's (CreativeTools).
#include <QAbstractButton>
#include <QVBoxLayout>

#include "browse/mode11/NameGroupingProgressView.h"
#include "browse/mode11/QELMode11View.h"
#include "ui/ChromeWidgets.h"
#include "ui/ModalAlert.h"

// Runs once from the constructor, after m_tools exists, since the buttons connect to it. It must
// come before anything that calls placeOverlays, which uses m_progressHost without a null check.
void QELMode11View::buildProgressCard() {
  // Centred over everything but the panels' dialogs.
  m_progressHost = new QWidget(this);
  auto* stack = new QVBoxLayout(m_progressHost);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(12);
  m_progressView = new NameGroupingProgressView(m_progressHost);
  stack->addWidget(m_progressView, 0, Qt::AlignHCenter);
  const auto makeAbort = [this, stack](const QString& text, const QString& accessible) {
    auto* button = new ChromeButton(m_progressHost);
    button->setText(text);
    button->setAccessibleName(accessible);
    button->setLabelFont(ChromeFonts::system(12, QFont::DemiBold));
    button->setColors({QColor(255, 59, 48, 204), Qt::white, Qt::transparent});
    button->setMetrics(16, 8, 6);
    // A click leaves the keyboard focus where it was, so keys keep going to the view that had
    // them.
    button->setFocusPolicy(Qt::NoFocus);
    stack->addWidget(button, 0, Qt::AlignHCenter);
    // Both buttons start hidden; refreshProgressCard shows the one that fits the running tool.
    button->hide();
    return button;
  };
  m_abortWatermark = makeAbort(QStringLiteral("中止 APPID 水印读取"), QStringLiteral("中止 APPID 水印读取任务"));
  connect(m_abortWatermark, &QAbstractButton::clicked, m_tools, &CreativeTools::abortWatermarkReading);
  m_abortIndex = makeAbort(QStringLiteral("中止 Vision 索引生成"), QStringLiteral("中止 Vision 索引生成任务"));
  connect(m_abortIndex, &QAbstractButton::clicked, m_tools, &CreativeTools::abortIndexRun);
  m_progressHost->hide();
}

void QELMode11View::followTools() {
  connect(m_tools, &CreativeTools::progressChanged, this, [this] { refreshProgressCard(); });
  // The lambda copies `keep`, because the signal's reference may no longer be valid when the
  // queued load runs.
  connect(m_tools, &CreativeTools::reloadWanted, this, [this](const CreativeTools::KeepSelection& keep) {
    runOnMainQueue([this, keep] { folderLoad().loadKeeping(keep); });
  });
  // The alert is modal over this view, so the answer is given before the asker returns. A question
  // may come without an answer callback, hence the check.
  m_tools->setAsker([this](const CreativeTools::Question& question, const CreativeTools::Answer& answer) {
    const auto style = question.kind == CreativeTools::Question::Kind::warning ? ModalAlert::Style::warning
                                                                               : ModalAlert::Style::informational;
    const int chosen = ModalAlert{style, question.title, question.message, question.buttons}.run(this);
    if (answer) answer(chosen);
  });
}

// Tests the watermark run before the index run, the same precedence refreshProgressCard uses, so
// the button returned is the one on screen.
QAbstractButton* QELMode11View::abortButton() const {
  if (!m_tools->progress().showing) return nullptr;
  if (m_tools->isWatermarkRunning()) return m_abortWatermark;
  if (m_tools->isIndexRunning()) return m_abortIndex;
  return nullptr;
}

void QELMode11View::refreshProgressCard() {
  const CreativeTools::Progress& progress = m_tools->progress();
  m_progressView->setValues(progress.fraction, progress.current, progress.total, progress.startTime, progress.title);
  m_abortWatermark->setVisible(progress.showing && m_tools->isWatermarkRunning());
  // The index button gives way while a watermark run is on, so the card shows at most one stop
  // button.
  m_abortIndex->setVisible(progress.showing && m_tools->isIndexRunning() && !m_tools->isWatermarkRunning());
  // Sized after the buttons are switched, since a hidden button takes no room in the layout.
  // placeOverlays then centres the card by its new size hint, before the card is shown.
  m_progressHost->adjustSize();
  placeOverlays();
  m_progressHost->setVisible(progress.showing);
  if (progress.showing) m_progressHost->raise();
}
