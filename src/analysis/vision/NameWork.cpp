/*
 * Sorts a folder's files into groups of similar names and has them renamed by group. groupFiles
 * runs the job in order: list the folder, leave out names that already carry a group tag, fetch
 * the MARK labels from the latest Vision index, sort, group, rename. Grouping is one pass that
 * looks at neighbours, so it depends on the sort before it. Labels refine the grouping but are not
 * required. groupFilesAsync does the same on the rename lane and passes stages and progress back
 * to the main thread.
 */
#include "analysis/vision/NameWork.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "analysis/vision/VisionIndexService.h"
#include "platform/Background.h"
#include "platform/Log.h"

namespace {
void nameWorkLog(const QString& text) { Log::line(QStringLiteral("EDIT1_NAMEWORK - ") + text); }

// The first `limit` user-perceived characters and how many there are.
std::pair<QString, int> graphemes(const QString& text, int limit) {
  // Counts grapheme clusters, so a letter with a combining mark counts once. "IMG_0012" with a
  // limit of 3 gives "IMG" and 8; a text shorter than the limit comes back whole.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  qsizetype cut = text.size();
  // The loop runs on past the limit because the full count is needed too; toNextBoundary() returns
  // -1 at the end of the text.
  while (finder.toNextBoundary() > 0) {
    ++count;
    if (count == limit) cut = finder.position();
  }
  return {text.left(cut), count};
}

// A file without a label counts as not PEOPLE; longer labels that begin with MARK_PEOPLE count as
// PEOPLE.
bool isPeople(const std::optional<QString>& mark) { return mark && mark->startsWith(QStringLiteral("MARK_PEOPLE")); }
QString className(const std::optional<QString>& mark) {
  return isPeople(mark) ? QStringLiteral("PEOPLE") : QStringLiteral("非PEOPLE");
}
}  // namespace

namespace {
const QRegularExpression& groupTagPattern() {
  // Anchored at the start of the name: "_G03_a.jpg" carries a tag, "a_G03_.jpg" does not.
  static const QRegularExpression tag(QStringLiteral("^_G\\d+_"));
  return tag;
}
}  // namespace

bool EDIT1_NAMEWORK::hasGroupTag(const QString& name) { return groupTagPattern().match(name).hasMatch(); }

QString EDIT1_NAMEWORK::withoutGroupTag(const QString& name) { return QString(name).remove(groupTagPattern()); }

// "IMG_0012.JPG" becomes name "IMG_0012", extension "jpg", prefix "IMG" and length 8. The
// extension is lowercased so that JPG and jpg compare equal; the prefix keeps its case.
EDIT1_NAMEWORK::FileInfo EDIT1_NAMEWORK::makeFileInfo(const QString& fileName, const std::optional<QString>& markTag) {
  FileInfo info;
  info.fileName = fileName;
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  // A leading dot or a trailing one does not start an extension.
  const bool hasExtension = dot > 0 && dot < fileName.size() - 1;
  info.nameWithoutExt = hasExtension ? fileName.left(dot) : fileName;
  info.fileExtension = hasExtension ? fileName.mid(dot + 1).toLower() : QString();
  const auto [prefix, length] = graphemes(info.nameWithoutExt, 3);
  info.prefix = prefix;
  info.nameLength = length;
  info.markTag = markTag;
  return info;
}

// Compares code points after composing them, so the order does not depend on the locale or on
// whether an accent is stored composed or decomposed. Capitals come before small letters: "IMG"
// sorts before "abc".
bool EDIT1_NAMEWORK::fileNameLess(const QString& a, const QString& b) {
  const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
  const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

// Pads to the width of the total so that the numbers also sort as text: 3 of 12 gives "03", 3 of
// 120 gives "003", 3 of 9 stays "3".
QString EDIT1_NAMEWORK::formatGroupNumber(int number, int total) {
  const int digits = int(QString::number(total).size());
  return digits < 2 ? QString::number(number) : QStringLiteral("%1").arg(number, digits, 10, QLatin1Char('0'));
}

// Expects the order of fileNameLess. A file is compared with the open group alone, and a closed
// group is not reopened: IMG_1.jpg, IMG_1.png, IMG_2.jpg make three groups, because the png ends
// the first one.
std::vector<EDIT1_NAMEWORK::GroupResult> EDIT1_NAMEWORK::buildGroups(const std::vector<FileInfo>& sorted) {
  std::vector<GroupResult> groups;
  if (sorted.empty()) return groups;
  std::vector<FileInfo> current{sorted.front()};
  const auto close = [&] {
    // Numbers start at 1. The prefix stays empty for now, because its width depends on the number
    // of groups, known only after the last one is closed.
    groups.push_back({int(groups.size()) + 1, std::move(current), QString()});
    current.clear();
  };
  for (size_t i = 1; i < sorted.size(); ++i) {
    const FileInfo& file = sorted[i];
    // Always the group's first file, so names cannot drift step by step.
    const FileInfo& reference = current.front();
    const bool prefixMatch = file.prefix == reference.prefix;
    // A first file of length 8 takes in names of 6 to 10 characters.
    const bool lengthMatch = std::abs(file.nameLength - reference.nameLength) <= 2;
    const bool extensionMatch = file.fileExtension == reference.fileExtension;
    if (prefixMatch && lengthMatch && extensionMatch) {
      nameWorkLog(QStringLiteral("主逻辑匹配，检查 MARK 类型: 当前组类型=%1(%2), 新文件类型=%3(%4)")
                  .arg(reference.markTag.value_or(QStringLiteral("nil")), className(reference.markTag),
                       file.markTag.value_or(QStringLiteral("nil")), className(file.markTag)));
      // Only PEOPLE against the rest matters: files with different other labels, or with none, can
      // share a group.
      if (isPeople(file.markTag) == isPeople(reference.markTag)) {
        nameWorkLog(QStringLiteral("MARK 类型匹配，继续当前组"));
        current.push_back(file);
        continue;
      }
      nameWorkLog(QStringLiteral("MARK 类型不匹配，开始新组: 当前组类型(%1) -> 新文件类型(%2)")
                  .arg(className(reference.markTag), className(file.markTag)));
    } else {
      nameWorkLog(QStringLiteral("主逻辑不匹配，开始新组: 前缀匹配=%1, 长度匹配=%2, 扩展名匹配=%3")
                  .arg(Log::boolText(prefixMatch), Log::boolText(lengthMatch), Log::boolText(extensionMatch)));
    }
    // `reference` points into `current`, which is emptied here, so it must not be read after this
    // call.
    close();
    current.push_back(file);
  }
  close();
  for (auto& group : groups) group.groupPrefix = formatGroupNumber(group.groupIndex, int(groups.size()));
  return groups;
}

QMap<QString, QString> EDIT1_NAMEWORK::loadMarkLabels(const QString& folderPath, const QStringList& fileNames) {
  const auto index = VisionIndexService::shared().findLatest(folderPath, fileNames);
  if (!index) {
    nameWorkLog(QStringLiteral("未找到 Vision 索引数据"));
    nameWorkLog(QStringLiteral("索引文件路径应该是: %1/../_index/vision_index_*.json").arg(folderPath));
    nameWorkLog(QStringLiteral("将仅基于文件名前缀、长度和扩展名进行分组，无法使用 MARK 类型辅助分组"));
    return {};
  }
  QMap<QString, QString> labels;
  for (const QString& name : fileNames) {
    const auto it = index->results.constFind(name);
    // Files that the index lacks or left without a mark get no entry, so an empty map can also
    // mean an index without usable marks.
    if (it != index->results.cend() && !it->classificationMark.isEmpty()) labels.insert(name, it->classificationMark);
  }
  nameWorkLog(QStringLiteral("从 Vision 索引加载到 %1 个 MARK 标签（共 %2 个文件）").arg(labels.size()).arg(fileNames.size()));
  return labels;
}

EDIT1_NAMEWORK::GroupOutcome EDIT1_NAMEWORK::groupFiles(const QString& folderPath,
                                                        const std::optional<QByteArray>& bookmark,
                                                        const Background::Progress& progress,
                                                        const StageReached& stage) {
  const auto report = [&](Stage step, int done, int total) {
    if (stage) stage(step);
    if (progress) progress(done, total);
  };
  nameWorkLog(QStringLiteral("开始文件名分组任务"));
  Log::line(QStringLiteral("  - 目标目录: ") + folderPath);
  // Names that are not valid UTF-8 take no part in the groups: no rename
  // by their text reaches them, so each is reported as failed.
  QStringList undecodable;
  const QStringList listed = withFolderAccess(folderPath, bookmark, &undecodable);
  const int listedCount = int(listed.size() + undecodable.size());
  if (listedCount == 0) return {{}, 0, QStringLiteral("目录中没有找到文件")};
  nameWorkLog(QStringLiteral("加载到 %1 个文件").arg(listedCount));
  report(Stage::listed, 0, listedCount);

  QStringList names;
  for (const QString& name : listed)
    if (!hasGroupTag(name)) names << name;
  QStringList unreachable;
  for (const QString& name : std::as_const(undecodable))
    if (!hasGroupTag(name)) unreachable << name;
  // When only undecodable names are left the run goes on with no groups, so that the rename step
  // can still report them as failed.
  if (names.isEmpty() && unreachable.isEmpty())
    return {{}, 0, QStringLiteral("所有文件已经处理过，或没有可处理的文件")};
  nameWorkLog(QStringLiteral("过滤后剩余 %1 个未处理文件（已跳过 %2 个已处理文件）")
                  .arg(names.size() + unreachable.size())
                  .arg(listedCount - names.size() - unreachable.size()));
  report(Stage::filtered, 0, int(names.size()));

  const QMap<QString, QString> labels = loadMarkLabels(folderPath, names);
  nameWorkLog(QStringLiteral("加载到 %1 个文件的 MARK 标签").arg(labels.size()));
  report(Stage::labelled, 0, int(names.size()));
  // Not an error: without labels each file counts as not PEOPLE, so the label test in buildGroups
  // passes and the names alone decide.
  if (labels.isEmpty()) {
    nameWorkLog(QStringLiteral("警告: 未找到 Vision 索引数据，无法基于 MARK 类型进行分组"));
    nameWorkLog(QStringLiteral("建议: 请先为当前文件夹生成 Vision 索引，然后再进行文件名分组"));
  }

  std::vector<FileInfo> files;
  for (const QString& name : names) {
    std::optional<QString> mark;
    if (const auto it = labels.constFind(name); it != labels.cend()) {
      mark = *it;
      nameWorkLog(QStringLiteral("文件 %1 的 MARK 标签: %2").arg(name, *it));
    }
    files.push_back(makeFileInfo(name, mark));
  }
  std::sort(files.begin(), files.end(), [](const FileInfo& a, const FileInfo& b) { return fileNameLess(a.fileName, b.fileName); });

  GroupOutcome outcome;
  outcome.groups = buildGroups(files);
  nameWorkLog(QStringLiteral("分组完成，共 %1 组").arg(outcome.groups.size()));
  for (const auto& group : outcome.groups)
    Log::line(QStringLiteral("  - 组 %1: %2 个文件，前缀: %3").arg(group.groupIndex).arg(group.files.size()).arg(group.groupPrefix));
  report(Stage::grouped, int(files.size()), int(files.size()));

  // Sent without a progress figure, because the rename step is handed the progress callback
  // itself.
  if (stage) stage(Stage::renaming);
  const RenameOutcome renamed = renameGroupedFiles(outcome.groups, folderPath, bookmark, progress, unreachable);
  if (!renamed.errorMessage) nameWorkLog(QStringLiteral("文件名分组任务完成，重命名 %1 个文件").arg(renamed.renamed));
  outcome.renamed = renamed.renamed;
  outcome.errorMessage = renamed.errorMessage;
  return outcome;
}

void EDIT1_NAMEWORK::groupFilesAsync(const QString& folderPath, const std::optional<QByteArray>& bookmark,
                                     Background::Progress progress, StageReached stage,
                                     std::function<void(const GroupOutcome&)> completion, const QObject* context) {
  // One delivery for both: a step reaches the screen before its progress.
  const Background::Delivery onMain(context);
  Background::Progress forwardProgress;
  // The forwarders stay empty when the caller passed no callback, so the checks in groupFiles
  // still skip them.
  if (progress) forwardProgress = [progress, onMain](int done, int total) { onMain([=] { progress(done, total); }); };
  StageReached forwardStage;
  if (stage) forwardStage = [stage, onMain](Stage step) { onMain([=] { stage(step); }); };
  Background::run(
      renameLane(), context,
      [folderPath, bookmark, forwardProgress, forwardStage] {
        return groupFiles(folderPath, bookmark, forwardProgress, forwardStage);
      },
      std::move(completion));
}
