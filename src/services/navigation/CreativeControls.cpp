/*
 * Turns key presses and running-task flags into answers for the screen to carry out; the one
 * change made from here is the green label toggle, passed to the session. Key "4" is decided by
 * two members kept in step, the stopwatch of the last press and a single-shot timer. A first press
 * starts both, and a second press, flushKey4 or the timer then ends the wait. The roll arrows and
 * the busy check depend on their arguments alone, while folderForTool reads the session's state.
 */
#include "services/navigation/CreativeControls.h"

#include <QTimer>
#include <algorithm>

#include "state/QELModeState.h"

CreativeControls::CreativeControls(BrowseSession& session)
    : QObject(&session), m_session(session), m_key4Pending(new QTimer(this)) {
  m_key4Pending->setSingleShot(true);
  connect(m_key4Pending, &QTimer::timeout, this, [this] { commitKey4(); });
}

CreativeControls::~CreativeControls() = default;

CreativeControls::Key4 CreativeControls::pressKey4(bool panelOpen) {
  // Stopped before anything is decided, so the toggle of an earlier press cannot land after a
  // double press or a close. With presses at 0 and 200 ms the second finds 200 < 300 and answers
  // openDirPanel, and no label changes.
  m_key4Pending->stop();
  if (panelOpen) {
    m_lastKey4Press.reset();
    return Key4::closePanel;
  }
  if (m_lastKey4Press && m_lastKey4Press->elapsed() < kDoubleClickIntervalMs) {
    m_lastKey4Press.reset();
    return m_session.state().originalFolderPath.get() ? Key4::openDirPanel : Key4::none;
  }
  m_lastKey4Press.emplace();
  m_lastKey4Press->start();
  m_key4Pending->start(kDoubleClickIntervalMs);
  return Key4::waiting;
}

bool CreativeControls::isKey4Pending() const { return m_key4Pending->isActive(); }

void CreativeControls::commitKey4() {
  // Woken at 290 ms, for example, it waits 10 ms more. The lower bound of 1 covers the clock
  // passing 300 between the two readings.
  if (!m_lastKey4Press || m_lastKey4Press->elapsed() < kDoubleClickIntervalMs) {
    // The timer may fire a hair early; try again for the remainder.
    if (m_lastKey4Press) m_key4Pending->start(std::max<qint64>(1, kDoubleClickIntervalMs - m_lastKey4Press->elapsed()));
    return;
  }
  m_lastKey4Press.reset();
  m_session.toggleLabel(ImageAnnotation::Color::green);
}

void CreativeControls::flushKey4() {
  if (!m_key4Pending->isActive()) return;
  m_key4Pending->stop();
  m_lastKey4Press.reset();
  m_session.toggleLabel(ImageAnnotation::Color::green);
}

CreativeControls::RollArrow CreativeControls::rollPanelArrow(BrowseSession::Move key,
                                                             const std::optional<CreativeProjectInfo>& project,
                                                             std::optional<int> highlight) {
  RollArrow out;
  if (!project || project->availableRolls.isEmpty()) return out;
  const auto& rolls = project->availableRolls;
  const int n = int(rolls.size());
  if (!highlight) {
    // A first highlight: the current roll's row (none when it is not
    // listed), row 0 without a current roll.
    std::optional<int> first;
    if (project->currentRollNumber) {
      const auto it = std::find_if(rolls.cbegin(), rolls.cend(), [&](const RollInfo& roll) {
        return roll.rollNumber == *project->currentRollNumber;
      });
      if (it != rolls.cend()) first = int(it - rolls.cbegin());
    } else {
      first = 0;
    }
    out.highlights << first;
  }
  // The key acts on the highlight it found, not on the update queued above.
  switch (key) {
    case BrowseSession::Move::up:
      // Up and down wrap: with three rows, up from 0 gives 2 and down from 2 gives 0. Without a
      // highlight, row 0 is queued behind the first highlight, so the selection ends on row 0.
      out.highlights << (highlight ? (*highlight < 1 ? n - 1 : *highlight - 1) : 0);
      out.handled = true;
      break;
    case BrowseSession::Move::down:
      out.highlights << (highlight ? (*highlight + 1) % n : 0);
      out.handled = true;
      break;
    case BrowseSession::Move::next:
      // Without a highlight the key still counts as handled but opens nothing. The range test
      // comes first because at() needs a row inside the list.
      if (highlight && *highlight >= 0 && *highlight < n) out.openFolder = rolls.at(*highlight).jpgFolderPath;
      out.handled = true;
      break;
    case BrowseSession::Move::previous:
      break;
  }
  return out;
}

std::optional<CreativeControls::Refusal> CreativeControls::busyRefusal(bool indexRunning, bool watermarkRunning,
                                                                       const std::optional<QString>& progressTitle) {
  const QString title = QStringLiteral("任务进行中");
  if (indexRunning)
    return Refusal{title, QStringLiteral("Vision 索引正在生成。\n\n请等待完成或在进度面板中点击“中止”后再试。"), {}};
  if (watermarkRunning)
    return Refusal{title, QStringLiteral("APPID 水印读取正在运行。\n\n请等待完成或在进度面板中点击“中止”后再试。"), {}};
  if (progressTitle) return Refusal{title, *progressTitle + QStringLiteral("。\n\n请等待完成后再试。"), {}};
  return std::nullopt;
}

std::variant<QString, CreativeControls::Refusal> CreativeControls::folderForTool(bool needsImages) const {
  const QELModeState& state = m_session.state();
  const auto folder = state.originalFolderPath.get();
  if (!folder) return Refusal{QStringLiteral("错误"), QStringLiteral("请先选择一个文件夹"), QStringLiteral("没有选择文件夹路径")};
  if (needsImages && state.imageFiles->isEmpty()) return Refusal{QStringLiteral("错误"), QStringLiteral("没有图像文件"), {}};
  return *folder;
}
