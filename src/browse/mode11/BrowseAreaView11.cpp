/*
 * Extends the waterfall grid with a kept ImageThumbnailView11 per file name, which holds the
 * picture's angle and the progress of a reload. decorateCell() creates these cells while painting,
 * and they are dropped when the folder changes or the file leaves the list. A reload notice runs
 * from handleReloadNotification() through reloadImage() to the loader, and ends in thumbnailReady
 * or, for a cell scrolled away, in thumbnailPass(). The effect manager is shared, so the grid
 * starts and stops its sequence along with selection and visibility.
 */
#include "browse/mode11/BrowseAreaView11.h"

#include <QDateTime>
#include <QHideEvent>
#include <QPainter>
#include <QShowEvent>

#include "state/QELModeState.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "services/images/GridThumbnailLoader.h"
#include "services/images/ThumbnailCache.h"
#include "services/images/ThumbnailReloadService.h"

BrowseAreaView11::BrowseAreaView11(QELModeState& state, std::function<void(int)> onImageSelect, QWidget* parent)
    : BrowseAreaView4(state, std::move(onImageSelect), QStringLiteral("BrowseAreaView11 - "),
                      ThumbnailGridLayout(kPadding, kSpacing), parent),
      m_effects(&UIEffectBrowserNotifyManager::shared()) {
  watchEffects();

  // The name is looked up with find(), so an answer for a file without a kept cell creates none.
  connect(&loader(), &GridThumbnailLoader::thumbnailReady, this, [this](const QString& name) {
    const auto it = m_cells.find(name);
    if (it != m_cells.end()) it->finishReload();
  });
  connect(&state, &Observable::changed, this, [this](int field) {
    if (field == int(QELModeState::Field::rotationOverrides)) viewport()->update();
  });
}

BrowseAreaView11::~BrowseAreaView11() {
  // hideEvent() of this class no longer runs once this destructor is done, so a grid still showing
  // stops the sequence here. A hidden one leaves the shared manager alone.
  if (m_effects && isVisible()) m_effects->stopSequence();
}

// Index 2 with file a.png in /pics gives "/pics-2-a.png"; with no folder the text starts at the
// first dash.
QString BrowseAreaView11::cellID(const QELModeState& state, int index) {
  const QStringList& files = state.imageFiles.get();
  if (index < 0 || index >= files.size()) return {};
  return state.originalFolderPath.get().value_or(QString()) + QLatin1Char('-') + QString::number(index) +
         QLatin1Char('-') + files[index];
}

void BrowseAreaView11::setEffectManager(UIEffectBrowserNotifyManager& manager) {
  m_effects = &manager;
  watchEffects();
}

void BrowseAreaView11::watchEffects() {
  // Without this, a replaced manager would go on repainting the cell.
  disconnect(m_effectConnection);
  // Each progress step repaints the selected cell only.
  m_effectConnection = connect(m_effects.data(), &UIEffectBrowserNotifyManager::changed, this, [this] {
    if (const auto i = m_state.selectedImageIndex.get(); i && *i >= 0) updateCell(*i);
  });
}

const ImageThumbnailView11* BrowseAreaView11::cell(const QString& fileName) const {
  const auto it = m_cells.constFind(fileName);
  return it == m_cells.constEnd() ? nullptr : &*it;
}

QString BrowseAreaView11::fullImagePath(const QString& fileName) const {
  return GridThumbnailLoader::cacheKey(m_state.originalFolderPath->value_or(QString()), fileName);
}

bool BrowseAreaView11::listIsBusy() const { return m_state.isDeleting || m_state.isBulkListUpdate; }

// MARK: cells

void BrowseAreaView11::decorateCell(int index, ThumbnailCellPainter::Cell& cell) {
  const QStringList& files = m_state.imageFiles.get();
  if (index < 0 || index >= files.size()) return;
  const QString& name = files[index];
  const QString path = fullImagePath(name);
  ImageThumbnailView11& view = m_cells[name];
  if (!cell.image.isNull()) {
    // The cache is asked only for a picture whose angle is not yet noted. If the entry is gone,
    // the angle counts as 0.
    if (!view.knowsAngleOf(cell.image)) {
      const auto hit = ThumbnailCache::shared().image(path);
      view.setAngle(cell.image, hit ? hit->rotationAngle : 0.0);
    }
    // The override is looked up by full path at each painting, so a new rotation shows after a
    // plain repaint of the viewport, without a reload.
    cell.image = view.displayImage(cell.image, m_state.rotationOverrides->value(path, 0.0));
  }
  if (cell.isSelected && m_effects) {
    // The overlay keeps a plain pointer, so it must be run while the manager is alive and not be
    // stored beyond the painting.
    const UIEffectBrowserNotifyManager* effects = m_effects;
    cell.overlay = [effects](QPainter& p, const QRectF& frame) {
      effects->paintCurrentEffect(p, frame, ThumbnailCellPainter::kCornerRadius);
    };
  }
}

void BrowseAreaView11::relayout() {
  // Cells keep their identity only within one folder.
  const QString folder = m_state.originalFolderPath->value_or(QString());
  // Cells are keyed by bare file name, so a.png of the next folder would otherwise inherit the
  // angle and reload state of this one.
  if (folder != m_cellsFolder) {
    m_cells.clear();
    m_cellsFolder = folder;
  }
  BrowseAreaView4::relayout();
}

void BrowseAreaView11::thumbnailPass() {
  BrowseAreaView4::thumbnailPass();
  // A cell that left the screen had its request dropped (it never answers).
  const auto [first, last] = visibleRange();
  const QStringList& files = m_state.imageFiles.get();
  for (auto it = m_cells.begin(); it != m_cells.end(); ++it) {
    if (!it->isReloading()) continue;
    // With rows 10 to 19 visible, a reloading cell at 25 is cancelled. A name no longer listed
    // gives -1 and falls before the range as well.
    const int index = int(files.indexOf(it.key()));
    if (index < first || index > last) it->cancelRequest();
  }
}

// MARK: reloads

void BrowseAreaView11::handleReloadNotification(const QVariantMap& userInfo) {
  const QStringList& files = m_state.imageFiles.get();
  const auto it = userInfo.constFind(QStringLiteral("filePath"));
  if (it == userInfo.constEnd() || it->typeId() != QMetaType::QString) return;
  const QString path = it->toString();
  // A path without a slash gives -1 here, so mid(0) keeps the whole text as the name.
  const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  if (!files.contains(name) || !ImageThumbnailView11::namesFile(userInfo, fullImagePath(name))) return;
  ImageThumbnailView11& view = m_cells[name];
  const double now = m_clock ? m_clock() : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
  // acceptReload() is given the time in seconds and may turn the notice down; nothing has been
  // forgotten by then, so the old picture stays.
  if (!view.acceptReload(now)) return;
  Log::line(QStringLiteral("ImageThumbnailView11 - 收到重载通知: ") + name);
  reloadImage(name);
}

void BrowseAreaView11::reloadImage(const QString& fileName) {
  Log::line(QStringLiteral("ImageThumbnailView11 - 开始重载图像: ") + fileName);
  ImageThumbnailView11& view = m_cells[fileName];
  view.beginReload();
  view.forgetPicture();
  // Forced: the picture is made from the file, not taken from the cache.
  ThumbnailCache::shared().removeImage(fullImagePath(fileName));
  loader().forget(fileName);  // also drops a request still running
  updateFile(fileName);
  // The new request comes from the next thumbnail pass, so the cache entry and the loader's record
  // have to be gone before it runs.
  scheduleThumbnailPass();
}

// MARK: selection and list

void BrowseAreaView11::handleSelectionChange(std::optional<int> oldIndex, std::optional<int> newIndex) {
  if (listIsBusy()) return;
  if (!newIndex || *newIndex < 0) {
    if (m_effects) m_effects->stopSequence();
    return;
  }
  // The base class does its part of the selection change first, then the effect starts over on the
  // new cell.
  BrowseAreaView4::handleSelectionChange(oldIndex, newIndex);
  if (m_effects) m_effects->startSequence();
}

void BrowseAreaView11::handleImageFilesChange(const QStringList& oldFiles, const QStringList& newFiles) {
  const QSet<QString> remaining(newFiles.begin(), newFiles.end());
  // Cells of removed files go even during a bulk update, as the busy check comes after. erase()
  // returns the next valid position, so the loop must not advance a second time.
  for (auto it = m_cells.begin(); it != m_cells.end();)
    it = remaining.contains(it.key()) ? std::next(it) : m_cells.erase(it);
  if (listIsBusy()) return;
  BrowseAreaView4::handleImageFilesChange(oldFiles, newFiles);
}

// MARK: effects on and off screen

void BrowseAreaView11::showEvent(QShowEvent* event) {
  BrowseAreaView4::showEvent(event);
  // A spontaneous event comes from the window system, not from show() or hide(); the sequence is
  // left as it is, here and in hideEvent().
  if (event->spontaneous() || !m_effects) return;  // a window coming back from the dock
  const auto i = m_state.selectedImageIndex.get();
  if (i && *i >= 0) m_effects->startSequence();
}

void BrowseAreaView11::hideEvent(QHideEvent* event) {
  BrowseAreaView4::hideEvent(event);
  if (event->spontaneous() || !m_effects) return;
  m_effects->stopSequence();
}
