// The main window's remembered folder, the resume prompt and folder loading.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <limits>
#include <utility>

#include "state/QELModeState.h"
#include "core/FeatureLogManager.h"
#include "core/SettingsKeys.h"
#include "platform/Background.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "services/culling/CullingOperations.h"
#include "services/images/BrowseAreaLoadingService.h"
#include "services/navigation/CurrentDirectory.h"
#include "services/navigation/FolderSession.h"
#include "services/navigation/WindowSession.h"

namespace {
const QString kWindowOriginalFolderPath = QLatin1String(SettingsKeys::originalFolderPath);
const QString kWindowAuthorizedDirectory = QLatin1String(SettingsKeys::authorizedDirectory);
const QString kWindowPathRefOfImage = QLatin1String(SettingsKeys::pathRefOfImage);
const QString kWindowFolderBookmarkData = QLatin1String(SettingsKeys::folderBookmarkData);
const QString kWindowSelectedImageIndex = QLatin1String(SettingsKeys::selectedImageIndex);
const QString kWindowProfessionalModeStyle = QLatin1String(SettingsKeys::professionalModeStyle);
const QString kWindowImagesPerRow = QLatin1String(SettingsKeys::imagesPerRow);
const QString kWindowImageAnnotations = QStringLiteral("QEL_ImageAnnotations");

void windowSetOrRemove(UserDefaults& d, const QString& key, const std::optional<QString>& value) {
  if (value)
    d.set(key, *value);
  else
    d.remove(key);
}

QByteArray windowEncodeAnnotations(const QMap<QString, ImageAnnotation>& annotations) {
  QJsonObject obj;
  for (auto it = annotations.cbegin(); it != annotations.cend(); ++it) obj.insert(it.key(), it.value().toJson());
  return QJsonDocument(obj).toJson(QJsonDocument::Compact);
}

std::optional<QMap<QString, ImageAnnotation>> windowDecodeAnnotations(const QByteArray& data) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  QMap<QString, ImageAnnotation> out;
  const QJsonObject obj = doc.object();
  for (auto it = obj.constBegin(); it != obj.constEnd(); ++it) {
    if (!it.value().isObject()) return std::nullopt;
    const auto a = ImageAnnotation::fromJson(it.value().toObject());
    if (!a) return std::nullopt;
    out.insert(it.key(), *a);
  }
  return out;
}
}  // namespace

void WindowSession::saveSharedState() {
  auto& d = UserDefaults::standard();
  QELModeState& s = *m_state;
  if (const auto& folder = s.originalFolderPath.get()) {
    d.set(kWindowOriginalFolderPath, *folder);
    windowSetOrRemove(d, kWindowAuthorizedDirectory, s.authorizedDirectory);
    windowSetOrRemove(d, kWindowPathRefOfImage, s.pathRefOfImage);
  }
  if (const auto& bookmark = s.folderBookmarkData.get()) d.set(kWindowFolderBookmarkData, *bookmark);
  if (const auto& index = s.selectedImageIndex.get()) d.set(kWindowSelectedImageIndex, qlonglong(*index));
  d.set(kWindowProfessionalModeStyle, qlonglong(s.professionalModeStyle.get()));
  d.set(kWindowImagesPerRow, qlonglong(s.imagesPerRow.get()));
  d.set(kWindowImageAnnotations, windowEncodeAnnotations(s.imageAnnotations));
  Log::line(QStringLiteral("ContentView - 模式切换，共享状态已保存到UserDefaults"));
}

void WindowSession::restoreSharedState(bool loadFolderToo) {
  auto& d = UserDefaults::standard();
  QELModeState& s = *m_state;
  if (d.contains(kWindowOriginalFolderPath)) {
    s.originalFolderPath = d.string(kWindowOriginalFolderPath);
    s.authorizedDirectory = d.contains(kWindowAuthorizedDirectory)
                                ? std::optional<QString>(d.string(kWindowAuthorizedDirectory))
                                : std::nullopt;
    s.pathRefOfImage =
        d.contains(kWindowPathRefOfImage) ? std::optional<QString>(d.string(kWindowPathRefOfImage)) : std::nullopt;
  }
  if (d.contains(kWindowFolderBookmarkData)) s.folderBookmarkData = d.data(kWindowFolderBookmarkData);
  const qlonglong index = d.integer(kWindowSelectedImageIndex);
  if (index >= 0) s.selectedImageIndex = int(std::min<qlonglong>(index, std::numeric_limits<int>::max()));
  if (const auto style = professionalModeStyleFromRaw(d.integer(kWindowProfessionalModeStyle)))
    s.professionalModeStyle = *style;
  const qlonglong perRow = d.integer(kWindowImagesPerRow);
  if (perRow >= 1) s.imagesPerRow = int(std::min<qlonglong>(perRow, std::numeric_limits<int>::max()));
  if (d.contains(kWindowImageAnnotations)) {
    if (const auto decoded = windowDecodeAnnotations(d.data(kWindowImageAnnotations))) s.imageAnnotations = *decoded;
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
  m_resumeTimer = new QTimer(this);
  m_resumeTimer->setInterval(1000);
  connect(m_resumeTimer, &QTimer::timeout, this, [this] { resumeCountdownTick(); });
  m_resumeTimer->start();
  emit resumeChanged();
}

void WindowSession::resumeCountdownTick() {
  if (m_resumeCountdown <= 0) {
    stopResumeTimer();
    m_showProfessorResumePrompt = false;
  } else {
    --m_resumeCountdown;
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
  const auto path = s.originalFolderPath.get();
  if (!path) {
    Log::line(QStringLiteral("ContentView - 没有选择文件夹路径"));
    s.clearImageData(false);
    s.isLoadingImages = false;
    return;
  }
  Log::line(QStringLiteral("ContentView - 开始加载文件夹: ") + *path);
  CurrentDirectory::set(s, *path);
  s.isLoadingImages = true;
  // The index to come back to: the one asked for, else the restored one.
  const std::optional<int> resume = resumeIndex ? resumeIndex : s.selectedImageIndex.get();
  s.selectedImageIndex = std::nullopt;
  BrowseAreaLoadingService::listFolderAsync(
      *path, s.folderBookmarkData.get(), this, [this, path = *path, resume](const QStringList& names) {
        QELModeState& s = *m_state;
        const auto selection = FolderSession::install(s, path, names, resume);
        if (!selection) {
          Log::line(QStringLiteral("ContentView - 文件夹路径已改变，取消加载"));
          return;
        }
        if (*selection == FolderSession::Selection::kept)
          Log::line(QStringLiteral("ContentView - 恢复选中图像索引: %1").arg(*s.selectedImageIndex.get()));
        else if (*selection == FolderSession::Selection::first)
          Log::line(QStringLiteral("ContentView - 索引无效，选择第一张图像"));
        Log::line(QStringLiteral("ContentView - 成功加载 %1 张图像").arg(names.size()));
        loadFileTags();
        s.isLoadingImages = false;
      });
}

void WindowSession::loadFileTags() {
  // Read on a worker; dropped when another folder is shown by then.
  Culling::TagReadOptions options;
  options.folder = Culling::TagFolder::folderPath;
  options.when = Culling::When::queued;
  options.context = this;
  options.doneLogCaller = QStringLiteral("ContentView");
  Culling::readAllTags(*m_state, options);
}
