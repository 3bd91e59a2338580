/*
 * Keeps a capped list of deleted folders and writes it to the defaults as JSON whenever it
 * changes. A restore runs in two steps: takeNewestForRestore() marks a record as taken, and
 * finishRestore() must follow with the same id to release the mark and, on success, drop the
 * record. popLastDeleted() removes the newest at once and ignores those marks.
 */
#include "flow/cards/FoldCardDeleteHistoryManager.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

#include "platform/Log.h"
#include "platform/ReferenceDate.h"
#include "platform/UserDefaults.h"

QJsonObject FoldCardDeleteHistoryManager::DeletedFolderInfo::toJson() const {
  QJsonObject o;
  o.insert(QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper());
  o.insert(QStringLiteral("folderURL"), folderURL.toString(QUrl::FullyEncoded));
  o.insert(QStringLiteral("originalPath"), originalPath);
  o.insert(QStringLiteral("deletedAt"), ReferenceDate::toSeconds(deletedAt));
  o.insert(QStringLiteral("subfolderCount"), subfolderCount);
  o.insert(QStringLiteral("imageCount"), imageCount);
  // A missing cover leaves its key out rather than storing an empty value.
  if (coverLeft) o.insert(QStringLiteral("coverLeft"), coverLeft->toString(QUrl::FullyEncoded));
  if (coverRight) o.insert(QStringLiteral("coverRight"), coverRight->toString(QUrl::FullyEncoded));
  o.insert(QStringLiteral("tagNames"), QJsonArray::fromStringList(tagNames));
  return o;
}

void FoldCardDeleteHistoryManager::insert(const DeletedFolderInfo& info) {
  deleteHistory.modify([this, &info](QList<DeletedFolderInfo>& list) {
    list.prepend(info);
    // With a limit of 10 and 10 records held, the prepend makes 11 and the last, the oldest, goes.
    // The max keeps a negative limit from reaching resize.
    if (list.size() > maxHistoryCount) list.resize(std::max(0, maxHistoryCount));
  });
  saveHistory();
}

std::optional<FoldCardDeleteHistoryManager::DeletedFolderInfo> FoldCardDeleteHistoryManager::popLastDeleted() {
  if (deleteHistory->isEmpty()) return std::nullopt;
  // Copied out first, since the removal below destroys the element.
  DeletedFolderInfo newest = deleteHistory->first();
  deleteHistory.modify([](QList<DeletedFolderInfo>& list) { list.removeFirst(); });
  saveHistory();
  return newest;
}

std::optional<FoldCardDeleteHistoryManager::DeletedFolderInfo> FoldCardDeleteHistoryManager::takeNewestForRestore() {
  for (const DeletedFolderInfo& info : deleteHistory.get()) {  // newest first
    // With records A and B, a first press takes A, a second takes B while A is still running, and
    // a third gets none.
    if (m_restoring.contains(info.id)) continue;
    m_restoring.insert(info.id);
    return info;
  }
  return std::nullopt;
}

void FoldCardDeleteHistoryManager::finishRestore(const QUuid& id, bool restored) {
  // Released on either outcome; a failed record can then be taken again.
  m_restoring.remove(id);
  if (!restored) return;
  const auto& list = deleteHistory.get();
  const bool present = std::any_of(list.cbegin(), list.cend(), [&](const DeletedFolderInfo& info) { return info.id == id; });
  // The record may have left while the restore ran, through the limit in insert() or a pop;
  // nothing is then changed or saved.
  if (!present) return;
  deleteHistory.modify([&id](QList<DeletedFolderInfo>& l) {
    l.removeIf([&id](const DeletedFolderInfo& info) { return info.id == id; });
  });
  saveHistory();
}

void FoldCardDeleteHistoryManager::saveHistory() {
  QJsonArray array;
  for (const DeletedFolderInfo& info : deleteHistory.get()) array.append(info.toJson());
  const QByteArray bytes = QJsonDocument(array).toJson(QJsonDocument::Compact);
  if (bytes.isEmpty()) {
    Log::line(QStringLiteral("保存删除历史失败: ") + QStringLiteral("无法编码删除历史"));
    return;
  }
  UserDefaults::standard().set(kDefaultsKey, bytes);
}
