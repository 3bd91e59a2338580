#include "roll/client/UnsettledUploads.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cerrno>

#include "platform/Blocking.h"
#include "platform/FolderListing.h"
#include "platform/Log.h"
#include "roll/client/RollIds.h"

namespace {

const QString kNoteSuffix = QStringLiteral(".json");

// Only ids the client makes name a file: "PIC" and 16 hex digits.
bool isNotePicId(const QString& picId) {
  static const QRegularExpression pattern(QStringLiteral("^PIC[0-9A-F]{16}$"));
  return pattern.match(picId).hasMatch();
}

}  // namespace

namespace UnsettledUploads {

QString folderOf(const QString& rollId) {
  if (!RollIds::isValid(rollId)) return {};
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/QEL/roll-uploads/") +
         rollId;
}

bool note(const QString& rollId, const QJsonObject& registration) {
  Blocking::assertAllowed("UnsettledUploads::note");
  const QString picId = registration.value(QStringLiteral("pic_id")).toString();
  const QString folder = folderOf(rollId);
  if (folder.isEmpty() || !isNotePicId(picId)) return false;
  QDir().mkpath(folder);
  // Not synced: it has to outlast the process, not the machine, and a sync
  // per picture would cost more than the upload. A note cut short by a kill
  // was written before its PUT went, so dropping it loses nothing.
  QFile file(folder + QLatin1Char('/') + picId + kNoteSuffix);
  const QByteArray bytes = QJsonDocument(registration).toJson(QJsonDocument::Compact);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
    Log::line(QStringLiteral("⚠️ [RollSynToCosAction] 无法记录待登记的上传: ") + file.fileName() +
              QStringLiteral(", ") + file.errorString());
    file.remove();
    return false;
  }
  return true;
}

void forget(const QString& rollId, const QString& picId) {
  Blocking::assertAllowed("UnsettledUploads::forget");
  const QString folder = folderOf(rollId);
  if (folder.isEmpty() || !isNotePicId(picId)) return;
  QFile::remove(folder + QLatin1Char('/') + picId + kNoteSuffix);
}

std::vector<Note> notes(const QString& rollId) {
  Blocking::assertAllowed("UnsettledUploads::notes");
  std::vector<Note> out;
  const QString folder = folderOf(rollId);
  if (folder.isEmpty()) return out;
  // Plain files only: a link is no note of ours.
  FolderListing::Listing listing = FolderListing::list(folder, {unsigned(FolderListing::Kind::file), false, false});
  if (!listing.ok() && listing.error != ENOENT)
    Log::line(QStringLiteral("⚠️ [RollSynToCosAction] 无法读取待登记的上传: ") + folder + QStringLiteral(", ") +
              listing.errorText());
  FolderListing::sortByName(listing.entries);
  for (const FolderListing::Entry& entry : listing.entries) {
    if (!entry.name.endsWith(kNoteSuffix)) continue;
    const QString picId = entry.name.chopped(kNoteSuffix.size());
    if (!isNotePicId(picId)) continue;
    QFile file(folder + QLatin1Char('/') + entry.name);
    const bool opened = file.open(QIODevice::ReadOnly);
    const QJsonDocument doc = QJsonDocument::fromJson(opened ? file.read(64 * 1024) : QByteArray());
    const QJsonObject body = doc.object();
    if (!doc.isObject() || body.value(QStringLiteral("pic_id")).toString() != picId ||
        !body.value(QStringLiteral("cos_key")).isString() || !body.value(QStringLiteral("file_name")).isString()) {
      if (opened) file.remove();
      continue;
    }
    out.push_back(Note{picId, body});
  }
  return out;
}

}  // namespace UnsettledUploads
