// The main window's remembered folder, the resume prompt and folder loading.
#include <QTimer>
#include <utility>

#include "state/QELModeState.h"
#include "core/FeatureLogManager.h"
#include "platform/Background.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "services/navigation/CurrentDirectory.h"
#include "services/navigation/FolderLoad.h"
#include "services/navigation/FolderSession.h"
#include "services/navigation/WindowSession.h"

namespace {
const QString kWindowImageAnnotations = QStringLiteral("QEL_ImageAnnotations");
}  // namespace

// The position keys are FolderSession's; the labels kept in memory go beside them.
void WindowSession::saveSharedState() {
  FolderSession::saveState(*m_state, true);
  UserDefaults::standard().set(kWindowImageAnnotations, ImageAnnotation::encodeMap(m_state->imageAnnotations));
  Log::line(QStringLiteral("ContentView - 模式切换，共享状态已保存到UserDefaults"));
}

void WindowSession::restoreSharedState(bool loadFolderToo) {
  auto& d = UserDefaults::standard();
  QELModeState& s = *m_state;
  FolderSession::restoreState(s);
  if (d.contains(kWindowImageAnnotations)) {
    if (const auto decoded = ImageAnnotation::decodeMap(d.data(kWindowImageAnnotations))) s.imageAnnotations = *decoded;
  }
  FeatureLogManager::shared().log(QStringLiteral("CONTENT-VIEW"), QStringLiteral("共享状态已从UserDefaults恢复"));
  if (loadFolderToo && s.originalFolderPath.get()) Background::onMain(this, [this] { loadFolder(); });
}

// Mode 1 saves the position only when a folder is chosen, not on each move:
// the picture culled to is written when the browse page or the window goes,
// so that the next launch's "继续浏览" comes back to it.
void WindowSession::saveBrowsePosition() {
  if (m_state->originalFolderPath.get()) FolderSession::saveState(*m_state, true);
}

// MARK: resume prompt

void WindowSession::startResumeCountdown() {
  const auto& folder = m_state->originalFolderPath.get();
  if (!folder || folder->isEmpty()) return;
  if (m_hasSelectedResumeThisLaunch) return;
  // Clearing drops the selection too: "继续浏览" brings the remembered one back.
  if (const auto index = m_state->selectedImageIndex.get()) m_resumeIndex = *index;
  m_state->clearImageData(false);
  m_resumeWayBackOffered = true;
  m_showProfessorResumePrompt = true;
  m_resumeCountdown = 5;
  stopResumeTimer();
  // Armed now, started once the prompt is on screen: a window still loading
  // would otherwise show it first at "1s".
  m_resumeTimer = new QTimer(this);
  m_resumeTimer->setInterval(1000);
  connect(m_resumeTimer, &QTimer::timeout, this, [this] { resumeCountdownTick(); });
  emit resumeChanged();
}

bool WindowSession::isResumeCountingDown() const { return m_resumeTimer && m_resumeTimer->isActive(); }

void WindowSession::resumePromptSeen() {
  if (m_showProfessorResumePrompt && m_resumeTimer && !m_resumeTimer->isActive()) m_resumeTimer->start();
}

// The prompt closes as its count reaches 0: it never says "0s" while open.
void WindowSession::resumeCountdownTick() {
  if (m_resumeCountdown > 0) --m_resumeCountdown;
  if (m_resumeCountdown <= 0) {
    stopResumeTimer();
    m_showProfessorResumePrompt = false;
  }
  emit resumeChanged();
}

void WindowSession::stopResumeTimer() {
  if (!m_resumeTimer) return;
  m_resumeTimer->stop();
  m_resumeTimer->deleteLater();
  m_resumeTimer = nullptr;
}

void WindowSession::continueResume() {
  stopResumeTimer();
  m_hasSelectedResumeThisLaunch = true;
  m_showProfessorResumePrompt = false;
  m_resumeWayBackOffered = false;
  emit resumeChanged();
  emit resumePromptClosed();
  Background::onMain(this, [this, index = std::exchange(m_resumeIndex, std::nullopt)] { loadFolder(index); });
}

void WindowSession::dismissResumePrompt() {
  stopResumeTimer();
  m_showProfessorResumePrompt = false;
  emit resumeChanged();
  emit resumePromptClosed();
}

void WindowSession::withdrawResumeWayBack() {
  m_resumeWayBackOffered = false;
  m_resumeIndex.reset();
  emit resumeChanged();
}

// MARK: loading

void WindowSession::loadFolder(std::optional<int> resumeIndex) {
  QELModeState& s = *m_state;
  // A restored folder has no sibling list yet: the folder steps need it.
  if (const auto path = s.originalFolderPath.get()) CurrentDirectory::set(s, *path);
  FolderLoad::Request request;
  request.logName = QStringLiteral("ContentView");
  // The index to come back to: the one asked for, else the restored one.
  request.resume = resumeIndex ? resumeIndex : s.selectedImageIndex.get();
  request.keepsAnnotations = true;
  FolderLoad::of(s).load(std::move(request));
}
