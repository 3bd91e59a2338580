#include "roll/session/views/RollSyncPanel.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

#include "account/LoginManager.h"
#include "platform/BackgroundAnswers.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "roll/client/RollBinding.h"
#include "roll/client/RollSyncError.h"
#include "roll/session/RollSyncRuns.h"
#include "roll/session/RollSyncState.h"
#include "roll/session/views/CreateRollDialogs.h"
#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

namespace {
const QColor kRollSyncBlue(0, 122, 255);
const QColor kRollSyncGray(142, 142, 147);
const QColor kRollSyncGreen(52, 199, 89);
const QColor kRollSyncOrange(255, 149, 0);
const QColor kRollSyncRed(255, 59, 48);
const QString kPrefix = QStringLiteral("[RollSynUIView] ");

QLabel* rollSyncTextLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);  // status texts carry server words
  label->setFont(font);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
  return label;
}

void paint(QLabel* label, const QColor& color) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
}

QString counts(int current, int total) {
  return QString::asprintf("SYN %lld/%lld", (long long)current, (long long)total);
}

// Sheets close by their owner; a closed one goes at the next turn (its button
// may still be inside its click).
template <typename Sheet>
void dropSheet(Sheet*& sheet) {
  if (!sheet) return;
  sheet->hide();
  sheet->deleteLater();
  sheet = nullptr;
}
}  // namespace

RollSyncPanel::RollSyncPanel(std::optional<QString> folderPath, bool autoStart, bool isExistingRoll,
                             std::optional<QString> existingRollId, QWidget* parent, Services services)
    : QWidget(parent),
      m_folderPath(std::move(folderPath)),
      m_autoStart(autoStart),
      m_isExistingRoll(isExistingRoll),
      m_existingRollId(std::move(existingRollId)),
      m_services(std::move(services)) {
  setObjectName(identity());
  if (!m_services.runs) m_services.runs = RollSyncRuns::shared();
  if (!m_services.currentAccount) {
    m_services.currentAccount = []() -> std::optional<QString> {
      const auto& info = LoginManager::shared().userInfo.get();
      if (!info || !info->account) return std::nullopt;
      return *info->account;
    };
  }
  if (!m_services.fetchWallet) {
    m_services.fetchWallet = [](const QString& account, std::function<void(AccountResult<WalletInfo>)> done) {
      UserProfileService::shared().fetchWallet(account, std::move(done));
    };
  }
  m_state = &m_services.runs->attach(m_folderPath);
  buildLayout();
  // Every field the panel shows is cheap to redraw; a test (or a key) right
  // after a write sees what the state says.
  connect(m_state, &Observable::changed, this, [this](int) { refresh(); });
  refresh();
}

RollSyncPanel::~RollSyncPanel() {
  // The run goes on without its screen; only the cancel button stops it.
  m_state->disconnect(this);
  m_services.runs->detach(m_folderPath);
}

QString RollSyncPanel::identityFor(const std::optional<QString>& folderPath) {
  return QStringLiteral("sync-") + (folderPath ? *folderPath : QStringLiteral("nil"));
}

void RollSyncPanel::buildLayout() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 8, 12, 8);
  outer->setSpacing(0);
  auto* card = new RoundedPanel(SystemColors::controlBackground(), 8, this);
  outer->addWidget(card);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(16);

  auto* controls = new QHBoxLayout;
  controls->setContentsMargins(16, 12, 16, 12);
  controls->setSpacing(12);
  m_start = new ChromeButton(card);
  m_start->setText(QStringLiteral("SYN"));
  m_start->setLabelFont(ChromeFonts::system(12, QFont::DemiBold));
  m_start->setMetrics(16, 8, 6);
  m_start->setBorderWidth(0);
  connect(m_start, &QAbstractButton::clicked, this, &RollSyncPanel::startSyncFlow);
  controls->addWidget(m_start);

  // A run of hundreds of pictures must be stoppable without closing the panel.
  m_cancel = new ChromeButton(card);
  m_cancel->setText(QStringLiteral("取消"));
  m_cancel->setLabelFont(ChromeFonts::system(12, QFont::DemiBold));
  m_cancel->setMetrics(12, 8, 6);
  m_cancel->setBorderWidth(1);
  m_cancel->setColors({Qt::transparent, SystemColors::label(), SystemColors::separator()});
  connect(m_cancel, &QAbstractButton::clicked, this, &RollSyncPanel::cancelSync);
  controls->addWidget(m_cancel);

  controls->addWidget(rollSyncTextLabel(QStringLiteral("💻"), ChromeFonts::system(16), SystemColors::label(), card));
  m_bar = new QProgressBar(card);
  m_bar->setRange(0, 1000);
  m_bar->setTextVisible(false);
  m_bar->setFixedHeight(6);
  controls->addWidget(m_bar, 1);
  controls->addWidget(rollSyncTextLabel(QStringLiteral("🌍"), ChromeFonts::system(16), SystemColors::label(), card));
  rows->addLayout(controls);

  auto* status = new QHBoxLayout;
  status->setContentsMargins(16, 0, 16, 8);
  status->setSpacing(0);
  m_head = rollSyncTextLabel(QString(), ChromeFonts::system(11, QFont::Bold), kRollSyncGreen, card);
  m_detail = rollSyncTextLabel(QString(), ChromeFonts::system(11), SystemColors::secondaryLabel(), card);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(11);
  m_elapsed = rollSyncTextLabel(QString(), mono, SystemColors::secondaryLabel(), card);
  // A long reason wraps in the room left of the timer and is read whole.
  m_detail->setWordWrap(true);
  m_detail->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QSizePolicy wraps(QSizePolicy::Ignored, QSizePolicy::Preferred);
  wraps.setHeightForWidth(true);  // its lines decide the panel's height
  m_detail->setSizePolicy(wraps);
  status->addWidget(m_head, 0, Qt::AlignTop);
  status->addWidget(m_detail, 1);
  status->addSpacing(8);
  status->addWidget(m_elapsed, 0, Qt::AlignTop);
  rows->addLayout(status);
}

void RollSyncPanel::refresh() {
  const RollSyncState& s = *m_state;
  const bool syncing = s.isSyncing;
  const bool busy = syncing || m_checking;

  m_start->setEnabled(!busy && m_folderPath.has_value());
  m_start->setColors({busy ? kRollSyncGray : kRollSyncBlue, Qt::white, Qt::transparent});
  m_cancel->setVisible(syncing);
  m_cancel->setEnabled(syncing);

  const auto phase = s.currentPhase.get();
  const auto outcome = s.outcome.get();
  const double value = phase == RollSyncState::SyncPhase::completed ? 1.0 : s.progress.get();
  m_bar->setValue(qBound(0, qRound(value * 1000.0), 1000));

  // The end line says what happened: "DONE." only when every picture made it;
  // a stop keeps its reason and the counts reached.
  QString head;
  QColor headColor = kRollSyncGreen;
  QString detail;
  QColor detailColor = SystemColors::secondaryLabel();
  const int current = s.syncCurrent, total = s.syncTotal;
  const QString tail = total >= 1 ? QStringLiteral(" - ") + counts(current, total) : QString();
  if (!syncing && (phase == RollSyncState::SyncPhase::failed || outcome == RollSyncState::Outcome::failed ||
                   outcome == RollSyncState::Outcome::quotaInsufficient)) {
    detail = s.statusMessage.get() + tail;
    detailColor = kRollSyncRed;
  } else if (!syncing && outcome == RollSyncState::Outcome::partialFailure) {
    // The state's own tally (uploaded, present, failed) and how far it got.
    detail = s.statusMessage.get() + tail;
    detailColor = kRollSyncOrange;
  } else if (!syncing &&
             (phase == RollSyncState::SyncPhase::cancelled || outcome == RollSyncState::Outcome::cancelled)) {
    detail = s.statusMessage.get() + tail;
  } else if (phase == RollSyncState::SyncPhase::completed) {
    head = QStringLiteral("DONE.");
    detail = tail + QStringLiteral(" · ") + RollSyncState::doneText(s.uploadedCount, s.alreadyPresentCount, s.copyCount);
  } else if (current >= 1 || total >= 1) {
    detail = counts(current, total);
  } else {
    detail = s.statusMessage.get();
  }
  // Bound to a roll that already held the pictures: said for the whole run and after it.
  if (!s.bindingNote.get().isEmpty()) detail += QStringLiteral(" · ") + s.bindingNote.get();
  m_head->setText(head);
  m_head->setVisible(!head.isEmpty());
  paint(m_head, headColor);
  m_detail->setText(detail);
  paint(m_detail, detailColor);

  const bool showElapsed = syncing || s.elapsedTime > 0;
  m_elapsed->setText(showElapsed ? s.elapsedTimeText() : QString());
  m_elapsed->setVisible(showElapsed);

  askForHeight();
}

void RollSyncPanel::askForHeight() {
  if (width() <= 0 || !hasHeightForWidth()) return;
  const int wanted = heightForWidth(width());
  if (wanted != std::exchange(m_wantedHeight, wanted)) emit wantedHeightChanged();
}

bool RollSyncPanel::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // A new status text reaches the panel's height once its layouts have run.
  if (event->type() == QEvent::LayoutRequest) askForHeight();
  return handled;
}

QString RollSyncPanel::statusHeadline() const { return m_head->text(); }
QString RollSyncPanel::statusText() const { return m_head->text() + m_detail->text(); }
QString RollSyncPanel::elapsedText() const { return m_elapsed->isVisibleTo(this) ? m_elapsed->text() : QString(); }

void RollSyncPanel::setAutoStart(bool autoStart) {
  const bool rising = autoStart && !m_autoStart;
  m_autoStart = autoStart;
  if (!rising || !m_folderPath) return;
  Dispatch::mainAfter(300, this, [this] { startSyncFlow(); });
}

// ---------------------------------------------------------------------------

void RollSyncPanel::startSyncFlow() {
  if (!m_folderPath) {
    m_state->statusMessage = QStringLiteral("错误: 未选择文件夹");
    return;
  }
  if (m_state->isSyncing || m_checking) {
    Log::line(QStringLiteral("⚠️ ") + kPrefix + QStringLiteral("同步已在进行中，忽略重复调用"));
    return;
  }
  m_checking = true;
  refresh();
  Background::onMain(this, [this] { continueStart(); });
}

void RollSyncPanel::fetchCurrentUserWallet(std::function<void(AccountResult<WalletInfo>)> done) {
  const std::optional<QString> account = m_services.currentAccount();
  if (!account) {
    done(AccountError::of(AccountError::Kind::notLoggedIn));
    return;
  }
  m_services.fetchWallet(*account, std::move(done));
}

void RollSyncPanel::continueStart() {
  const QString folder = *m_folderPath;
  QPointer<RollSyncPanel> self(this);
  if (m_isExistingRoll) {
    auto go = [self] {
      if (!self) return;
      Log::line(QStringLiteral("✅ ") + kPrefix + QStringLiteral("已存在的 Roll，直接开始同步（跳过创建确认）"));
      self->startRun(false);
    };
    // The run must find this roll's id, or it would buy a new roll.
    if (m_existingRollId)
      writeRollIdFile(*m_existingRollId, folder, QStringLiteral("RollSynUIView"), go);
    else
      go();
    return;
  }
  fetchCurrentUserWallet([self, folder](AccountResult<WalletInfo> r) {
    if (!self) return;
    if (!r.ok()) {
      // The roll service still refuses a roll the user cannot pay for.
      Log::line(QStringLiteral("⚠️ ") + kPrefix + QStringLiteral("余额检查失败: ") + r.error().description());
      self->startRun(true);
      return;
    }
    self->m_wallet = r.value();
    self->m_services.runs->backend()->readExistingRollId(folder, [self](std::optional<QString> existing) {
      if (!self) return;
      if (existing) {
        Log::line(QStringLiteral("✅ ") + kPrefix + QStringLiteral("文件夹中已有 RollId，直接开始同步"));
        self->startRun(false);
        return;
      }
      self->lookUpBeforeBuying();
    });
  });
}

void RollSyncPanel::lookUpBeforeBuying() {
  // A folder another program moved keeps its pictures in a roll: no ticket
  // is asked for then, and the sheet says what a new roll would cost.
  QPointer<RollSyncPanel> self(this);
  m_state->statusMessage = QStringLiteral("查找 ROLL 中已有的图片...");
  m_services.runs->backend()->lookUpFolder(*m_folderPath, false, [self](RollResult<FolderInRolls> found) {
    if (!self) return;
    if (found.ok() && found.value().bindsFolder()) {
      Log::line(QStringLiteral("✅ ") + kPrefix + QStringLiteral("文件夹的图片已在 ROLL 中，直接开始同步（不创建新 ROLL）"));
      self->startRun(false);  // the run binds the folder to that roll and says so
      return;
    }
    self->m_folderPictures.reset();
    self->m_archivedNote.clear();
    if (found.ok()) {
      self->m_folderPictures = found.value().pictures;
      if (found.value().inArchivedRoll()) self->m_archivedNote = RollSyncState::archivedRollText(found.value());
    }
    // A roll is offered only where its id could be kept.
    self->m_state->checkRollIdCanBeKept(*self->m_folderPath, [self](bool canKeep) {
      if (!self) return;
      self->m_checking = false;
      if (canKeep) {
        self->m_state->statusMessage = QStringLiteral("准备同步...");
        if (self->m_wallet->rollTickets < 1) self->m_showInsufficient = true;
        else self->m_showConfirmation = true;
        self->syncSheets();
      }
      self->refresh();
    });
  });
}

void RollSyncPanel::startRun(bool mayCreateRoll) {
  m_checking = false;
  if (!m_folderPath) {
    refresh();
    return;
  }
  std::function<void(const QString&)> onCreated;
  if (mayCreateRoll) {
    QPointer<RollSyncPanel> self(this);
    onCreated = [self](const QString& rollId) {
      if (self) self->handleNewRollCreated(rollId);
    };
  }
  if (!m_state->start(*m_folderPath, std::move(onCreated)))
    Log::line(QStringLiteral("⚠️ ") + kPrefix + QStringLiteral("同步已在进行中，忽略重复调用"));
  refresh();
}

void RollSyncPanel::confirmCreateRoll() {
  m_showConfirmation = false;
  syncSheets();
  Background::onMain(this, [this] {
    if (m_folderPath) startRun(true);
  });
}

void RollSyncPanel::cancelSync() {
  if (m_state->isSyncing) m_state->cancel();
}

void RollSyncPanel::handleNewRollCreated(const QString& rollId) {
  Background::onMain(this, [this, rollId] {
    QPointer<RollSyncPanel> self(this);  // the wallet answers later still
    auto finish = [self, rollId] {
      if (!self) return;
      self->m_createdRollId = rollId;
      self->m_showSuccess = true;
      self->syncSheets();
    };
    // The service's count: one kept here misses tickets spent or added
    // elsewhere since the wallet was read.
    const std::optional<QString> account = m_services.currentAccount();
    if (!account) {
      finish();
      return;
    }
    m_services.fetchWallet(*account, [self, finish](AccountResult<WalletInfo> r) {
      if (!self) return;
      if (r.ok()) {
        self->m_wallet = r.value();
        self->m_newBalanceAfterCreate = r.value().rollTickets;
      } else {
        Log::line(QStringLiteral("⚠️ ") + kPrefix + QStringLiteral("查询余额失败: ") + r.error().description());
      }
      finish();
    });
  });
}

void RollSyncPanel::dismissCreateSuccess() {
  m_showSuccess = false;
  m_createdRollId.reset();
  m_newBalanceAfterCreate.reset();
  syncSheets();
}

// Each sheet is on screen exactly while its flag and its data say so.
void RollSyncPanel::syncSheets() {
  const bool wantInsufficient = m_showInsufficient && m_wallet;
  if (wantInsufficient && !m_insufficientSheet) {
    m_insufficientSheet = new InsufficientBalanceAlert(
        m_wallet->rollTickets, 1,
        [this] {
          m_showInsufficient = false;
          syncSheets();
        },
        {}, this);
    m_insufficientSheet->open();
  } else if (!wantInsufficient) {
    dropSheet(m_insufficientSheet);
  }

  const bool wantConfirmation = m_showConfirmation && m_wallet;
  if (wantConfirmation && !m_confirmationSheet) {
    m_confirmationSheet = new CreateRollConfirmationDialog(
        m_wallet->rollTickets, [this] { confirmCreateRoll(); },
        [this] {
          m_showConfirmation = false;
          syncSheets();
        },
        this, m_folderPictures, m_archivedNote);
    m_confirmationSheet->open();
  } else if (!wantConfirmation) {
    dropSheet(m_confirmationSheet);
  }

  const bool wantSuccess = m_showSuccess && m_createdRollId && m_newBalanceAfterCreate;
  if (wantSuccess && !m_successSheet) {
    m_successSheet = new CreateRollSuccessView(*m_createdRollId, *m_newBalanceAfterCreate,
                                               [this] { dismissCreateSuccess(); }, this);
    // Shown while the first run goes on: the panel's progress and cancel
    // stay in sight and in reach, so the sheet stands clear of the panel.
    m_successSheet->setModal(false);
    placeSuccessSheet();
    m_successSheet->show();
    placeSuccessSheet();  // now with its window frame
    window()->installEventFilter(this);
    if (m_sheetClearOf) m_sheetClearOf->installEventFilter(this);
  } else if (!wantSuccess) {
    window()->removeEventFilter(this);
    if (m_sheetClearOf) m_sheetClearOf->removeEventFilter(this);
    dropSheet(m_successSheet);
  }
}

void RollSyncPanel::keepSheetClearOf(QWidget* area) {
  if (m_successSheet && m_sheetClearOf) m_sheetClearOf->removeEventFilter(this);
  m_sheetClearOf = area;
  if (m_successSheet && area) area->installEventFilter(this);
  placeSuccessSheet();
}

bool RollSyncPanel::eventFilter(QObject* watched, QEvent* event) {
  // The panel's window or the area around it moved or changed size: the
  // sheet keeps clear of them.
  const bool around = watched == window() || (m_sheetClearOf && watched == m_sheetClearOf);
  if (m_successSheet && around && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
    placeSuccessSheet();
  return QWidget::eventFilter(watched, event);
}

void RollSyncPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  askForHeight();  // the status line's lines follow the width
  if (m_successSheet) placeSuccessSheet();
}

// Inside the panel's window where it fits there: below the area around the
// panel where there is room, else above it, else beside it; else the same
// around the panel alone; else clear of the start and cancel row at least. A
// window too small for any of these leaves the same choices on the screen.
void RollSyncPanel::placeSuccessSheet() {
  if (!m_successSheet) return;
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect screenArea = screen->availableGeometry();
  // A sheet hanging out of the window stands over other windows, and past
  // the screen's edge once the window moves.
  const QRect windowArea = screenArea.intersected(window()->frameGeometry());
  m_successSheet->adjustSize();
  // The frame is known once the sheet is on screen.
  const QSize frame = m_successSheet->isVisible()
                          ? m_successSheet->frameGeometry().size() - m_successSheet->geometry().size()
                          : QSize(0, 0);
  const QSize size = m_successSheet->size() + frame.expandedTo(QSize(0, 0));
  constexpr int kGap = 8;

  const QRect panel(mapToGlobal(QPoint(0, 0)), this->size());
  const QRect controlsRow(panel.left(), m_start->mapToGlobal(QPoint(0, 0)).y(), panel.width(), m_start->height());
  auto clampedInto = [&](const QRect& area, QPoint at) {
    at.setX(qBound(area.left(), at.x(), std::max(area.left(), area.right() + 1 - size.width())));
    at.setY(qBound(area.top(), at.y(), std::max(area.top(), area.bottom() + 1 - size.height())));
    return at;
  };
  std::vector<QRect> keeps;
  if (m_sheetClearOf && m_sheetClearOf->isVisible())
    keeps.emplace_back(m_sheetClearOf->mapToGlobal(QPoint(0, 0)), m_sheetClearOf->size());
  keeps.push_back(panel);
  keeps.push_back(controlsRow);
  std::vector<QRect> areas;
  if (windowArea.isValid()) areas.push_back(windowArea);
  areas.push_back(screenArea);
  for (const QRect& area : areas)
    for (const QRect& keep : keeps) {
      const int centreX = keep.center().x() - size.width() / 2;
      const int centreY = keep.center().y() - size.height() / 2;
      const QPoint candidates[] = {
          {centreX, keep.bottom() + 1 + kGap},
          {centreX, keep.top() - kGap - size.height()},
          {keep.right() + 1 + kGap, centreY},
          {keep.left() - kGap - size.width(), centreY},
      };
      for (const QPoint& wanted : candidates) {
        const QRect at(clampedInto(area, wanted), size);
        if (area.contains(at) && !at.intersects(keep)) {
          m_successSheet->move(at.topLeft());
          return;
        }
      }
    }
  m_successSheet->move(
      clampedInto(screenArea, QPoint(panel.center().x() - size.width() / 2, panel.bottom() + 1 + kGap)));
}

// ---------------------------------------------------------------------------

void RollSyncPanel::writeRollIdFile(const QString& rollId, const QString& folderPath, const QString& component,
                                    std::function<void()> done) {
  RollReqNewAction::bindRollIdAsync(rollId, folderPath, component, [done](bool) {
    if (done) done();
  });
}
