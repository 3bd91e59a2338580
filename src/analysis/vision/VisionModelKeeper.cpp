/*
 * Decides when loaded vision models are let go and hands the work to a replaceable releaser. Two
 * paths lead there: a repeating timer asks for idle models, and a change of mode or tab that ends
 * the creative view asks for all of them.
 */
#include "analysis/vision/VisionModelKeeper.h"

#include <QTimer>

#include "platform/Background.h"
#include "platform/WorkerPools.h"
#include "platform/vision/ModelStore.h"

namespace {
// Freeing a text engine takes a while: never on the GUI thread.
void releaseVisionModelsOnLane(VisionModelKeeper::Release release) {
  static QThreadPool* lane = WorkerPools::newSerialPool("VisionModels", WorkerPools::Queued::drop);
  Background::post(lane, [release] {
    auto& store = vision::ModelStore::shared();
    if (release == VisionModelKeeper::Release::all) store.releaseAll();
    else store.releaseIdle(VisionModelKeeper::kIdleRelease);
  });
}
}  // namespace

VisionModelKeeper& VisionModelKeeper::shared() {
  static auto* keeper = new VisionModelKeeper;
  return *keeper;
}

// An empty releaser falls back to the lane above; the timer runs from construction on.
VisionModelKeeper::VisionModelKeeper(Releaser releaser, QObject* parent)
    : QObject(parent), m_release(releaser ? std::move(releaser) : Releaser(releaseVisionModelsOnLane)),
      m_idleTimer(new QTimer(this)) {
  m_idleTimer->setInterval(kIdleCheck);
  connect(m_idleTimer, &QTimer::timeout, this, [this] { checkIdle(); });
  m_idleTimer->start();
}

void VisionModelKeeper::setCreativeMode(bool creative) {
  // Read before the field changes, or the end of the view would go unnoticed. With both flags
  // true, hiding the tab releases all; leaving creative mode after that finds false and releases
  // nothing.
  const bool was = creativeModeShown();
  m_creative = creative;
  shownMayHaveEnded(was);
}

void VisionModelKeeper::setBrowseTab(bool shown) {
  const bool was = creativeModeShown();
  m_browseTab = shown;
  shownMayHaveEnded(was);
}

void VisionModelKeeper::shownMayHaveEnded(bool wasShown) {
  if (wasShown && !creativeModeShown()) m_release(Release::all);
}

void VisionModelKeeper::checkIdle() {
  if (vision::ModelStore::shared().loadedCount() > 0) m_release(Release::idle);
}
