// The main window's remembered folder, the resume prompt and folder loading.
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "app/ContentView.h"
#include "app/UnifiedQELModeView.h"
#include "browse/common/BrowseModeRoot.h"
#include "browse/common/BrowseScrollArea.h"
#include "core/FeatureLogManager.h"
#include "app/state/QELModeState.h"
#include "core/SettingsKeys.h"
#include "services/navigation/CurrentDirectory.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "services/files/FileSystemService.h"
#include "services/files/TagOperationService.h"
#include "services/culling/CullingOperations.h"
#include "services/images/BrowseAreaLoadingService.h"
#include "services/navigation/FolderSession.h"

namespace {
const QString kOriginalFolderPath = QLatin1String(SettingsKeys::originalFolderPath);
const QString kAuthorizedDirectory = QLatin1String(SettingsKeys::authorizedDirectory);
const QString kPathRefOfImage = QLatin1String(SettingsKeys::pathRefOfImage);
const QString kFolderBookmarkData = QLatin1String(SettingsKeys::folderBookmarkData);
const QString kSelectedImageIndex = QLatin1String(SettingsKeys::selectedImageIndex);
const QString kProfessionalModeStyle = QLatin1String(SettingsKeys::professionalModeStyle);
const QString kImagesPerRow = QLatin1String(SettingsKeys::imagesPerRow);
const QString kImageAnnotations = QStringLiteral("QEL_ImageAnnotations");

void setOrRemove(UserDefaults& d, const QString& key, const std::optional<QString>& value) {
  if (value)
    d.set(key, *value);
  else
    d.remove(key);
}

QByteArray encodeAnnotations(const QMap<QString, ImageAnnotation>& annotations) {
  QJsonObject obj;
  for (auto it = annotations.cbegin(); it != annotations.cend(); ++it) obj.insert(it.key(), it.value().toJson());
  return QJsonDocument(obj).toJson(QJsonDocument::Compact);
}

std::optional<QMap<QString, ImageAnnotation>> decodeAnnotations(const QByteArray& data) {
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

void ContentView::saveSharedState() {
  auto& d = UserDefaults::standard();
  QELModeState& s = *m_sharedQELState;
  if (const auto& folder = s.originalFolderPath.get()) {
    d.set(kOriginalFolderPath, *folder);
    setOrRemove(d, kAuthorizedDirectory, s.authorizedDirectory);
    setOrRemove(d, kPathRefOfImage, s.pathRefOfImage);
  }
  if (const auto& bookmark = s.folderBookmarkData.get()) d.set(kFolderBookmarkData, *bookmark);
  if (const auto& index = s.selectedImageIndex.get()) d.set(kSelectedImageIndex, qlonglong(*index));
  d.set(kProfessionalModeStyle, qlonglong(s.professionalModeStyle.get()));
  d.set(kImagesPerRow, qlonglong(s.imagesPerRow.get()));
  d.set(kImageAnnotations, encodeAnnotations(s.imageAnnotations));
  Log::line(QStringLiteral("ContentView - 模式切换，共享状态已保存到UserDefaults"));
}

void ContentView::restoreSharedState(bool loadFolderToo) {
  auto& d = UserDefaults::standard();
  QELModeState& s = *m_sharedQELState;
  if (d.contains(kOriginalFolderPath)) {
    s.originalFolderPath = d.string(kOriginalFolderPath);
    s.authorizedDirectory =
        d.contains(kAuthorizedDirectory) ? std::optional<QString>(d.string(kAuthorizedDirectory)) : std::nullopt;
    s.pathRefOfImage = d.contains(kPathRefOfImage) ? std::optional<QString>(d.string(kPathRefOfImage)) : std::nullopt;
  }
  if (d.contains(kFolderBookmarkData)) s.folderBookmarkData = d.data(kFolderBookmarkData);
  const qlonglong index = d.integer(kSelectedImageIndex);
  if (index >= 0) s.selectedImageIndex = int(std::min<qlonglong>(index, std::numeric_limits<int>::max()));
  if (const auto style = professionalModeStyleFromRaw(d.integer(kProfessionalModeStyle))) s.professionalModeStyle = *style;
  const qlonglong perRow = d.integer(kImagesPerRow);
  if (perRow >= 1) s.imagesPerRow = int(std::min<qlonglong>(perRow, std::numeric_limits<int>::max()));
  if (d.contains(kImageAnnotations)) {
    if (const auto decoded = decodeAnnotations(d.data(kImageAnnotations))) s.imageAnnotations = *decoded;
  }
  FeatureLogManager::shared().log(QStringLiteral("CONTENT-VIEW"), QStringLiteral("共享状态已从UserDefaults恢复"));
  if (loadFolderToo && s.originalFolderPath.get()) Dispatch::mainAsync([self = QPointer(this)] {
      if (self) self->loadFolder();
    });
}

// Mode 1 saves the position only when a folder is chosen, not on each move:
// the picture culled to is written when the browse page or the window goes,
// so that the next launch's "继续浏览" comes back to it.
void ContentView::saveBrowsePosition() {
  if (m_sharedQELState->originalFolderPath.get()) FolderSession::saveState(*m_sharedQELState, true);
}

// MARK: resume prompt

void ContentView::startResumeCountdown() {
  const auto& folder = m_sharedQELState->originalFolderPath.get();
  if (!folder || folder->isEmpty()) return;
  if (m_hasSelectedResumeThisLaunch) return;
  // Clearing drops the selection too: "继续浏览" brings the remembered one back.
  if (const auto index = m_sharedQELState->selectedImageIndex.get()) m_resumeIndex = *index;
  m_sharedQELState->clearImageData(false);
  m_resumeWayBackOffered = true;
  m_showProfessorResumePrompt = true;
  m_resumeCountdown = 5;
  stopResumeTimer();
  m_resumeTimer = new QTimer(this);
  m_resumeTimer->setInterval(1000);
  connect(m_resumeTimer, &QTimer::timeout, this, [this] { resumeCountdownTick(); });
  m_resumeTimer->start();
  updateResumePrompt();
  emit viewStateChanged();
}

void ContentView::resumeCountdownTick() {
  if (m_resumeCountdown <= 0) {
    stopResumeTimer();
    m_showProfessorResumePrompt = false;
  } else {
    --m_resumeCountdown;
  }
  updateResumePrompt();
  emit viewStateChanged();
}

void ContentView::stopResumeTimer() {
  if (!m_resumeTimer) return;
  m_resumeTimer->stop();
  m_resumeTimer->deleteLater();
  m_resumeTimer = nullptr;
}

void ContentView::continueResume() {
  stopResumeTimer();
  m_hasSelectedResumeThisLaunch = true;
  m_showProfessorResumePrompt = false;
  m_resumeWayBackOffered = false;
  updateResumePrompt();
  // The keys go to the browse view again, not to the button just pressed.
  if (m_modeHost && m_modeHost->modeView()) m_modeHost->modeView()->setFocus(Qt::OtherFocusReason);
  Dispatch::mainAsync([self = QPointer(this), index = std::exchange(m_resumeIndex, std::nullopt)] {
    if (self) self->loadFolder(index);
  });
  emit viewStateChanged();
}

void ContentView::dismissResumePrompt() {
  stopResumeTimer();
  m_showProfessorResumePrompt = false;
  updateResumePrompt();
  if (m_modeHost && m_modeHost->modeView()) m_modeHost->modeView()->setFocus(Qt::OtherFocusReason);
  emit viewStateChanged();
}

void ContentView::updateResumePrompt() {
  updateResumeWayBack();
  const auto& folder = m_sharedQELState->originalFolderPath.get();
  const bool visible = m_showProfessorResumePrompt && folder && !folder->isEmpty();
  if (!visible || m_selectedTab != NavigationItem::qelMode || !m_detailView) {
    if (m_resumePrompt) m_resumePrompt->hide();
    return;
  }
  if (!m_resumePrompt) {
    auto* box = new QFrame(m_detailView);
    box->setObjectName(QStringLiteral("resumePrompt"));
    box->setAutoFillBackground(true);
    box->setFrameShape(QFrame::StyledPanel);
    // Its own opaque card over the page (a style sheet alone paints none).
    box->setStyleSheet(QStringLiteral(
        "#resumePrompt { background-color: palette(window); border: 1px solid palette(mid); border-radius: 12px; }"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("是否继续浏览上次的位置？"), box);
    QFont hf = heading->font();
    hf.setBold(true);
    heading->setFont(hf);
    heading->setAlignment(Qt::AlignCenter);
    m_resumePathLabel = new QLabel(box);
    m_resumePathLabel->setTextFormat(Qt::PlainText);
    m_resumePathLabel->setWordWrap(true);
    m_resumePathLabel->setMaximumWidth(420);
    m_resumePathLabel->setAlignment(Qt::AlignCenter);
    m_resumePathLabel->setForegroundRole(QPalette::PlaceholderText);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    auto* resume = new QPushButton(QStringLiteral("继续浏览"), box);
    resume->setObjectName(QStringLiteral("resumeContinue"));
    resume->setDefault(true);
    auto* close = new QPushButton(QStringLiteral("关闭"), box);
    close->setObjectName(QStringLiteral("resumeClose"));
    connect(resume, &QPushButton::clicked, this, [this] { continueResume(); });
    connect(close, &QPushButton::clicked, this, [this] { dismissResumePrompt(); });
    buttons->addStretch();
    buttons->addWidget(resume);
    buttons->addWidget(close);
    buttons->addStretch();
    m_resumeCountdownLabel = new QLabel(box);
    m_resumeCountdownLabel->setAlignment(Qt::AlignCenter);
    m_resumeCountdownLabel->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(heading);
    column->addWidget(m_resumePathLabel);
    column->addLayout(buttons);
    column->addWidget(m_resumeCountdownLabel);
    m_resumePrompt = box;
  }
  m_resumePathLabel->setText(*folder);
  m_resumeCountdownLabel->setText(QStringLiteral("此窗口将于 %1s 后自动关闭").arg(m_resumeCountdown));
  m_resumePrompt->show();
  layoutOverlays();
}

// The prompt's "继续浏览", kept small in the empty grid of whichever mode
// shows, so a missed or closed prompt does not lose the folder.
void ContentView::updateResumeWayBack() {
  const auto& folder = m_sharedQELState->originalFolderPath.get();
  BrowseScrollArea* grid = nullptr;
  if (m_modeHost && m_selectedTab == NavigationItem::qelMode)
    if (auto* root = qobject_cast<BrowseModeRoot*>(m_modeHost->modeView()))
      grid = qobject_cast<BrowseScrollArea*>(root->browsePane());
  // One left in a page that is going goes with it.
  if (m_resumeWayBack && (!grid || m_resumeWayBack->parentWidget() != grid->viewport())) {
    m_resumeWayBack->deleteLater();
    m_resumeWayBack = nullptr;
  }
  const bool shown = grid && m_resumeWayBackOffered && !m_showProfessorResumePrompt && folder && !folder->isEmpty();
  if (!shown) {
    if (m_resumeWayBack && grid->emptyAccessory() == m_resumeWayBack) grid->setEmptyAccessory(nullptr);
    return;
  }
  if (!m_resumeWayBack) {
    m_resumeWayBack = new QPushButton(QStringLiteral("继续浏览"));
    m_resumeWayBack->setObjectName(QStringLiteral("resumeWayBack"));
    // The browse page keeps the keyboard.
    m_resumeWayBack->setFocusPolicy(Qt::NoFocus);
    connect(m_resumeWayBack, &QPushButton::clicked, this, [this] { continueResume(); });
  }
  m_resumeWayBack->setToolTip(*folder);
  grid->setEmptyAccessory(m_resumeWayBack);
}

void ContentView::withdrawResumeWayBack() {
  m_resumeWayBackOffered = false;
  m_resumeIndex.reset();
  updateResumeWayBack();
}

// MARK: loading

void ContentView::loadFolder(std::optional<int> resumeIndex) {
  QELModeState& s = *m_sharedQELState;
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
  QPointer<ContentView> self(this);
  BrowseAreaLoadingService::listFolderAsync(
      *path, s.folderBookmarkData.get(), this, [self, path = *path, resume](const QStringList& names) {
        if (!self) return;
        QELModeState& s = *self->m_sharedQELState;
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
        self->loadFileTags();
        s.isLoadingImages = false;
      });
}

void ContentView::loadFileTags() {
  // Read on a worker; dropped when another folder is shown by then.
  Culling::TagReadOptions options;
  options.folder = Culling::TagFolder::folderPath;
  options.when = Culling::When::queued;
  options.context = this;
  options.doneLogCaller = QStringLiteral("ContentView");
  Culling::readAllTags(*m_sharedQELState, options);
}
