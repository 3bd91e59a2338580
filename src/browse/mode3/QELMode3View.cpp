#include "browse/mode3/QELMode3View.h"

#include <QKeyEvent>

#include "app/state/QELModeState.h"
#include "browse/common/FixedKeys.h"
#include "browse/mode3/BrowseAreaView3.h"
#include "browse/mode3/FilmRollLayout.h"
#include "services/culling/CullingOperations.h"
#include "services/files/FileSystemService.h"
#include "services/navigation/FolderNavigationUtils.h"

QELMode3View::QELMode3View(Binding<bool> isFullScreen, QELModeState& state, QWidget* parent)
    : ProfessionalModeRoot(isFullScreen, state, QStringLiteral("QELMode3View"), parent) {
  m_browse = new BrowseAreaView3(state, imageSelectAction(), this);
  QPointer<QELMode3View> self(this);
  installPanes(3, m_browse, [self] {
    // From the list itself: the bar may redraw before the roll lays out.
    if (!self) return 0;
    const QStringList& files = self->state().imageFiles.get();
    return int(files.size()) - FilmRollLayout::filledCount(FilmRollLayout::placeFiles(files));
  });
}

void QELMode3View::keyPressEvent(QKeyEvent* event) {
  const auto match = FixedKeys::match(event);
  if (!match) {
    QWidget::keyPressEvent(event);
    return;
  }
  std::function<void()> action;
  switch (match->action) {
    case FixedKeys::Action::previousImage: action = [this] { selectPreviousImage(); }; break;
    case FixedKeys::Action::nextImage: action = [this] { selectNextImage(); }; break;
    case FixedKeys::Action::imageAbove: action = [this] { selectImageAbove(); }; break;
    case FixedKeys::Action::imageBelow: action = [this] { selectImageBelow(); }; break;
    case FixedKeys::Action::annotate: {
      const auto color = match->color;
      action = [this, color] { toggleColorLabel(color); };
      break;
    }
    case FixedKeys::Action::nextFolder:
      action = [this] { FolderNavigationUtils::navigate(FolderNavigationDirection::next, state()); };
      break;
    case FixedKeys::Action::previousFolder:
      action = [this] { FolderNavigationUtils::navigate(FolderNavigationDirection::previous, state()); };
      break;
  }
  // Queued: the key counts as handled whatever the action then finds.
  runOnMainQueue(std::move(action));
  event->accept();
}

void QELMode3View::loadFolder() {
  QELModeState& s = state();
  const auto path = s.originalFolderPath.get();
  if (!path) {
    log(QStringLiteral("没有选择文件夹路径"));
    s.clearImageData(true);
    s.isLoadingImages = false;
    return;
  }
  log(QStringLiteral("开始加载文件夹: ") + *path);
  s.isLoadingImages = true;
  s.selectedImageIndex = std::nullopt;
  const QStringList names = FileSystemService().loadImageFiles(*path, s.folderBookmarkData.get());
  const auto now = s.originalFolderPath.get();
  if (!now || *now != *path) {
    log(QStringLiteral("文件夹路径已改变，取消加载"));
    return;
  }
  s.setImageFiles(names);
  if (!names.isEmpty()) {
    const auto selected = s.selectedImageIndex.get();
    if (!selected) {
      s.selectedImageIndex = 0;
      log(QStringLiteral("选择第一张图像作为预览: ") + names.first());
    } else if (*selected >= names.size()) {
      s.selectedImageIndex = 0;
      log(QStringLiteral("原索引超出范围，重置为第一张图像"));
    } else {
      log(QStringLiteral("保持当前选中的图像索引: %1").arg(*selected));
    }
    saveState();
  }
  log(QStringLiteral("成功加载 %1 张图像").arg(names.size()));
  loadFileTags();
  s.isLoadingImages = false;
}

void QELMode3View::loadFileTags() {
  Culling::TagReadOptions options;
  options.folder = Culling::TagFolder::folderPath;
  options.when = Culling::When::queued;
  options.context = this;
  options.doneLogCaller = name();
  Culling::readAllTags(state(), options);
}
