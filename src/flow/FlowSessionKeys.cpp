// What the flow's keys do: the repertoire-slot digits with their badge,
// SPACE's switch to a repertoire, and the auto-scroll flag.
#include <QTimer>

#include "core/FeatureLogManager.h"
#include "core/SettingsKeys.h"
#include "flow/FlowSession.h"
#include "flow/FlowViewMemoryManager.h"
#include "flow/channels/FavCopyTarget.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

namespace {
const QString kRepertoireLog = QStringLiteral("flow-repertoire");
const QString kKeysSwitchLog = QStringLiteral("flow-repertoire-switch");
const QString kToolbarKey = QLatin1String(SettingsKeys::repertoireToolbarItems);

void log(const QString& feature, const QString& message) { FeatureLogManager::shared().log(feature, message, true); }

// Formats slots for the log: 1, 3 and 5 become "[1, 3, 5]", and an empty list becomes "[]".
QString placeList(const QList<qint64>& places) {
  QStringList parts;
  for (qint64 p : places) parts << QString::number(p);
  return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}
}  // namespace

void FlowSession::setAutoScrollRunning(bool running) {
  if (running == m_model.isAutoScrollRunning) return;
  m_model.isAutoScrollRunning = running;
}

void FlowSession::stopAutoScrollOnUserInteraction() {
  if (m_model.isAutoScrollRunning) setAutoScrollRunning(false);
}

// Digit 0 cycles to the next slot, and another digit goes straight to the slot of that number. The
// new slot is stored through FlowViewMemoryManager, where handleSpacePress later reads it; no
// folder is opened here.
void FlowSession::switchRepertoireTarget(int digit) {
  const QString folding = m_model.isItemBarCollapsed ? QStringLiteral("已折叠") : QStringLiteral("已展开");
  log(kRepertoireLog, QStringLiteral("⌨️ 触发 repertoire 切换 - 数字: %1, 折叠状态: %2").arg(digit).arg(folding));
  auto& memory = FlowViewMemoryManager::shared();
  const auto items = FavCopyTarget::toolbarItems(memory.userDefaults().object(kToolbarKey));
  // A missing or unreadable toolbar value ends here, while a list that yields no places ends at
  // the next check. Each has its own log line, and both leave the stored slot unchanged.
  if (!items) {
    log(kRepertoireLog, QStringLiteral("⚠️ 未找到 repertoire 数据"));
    return;
  }
  const QList<qint64> places = FavCopyTarget::places(*items);
  if (places.isEmpty()) {
    log(kRepertoireLog, QStringLiteral("⚠️ repertoire 位置列表为空"));
    return;
  }
  qint64 target = 0;
  if (digit != 0) {
    // Only a slot present in the toolbar can be chosen. With places 1, 3 and 5, digit 4 is logged
    // and dropped: nothing is stored and the badge does not flash.
    if (!places.contains(digit)) {
      log(kRepertoireLog, QStringLiteral("⚠️ 位置 %1 不存在，可用位置: %2").arg(digit).arg(placeList(places)));
      return;
    }
    log(kRepertoireLog, QStringLiteral("➡️ 直接切换: 位置 %1").arg(digit));
    target = digit;
  } else {
    // A stored position below 1 counts as 1, so the cycle has a valid place to start from: 0
    // becomes 1 and the place after 1 is asked for.
    const qint64 current = std::max<qint64>(1, memory.favCopyTargetPosition());
    // The dereference relies on the return above for an empty list; keep that check ahead of this
    // line.
    target = *FavCopyTarget::nextPlace(places, current);
    log(kRepertoireLog, QStringLiteral("🔄 循环切换: 当前位置 %1 -> 新位置 %2").arg(current).arg(target));
  }
  memory.setFavCopyTargetPosition(target);
  log(kRepertoireLog, QStringLiteral("✅ 切换完成 - 新位置: %1, 折叠状态: %2").arg(target).arg(folding));
  // The badge is flashed only while the item bar is folded; with the bar open the change is just
  // stored and logged.
  if (m_model.isItemBarCollapsed) flashRepertoireNumberIndicator(target);
}

// Restarting the timer gives each new number its full time on screen, even when keys follow one
// another quickly. The show flag also lets resumePanelTimers bring the countdown back after
// invalidateTimers.
void FlowSession::flashRepertoireNumberIndicator(qint64 position) {
  m_repertoireIndicatorTimer->stop();
  m_model.repertoireNumberIndicator = position;
  m_model.showRepertoireNumberIndicator = true;
  m_repertoireIndicatorTimer->start();
}

bool FlowSession::isRepertoireIndicatorTimerActive() const { return m_repertoireIndicatorTimer->isActive(); }

// Saves where the flow stands, then asks for navigation to the chosen slot. The save comes first,
// so the state is recorded even when no slot is chosen or no item matches.
void FlowSession::handleSpacePress() {
  log(kKeysSwitchLog, QStringLiteral("⌨️ FLOW 页面 SPACE 键被按下"));
  auto& switcher = FlowRepertoireSwitchManager::shared();
  double position = m_model.lastScrollOffsetY;
  // An offset not yet reported, or exactly 0, gives way to the saved one: with 0 here and -840
  // saved, -840 is written back. A saved 0 changes nothing.
  if (!m_model.hasInitialScrollOffset || m_model.lastScrollOffsetY == 0) {
    const auto saved = switcher.restoreState();
    if (saved.scrollPosition != 0) {
      position = saved.scrollPosition;
      log(kKeysSwitchLog, QStringLiteral("📖 使用保存的滚动位置: ") + decimalText(position));
    }
  }
  std::optional<QString> folder;
  // At HOME or a channel's root there is no current folder, so none is recorded; switchRestore
  // answers a record without a folder by loading HOME.
  if (m_model.currentFolderURL->has_value()) folder = m_model.currentFolderURL.get()->toLocalFile();
  switcher.saveState(position, m_model.visibleCount, folder, selectedChannelId());

  auto& memory = FlowViewMemoryManager::shared();
  // Never chosen is no slot here (the channel bar only shows 1 as its default).
  const qint64 target = memory.userDefaults().contains(memory.favCopyTargetPositionKey) ? memory.favCopyTargetPosition() : 0;
  // Slots count from 1, so the 0 used above for "never chosen" stops here, after the state was
  // saved.
  if (target < 1) {
    log(kKeysSwitchLog, QStringLiteral("⚠️ 没有当前打开的 REPERTOIRE 数字"));
    return;
  }
  const auto items = FavCopyTarget::toolbarItems(memory.userDefaults().object(kToolbarKey));
  if (!items) {
    log(kKeysSwitchLog, QStringLiteral("⚠️ 未找到 repertoire 数据"));
    return;
  }
  for (const auto& item : *items) {
    if (item.isEmpty() || FavCopyTarget::parsePlace(item.value(QStringLiteral("position"))) != target) continue;
    // An item lacking either key is passed over rather than ending the search, so a later item
    // with the same position can still match.
    if (!item.contains(QStringLiteral("filePath")) || !item.contains(QStringLiteral("fileName"))) continue;
    const QString fileName = item.value(QStringLiteral("fileName"));
    log(kKeysSwitchLog, QStringLiteral("✅ 切换到 REPERTOIRE: %1 (位置 %2)").arg(fileName, QString::number(target)));
    // The switch itself is left to whoever observes this notification; the first matching item is
    // posted and the search ends.
    NotificationCenter::defaultCenter().post(
        QStringLiteral("NavigateToRepertoireItem"), QVariant(),
        {{QStringLiteral("filePath"), item.value(QStringLiteral("filePath"))}, {QStringLiteral("fileName"), fileName}});
    return;
  }
  log(kKeysSwitchLog, QStringLiteral("⚠️ 未找到位置 %1 对应的 REPERTOIRE").arg(target));
}
