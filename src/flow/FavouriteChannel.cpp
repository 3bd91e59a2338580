#include "flow/FavouriteChannel.h"

#include <QFileInfo>
#include <algorithm>

#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "flow/FlowFolderLoader.h"

FavouriteChannelContent loadFavouriteChannel(FavourManager& manager) {
  const QString sql = QStringLiteral(
                          "SELECT id, file_path, file_name, is_favour, favour_type, created_at, updated_at FROM ") +
                      manager.tableName() + QStringLiteral(" WHERE is_favour = 1 ORDER BY updated_at DESC;");
  QList<FavourRecord> records;
  manager.dbManager().query(sql, {}, [&records](sqlite3_stmt* stmt) { records.append(FavourRecord::fromRow(stmt)); });
  std::stable_sort(records.begin(), records.end(),
                   [](const FavourRecord& a, const FavourRecord& b) { return a.updatedAt > b.updatedAt; });

  FavouriteChannelContent content;
  QStringList found;
  for (const FavourRecord& record : std::as_const(records)) {
    if (!record.filePath.isEmpty() && QFileInfo::exists(record.filePath)) {
      found << record.filePath;
      continue;
    }
    const QString standard = FavourManager::standardizedPath(record.filePath);
    if (standard != record.filePath && QFileInfo::exists(standard))
      found << standard;
    else
      ++content.missingFileCount;
  }
  content.items = FlowFolderLoader::makeImageItems(found);
  return content;
}
