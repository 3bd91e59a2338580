/*
 * Turns keys and clicks into changes of the shared QELModeState. Moves and clicks are written
 * through Culling; label, delete, restore, rotate and folder requests are handed to the services
 * that do them. A move goes from moveTarget, which steps by rowStep and filters by isShown, to
 * Culling::select and then, when the rules ask for it, to saveState. Label, delete and restore
 * callbacks hold a QPointer to the session, so an answer that comes after its destruction emits
 * nothing.
 */
#include "services/navigation/BrowseSession.h"

#include <QPointer>
#include <algorithm>
#include <memory>

#include "state/QELModeState.h"
#include "platform/Background.h"
#include "platform/Log.h"
#include "services/images/RotationQueue.h"
#include "services/navigation/BrowseTrash.h"
#include "services/navigation/CreativeControls.h"
#include "services/navigation/FolderSession.h"

BrowseSession::BrowseSession(QELModeState& state, Rules rules, QObject* parent)
    : QObject(parent), m_state(state), m_rules(std::move(rules)) {}

BrowseSession::BrowseSession(QELModeState& state) : BrowseSession(state, Rules()) {}

BrowseSession::~BrowseSession() = default;

BrowseSession::Layout BrowseSession::layoutFor(AppMode mode) {
  return mode == AppMode::corvantRoll ? Layout::filmRoll : Layout::grid;
}

bool BrowseSession::isShown(int index) const {
  // Checked before the layout, so the grid too answers false for an index outside the list.
  if (index < 0 || index >= int(m_state.imageFiles->size())) return false;
  if (m_rules.layout == Layout::grid) return true;
  // The roll draws 42 frames at most: a selection off the roll would vanish
  // from view.
  const QStringList& files = m_state.imageFiles.get();
  // A walk over several files places the list once: the placement is made again only when the list
  // differs from the one it was made for, or when it is empty.
  if (files != m_placedFiles || m_placed.isEmpty()) {
    m_placedFiles = files;
    m_placed = FilmRollLayout::placeFiles(files);
  }
  return FilmRollLayout::slotOf(m_placed, index) >= 0;
}

int BrowseSession::rowStep() const {
  if (m_rules.layout == Layout::filmRoll) return m_rollPerRow;
  // At least 1, since a step of 0 would make moveTarget return the selected file itself as the
  // target of an up or down move.
  return std::max(1, m_state.effectiveImagesPerRow());
}

std::optional<int> BrowseSession::moveTarget(Move move) const {
  const auto selected = m_state.selectedImageIndex.get();
  if (!selected) return std::nullopt;
  const int count = int(m_state.imageFiles->size());
  int delta = 1;
  switch (move) {
    case Move::previous: delta = -1; break;
    case Move::next: delta = 1; break;
    case Move::up: delta = -rowStep(); break;
    case Move::down: delta = rowStep(); break;
  }
  // Files the layout leaves out are stepped over; past the last shown one
  // the selection stays where it is.
  const int step = delta < 0 ? -1 : 1;
  // From index 2 with a row of 6, down tries 8; if 8 has no frame, 9 is tried, one file at a time
  // and not a row further. Up gives -4, which ends the move instead of stopping at 0.
  int target = *selected + delta;
  while (target >= 0 && target < count && !isShown(target)) target += step;
  if (target < 0 || target >= count) return std::nullopt;
  return target;
}

bool BrowseSession::move(Move move, Culling::When when) {
  const auto target = moveTarget(move);
  if (!target) return false;
  const bool back = move == Move::previous || move == Move::up;
  Culling::select(m_state, *target, back ? NavigationDirection::previous : NavigationDirection::next, when);
  if (!m_rules.savesEachSelection) return true;
  if (when == Culling::When::now) {
    saveState();
  } else {
    // Saved behind the queued write, so the position saved is the new one.
    Background::onMain(this, [this] { saveState(); });
  }
  return true;
}

void BrowseSession::select(int index) {
  Culling::select(m_state, index, std::nullopt, Culling::When::now);
  if (m_rules.savesEachSelection) saveState();
}

void BrowseSession::saveState() {
  FolderSession::saveState(m_state, m_rules.savesProfessionalStyle);
  if (!m_rules.name.isEmpty()) Log::line(m_rules.name + QStringLiteral(" - 状态已保存到UserDefaults"));
}

void BrowseSession::toggleLabel(ImageAnnotation::Color color) {
  QPointer<BrowseSession> self(this);
  // Shared by both callbacks, so labelWaitEnded is emitted only for a toggle whose wait was
  // reported.
  auto waited = std::make_shared<bool>(false);  // the GUI thread's alone
  Culling::toggleLabel(
      m_state, color, m_rules.labels,
      [self, waited](const std::optional<QString>& error) {
        if (!self) return;
        // Before the refusal, so the waiting text is over when the error arrives.
        if (*waited) emit self->labelWaitEnded();
        if (error) emit self->labelRefused(*error);
      },
      [self, waited](const QString& message) {
        *waited = true;
        if (self) emit self->labelWaiting(message);
      });
}

void BrowseSession::deleteSelected(const QString& logPrefix) {
  QPointer<BrowseSession> self(this);
  // The BrowseTrash is a child of the state, not of this session, so a delete under way goes on
  // without the session.
  BrowseTrash::of(m_state).deleteSelected(logPrefix, [self](const QString& error) {
    if (self) emit self->deleteFailed(error);
  });
}

void BrowseSession::restoreLastDeleted(const QString& logPrefix) {
  QPointer<BrowseSession> self(this);
  BrowseTrash::of(m_state).restoreLastDeleted(logPrefix, [self](const QString& error) {
    if (self) emit self->restoreFailed(error);
  });
}

void BrowseSession::rotateLeft(const QString& logPrefix) { RotationQueue::shared().rotateLeft(m_state, logPrefix); }

void BrowseSession::stepFolder(FolderNavigationDirection direction) {
  // Runs on its own; the key was handled when the step was asked for.
  FolderNavigationUtils::navigate(direction, m_state);
}

CreativeControls& BrowseSession::creative() {
  if (!m_creative) m_creative = new CreativeControls(*this);
  return *m_creative;
}
