#include "analysis/vision/WatermarkAppIDOrganizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <atomic>
#include <memory>

#include "analysis/vision/VisionIndexFolder.h"
#include "analysis/vision/VisionJson.h"
#include "platform/Background.h"
#include "platform/Blocking.h"
#include "platform/Bookmark.h"
#include "platform/FileAccess.h"
#include "platform/Log.h"
#include "platform/Trash.h"
#include "services/files/FileDeleteService.h"

namespace {
void organizerLog(const QString& text) { Log::line(QStringLiteral("WATERMARK_ORGANIZER - ") + text); }

// `_XHS` and its ID folders: never a link to another folder.
bool makeFolder(const QString& path, QString* error) { return VisionIndexFolder::ensureOwnFolder(path, error); }

// Copies `source` into `folder` under its own name. Another file there (an
// earlier run's copy of another picture of that name) is replaced: it goes
// to the Trash first, since nothing of the person's is deleted outright. A
// file with the same bytes is the copy an earlier run made.
bool copyIntoFolder(const QString& source, const QString& folder, const QString& name, QString* error) {
  const QString target = QDir(folder).filePath(name);
  QString why;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const FileAccess::Kind there = FileAccess::kindOf(target);
    if (there != FileAccess::Kind::missing) {
      if (there != FileAccess::Kind::regularFile) {  // a folder or link of that name is not a copy of ours
        why = FileAccess::userReason(EEXIST);
        break;
      }
      if (FileAccess::sameContents(source, target)) return true;
      if (!Trash::moveToTrash(target, &why)) break;
    }
    why.clear();
    if (FileAccess::copyFileNoReplace(source, target, &why)) return true;
    if (FileAccess::kindOf(target) == FileAccess::Kind::missing) break;  // a real failure, not a race for the name
  }
  if (error) *error = why.isEmpty() ? FileAccess::userReason(EEXIST) : why;
  return false;
}
}  // namespace

std::optional<WatermarkAppIDOrganizer::TextResults> WatermarkAppIDOrganizer::loadTextResults(const QString& path) {
  Blocking::assertAllowed("WatermarkAppIDOrganizer::loadTextResults");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonValue results = doc.object().value(QStringLiteral("results"));
  if (!results.isArray()) return std::nullopt;
  const QJsonArray array = results.toArray();
  for (const QJsonValue& element : array)
    if (!element.isObject()) return std::nullopt;
  TextResults out;
  for (const QJsonValue& element : array) {
    const QJsonObject object = element.toObject();
    const QJsonValue name = object.value(QStringLiteral("fileName"));
    const QJsonValue texts = object.value(QStringLiteral("recognizedTexts"));
    const QStringList list = VisionJson::strings(texts);
    // An element whose texts are not all strings is skipped.
    if (!name.isString() || !texts.isArray() || list.size() != texts.toArray().size()) continue;
    const auto existing = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == name.toString(); });
    if (existing != out.end())
      existing->second = list;
    else
      out.emplace_back(name.toString(), list);
  }
  return out;
}

std::optional<QString> WatermarkAppIDOrganizer::extractAppID(const QStringList& texts) {
  static const QRegularExpression run(QStringLiteral("[a-zA-Z0-9_]{5,20}"));
  static const QRegularExpression letter(QStringLiteral("[a-zA-Z]"));
  for (const QString& text : texts) {
    auto matches = run.globalMatch(text.trimmed());
    while (matches.hasNext()) {
      const QString candidate = matches.next().captured();
      if (candidate.contains(letter)) return candidate;
    }
  }
  return std::nullopt;
}

void WatermarkAppIDOrganizer::organizeByAppID(const QString& textFilePath, const QString& folderPath,
                                              const std::optional<QByteArray>& bookmark,
                                              Background::Progress progress, FileReached fileReached,
                                              Completion completion, const QObject* context) const {
  const Background::Delivery deliver(context);
  const auto finish = [&](bool ok, std::optional<QString> path, std::optional<QString> message) {
    deliver([completion, ok, path, message] { completion(ok, path, message); });
  };

  const auto results = loadTextResults(textFilePath);
  if (!results) return finish(false, std::nullopt, QStringLiteral("无法加载文本识别结果文件"));
  organizerLog(QStringLiteral("加载到 %1 个文件的文本识别结果").arg(results->size()));

  std::vector<std::pair<QString, QStringList>> groups;  // App ID → names, in the order met
  QStringList withoutID;
  for (const auto& [name, texts] : *results) {
    const auto id = extractAppID(texts);
    if (!id) {
      withoutID << name;
      continue;
    }
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == *id; });
    if (group == groups.end()) group = groups.insert(groups.end(), {*id, {}});
    group->second << name;
  }
  organizerLog(QStringLiteral("找到 %1 个不同的 APPID").arg(groups.size()));
  if (!withoutID.isEmpty()) organizerLog(QStringLiteral("有 %1 个文件未找到 APPID").arg(withoutID.size()));

  QString folder = folderPath;
  if (bookmark)
    if (const auto resolved = Bookmark::resolve(*bookmark)) folder = resolved->path;
  // Beside the analysed folder, like its `_index` folder.
  const QString output = QFileInfo(VisionIndexFolder::indexFolderPath(folder)).path() + QStringLiteral("/_XHS");
  QString why;
  if (!makeFolder(output, &why)) return finish(false, std::nullopt, QStringLiteral("创建 _XHS 文件夹失败: ") + why);

  int total = 0;
  for (const auto& group : groups) total += int(group.second.size());
  if (total == 0) return finish(false, std::nullopt, QStringLiteral("没有找到包含 APPID 的文件"));

  int copied = 0;
  QStringList errors;
  // The count as it stands when the step is told, with its file.
  const auto report = [&](const QString& name) {
    if (!progress && !fileReached) return;
    deliver([progress, fileReached, handled = copied, total, name] {
      if (fileReached) fileReached(name);
      if (progress) progress(handled, total);
    });
  };
  for (const auto& [id, names] : groups) {
    const QString idFolderName = QStringLiteral("XHS_") + id;
    const QString idFolder = QDir(output).filePath(idFolderName);
    const bool existed = FileAccess::kindOf(idFolder) != FileAccess::Kind::missing;
    if (!makeFolder(idFolder, &why)) {
      errors << QStringLiteral("创建文件夹失败: ") + idFolderName + QStringLiteral(" - ") + why;
      continue;
    }
    const int copiedBefore = copied;
    for (const QString& name : names) {
      report(name);
      // Names come from a file on disk: only a plain name of a regular file
      // in the analysed folder is ever copied.
      const QString source = QDir(folder).filePath(name);
      why.clear();
      if (!FileDeleteService::isPlainFileName(name))
        why = QStringLiteral("文件名无效");
      else if (FileAccess::kindOf(source) != FileAccess::Kind::regularFile)
        why = QStringLiteral("文件不存在");
      else if (copyIntoFolder(source, idFolder, name, &why))
        why.clear();
      else if (why.isEmpty())
        why = QStringLiteral("复制失败");
      if (!why.isEmpty()) {
        errors << QStringLiteral("复制文件失败: ") + name + QStringLiteral(" - ") + why;
        continue;
      }
      ++copied;
      report(name);
    }
    // A group none of whose files could be copied leaves no empty folder of
    // ours (rmdir takes only an empty one).
    if (!existed && copied == copiedBefore) QDir().rmdir(idFolder);
  }
  if (copied == 0) return finish(false, std::nullopt, QStringLiteral("没有成功复制任何文件"));
  std::optional<QString> message;
  if (!errors.isEmpty()) message = QStringLiteral("部分文件复制失败：\n") + errors.mid(0, 5).join(QLatin1Char('\n'));
  finish(true, output, message);
}
