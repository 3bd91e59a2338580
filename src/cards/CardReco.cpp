/*
 * Turns the path of a mounted card into a detected layout, a set of counts and finally the record
 * kept for the card. A caller passes the path to detectCameraType, hands the Detection to
 * recognize, and gives both results to makeCardStats. recognize picks the extensions to count from
 * the detected type, lets walkDcim do the counting and then takes the model from the EXIF data of
 * one sample picture. Nothing is kept between calls, so a later call reads the card afresh.
 */
#include "cards/CardReco.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

#include "cards/CardFileKinds.h"
#include "platform/Blocking.h"
#include "platform/FolderListing.h"
#include "platform/ImageSource.h"
#include "platform/Log.h"

namespace CardReco {
namespace {

// A base that already ends in a slash gets no second one: "/media/card" and "/media/card/" both
// give "/media/card/DCIM".
QString join(const QString& base, const QString& rel) {
  return base.endsWith(QLatin1Char('/')) ? base + rel : base + QLatin1Char('/') + rel;
}
// Empty sections are skipped so that a trailing slash does not give an empty name: "/media/EOS/"
// gives "EOS".
QString volumeName(const QString& mountPath) {
  return mountPath.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
}
// QFileInfo looks through symbolic links, so a link to a folder passes here, while entryKind
// reports the link itself as other.
bool isDir(const QString& path) {
  Blocking::assertAllowed("CardReco: a folder looked at");
  return QFileInfo(path).isDir();
}
bool exists(const QString& path) { return QFileInfo::exists(path); }

// What an entry is itself, links not followed: the import takes regular
// files and walks real folders only.
enum class Entry { missing, folder, file, other };
Entry entryKind(const QString& path) {
  Blocking::assertAllowed("CardReco: an entry looked at");
  struct stat st {};
  // Any failure counts as missing, a refused permission included, so callers treat an entry they
  // cannot examine as one that is not there.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return Entry::missing;
  if (S_ISDIR(st.st_mode)) return Entry::folder;
  if (S_ISREG(st.st_mode)) return Entry::file;
  return Entry::other;
}

// One level, hidden entries included, in the file system's order.
std::optional<QStringList> listing(const QString& folder) {
  const FolderListing::Listing listed = FolderListing::list(folder, FolderListing::everything());
  if (!listed.ok()) return std::nullopt;
  return listed.names();
}

// Only the first three characters are tested: "100CANON" and "100" pass, "CANONMSC" does not. A
// file such as "100.JPG" passes too, so callers also check that the entry is a folder.
bool isNumberedFolderName(const QString& name) {
  static const QRegularExpression numbered(QStringLiteral("^[0-9]{3}"));
  return numbered.match(name).hasMatch();
}

// Takes what follows the last dot, so "IMG_1.cr3" gives "CR3". A name without a dot, or ending in
// one, gives an empty string.
QString upperSuffix(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot + 1).toUpper();
}
bool isJpgName(const QString& name) {
  const QString s = upperSuffix(name);
  return s == QLatin1String("JPG") || s == QLatin1String("JPEG");
}

// total counts each regular file looked at, of whatever kind, so it can exceed jpg + raw + video.
// folders counts the numbered folders only. The two maps are filled only when Classes::importKinds
// is set.
struct WalkCounts {
  qint64 folders = 0, total = 0, jpg = 0, raw = 0, video = 0;
  QMap<QString, qint64> rawKinds, videoKinds;  // upper-cased extension -> count
};

// What counts as RAW and as video on a card: one extension each for the
// known Canon layouts; for any other camera, every kind the import takes.
struct Classes {
  QString raw;
  QString video;
  // When set, raw and video above are not consulted and CardFileKinds decides instead.
  bool importKinds = false;
};

// DCIM and its numbered folders, one level each.
std::optional<WalkCounts> walkDcim(const QString& mountPath, const QString& label, const Classes& classes) {
  Blocking::assertAllowed("CardReco: a card walked");
  const QString dcim = join(mountPath, QStringLiteral("DCIM"));
  // Both early returns give no result instead of zeros, so that a DCIM folder that cannot be read
  // is not mistaken for an empty card.
  if (!isDir(dcim)) {
    Log::line(QStringLiteral("⚠️ %1 统计: DCIM 目录不存在 - ").arg(label) + dcim);
    return std::nullopt;
  }
  const auto top = listing(dcim);
  if (!top) {
    Log::line(QStringLiteral("⚠️ %1 统计: 无法读取 DCIM 目录内容 - ").arg(label) + dcim);
    return std::nullopt;
  }
  WalkCounts c;
  // Puts a file in at most one class, JPEG first. With CR3 and MP4 as classes, the files A.JPG,
  // A.CR3, B.MP4 and notes.txt give total 4 and jpg, raw and video 1 each.
  auto classify = [&](const QString& name) {
    ++c.total;
    const QString s = upperSuffix(name);
    if (s == QLatin1String("JPG") || s == QLatin1String("JPEG")) {
      ++c.jpg;
    } else if (classes.importKinds) {
      const auto kind = CardFileKinds::kindOf(name);
      if (kind == CardFileKinds::Kind::raw) {
        ++c.raw;
        ++c.rawKinds[s];
      } else if (kind == CardFileKinds::Kind::video) {
        ++c.video;
        ++c.videoKinds[s];
      }
    } else if (!classes.raw.isEmpty() && s == classes.raw) {
      // The check for an empty class matters for layouts without RAW: a file with no extension has
      // an empty suffix, which would equal an empty class and be counted as RAW.
      ++c.raw;
    } else if (s == classes.video) {
      ++c.video;
    }
  };
  for (const QString& name : *top) {
    const QString path = join(dcim, name);
    const Entry kind = entryKind(path);
    if (kind == Entry::folder) {
      // Folders such as CANONMSC hold no counted files and do not add to folders either.
      if (!isNumberedFolderName(name)) continue;
      ++c.folders;
      const auto inner = listing(path);
      // A numbered folder that cannot be listed stays in the folder count but adds no files; the
      // walk goes on with the others.
      if (!inner) continue;
      for (const QString& child : *inner)
        if (entryKind(join(path, child)) == Entry::file) classify(child);
    } else if (kind == Entry::file) {
      // Files lying directly in DCIM count like those in the numbered folders.
      classify(name);
    }
  }
  return c;
}

// The name a count is shown under: the one kind found, or `mixed` for several.
std::optional<QString> kindName(const QMap<QString, qint64>& kinds, const QString& mixed) {
  // {NEF: 12} gives "NEF", {DNG: 3, NEF: 12} gives `mixed`, and no kind at all gives none.
  if (kinds.isEmpty()) return std::nullopt;
  return kinds.size() == 1 ? kinds.firstKey() : mixed;
}

// Finds the first JPEG by name in the lowest numbered folder that has one, and turns to files
// directly in DCIM only when no numbered folder has any.
std::optional<QString> sampleJpg(const QString& mountPath) {
  Blocking::assertAllowed("CardReco: a card sampled");
  const QString dcim = join(mountPath, QStringLiteral("DCIM"));
  if (!isDir(dcim)) return std::nullopt;
  auto top = listing(dcim);
  if (!top) return std::nullopt;
  // Listings come in the file system's order, so sorting is what makes the choice repeatable:
  // 100CANON is searched before 101CANON, whichever was written first.
  std::sort(top->begin(), top->end());
  for (const QString& name : *top) {
    const QString folder = join(dcim, name);
    if (!isNumberedFolderName(name) || entryKind(folder) != Entry::folder) continue;
    auto inner = listing(folder);
    if (!inner) continue;
    std::sort(inner->begin(), inner->end());
    for (const QString& child : *inner)
      if (isJpgName(child)) return join(folder, child);
  }
  for (const QString& name : *top)
    if (isJpgName(name)) return join(dcim, name);
  return std::nullopt;
}

}  // namespace

QString rawValue(CameraType type) {
  switch (type) {
    case CameraType::canonR:
      return QStringLiteral("Canon R 系列");
    case CameraType::canonIXUS:
      return QStringLiteral("Canon IXUS 系列");
    case CameraType::unknown:
      break;
  }
  return QStringLiteral("未知");
}

// Goes through rawValue for the comparison, so the two cannot drift apart. The text "未知" gives
// CameraType::unknown, while a text that matches no type gives none. A new type must be added to
// this list as well.
std::optional<CameraType> cameraTypeFromRaw(const QString& raw) {
  for (CameraType t : {CameraType::canonR, CameraType::canonIXUS, CameraType::unknown})
    if (rawValue(t) == raw) return t;
  return std::nullopt;
}

// All the marks must be there together; a DCIM folder with CANONMSC but without the M3100.CTG file
// or the MISC folder is not enough.
bool isCanonRCard(const QString& m) {
  Blocking::assertAllowed("CardReco::isCanonRCard");
  return exists(m) && exists(join(m, QStringLiteral("DCIM/CANONMSC/M3100.CTG"))) &&
         isDir(join(m, QStringLiteral("MISC"))) && isDir(join(m, QStringLiteral("DCIM"))) &&
         isDir(join(m, QStringLiteral("DCIM/CANONMSC")));
}

// The mark is the one folder 131CANON; a card with 100CANON alone does not match here and is left
// to isDcfCard.
bool isCanonIXUSCard(const QString& m) {
  Blocking::assertAllowed("CardReco::isCanonIXUSCard");
  return exists(m) && isDir(join(m, QStringLiteral("DCIM/131CANON"))) && isDir(join(m, QStringLiteral("DCIM")));
}

// A numbered name must belong to a real folder, so a DCIM holding only the file "100.JPG" is
// refused. So is a DCIM that is a link or cannot be listed.
bool isDcfCard(const QString& m) {
  const QString dcim = join(m, QStringLiteral("DCIM"));
  if (entryKind(dcim) != Entry::folder) return false;
  const auto names = listing(dcim);
  return names && std::any_of(names->begin(), names->end(), [&](const QString& name) {
           return isNumberedFolderName(name) && entryKind(join(dcim, name)) == Entry::folder;
         });
}

// The order matters, as the first match wins. A Canon R card that also has a folder 131CANON fits
// the IXUS test, and both Canon layouts may fit the general DCF test, which would lose the camera
// type.
std::optional<Detection> detectCameraType(const QString& mountPath) {
  if (isCanonRCard(mountPath))
    return Detection{CameraType::canonR, mountPath,
                     QStringLiteral("检测到 Canon R 系列格式化特征：/DCIM/CANONMSC/M3100.CTG 和 /MISC 目录存在")};
  if (isCanonIXUSCard(mountPath)) {
    QString info = QStringLiteral("检测到 Canon IXUS 系列格式化特征：/DCIM/131CANON 目录存在");
    // The volume name only adds to the text; the type is already settled by the folder.
    if (volumeName(mountPath).toUpper() == QLatin1String("CANON_DC")) info += QStringLiteral("，磁盘名称匹配 CANON_DC");
    return Detection{CameraType::canonIXUS, mountPath, info};
  }
  // Any other camera: the card can be imported, the camera stays unknown.
  if (isDcfCard(mountPath))
    return Detection{CameraType::unknown, mountPath, QStringLiteral("检测到 DCIM 目录及编号文件夹，相机型号未知")};
  return std::nullopt;
}

std::optional<CanonRCounts> canonRStats(const QString& mountPath) {
  // Only CR3 counts as RAW and only MP4 as video here; a file of another kind shows up in the
  // total alone.
  const auto c = walkDcim(mountPath, QStringLiteral("CanonR"), {QStringLiteral("CR3"), QStringLiteral("MP4")});
  if (!c) return std::nullopt;
  Log::line(QStringLiteral("📊 CanonR 存储卡统计: %1 - 文件夹: %2, 文件总数: %3, JPG: %4, CR3: %5, MP4: %6")
                .arg(volumeName(mountPath))
                .arg(c->folders)
                .arg(c->total)
                .arg(c->jpg)
                .arg(c->raw)
                .arg(c->video));
  return CanonRCounts{c->jpg, c->raw, c->video};
}

std::optional<CanonIXUSCounts> canonIXUSStats(const QString& mountPath) {
  // With an empty RAW class no file is counted as RAW, which is why the result has no field for
  // it.
  const auto c = walkDcim(mountPath, QStringLiteral("CanonIXUS"), {QString(), QStringLiteral("AVI")});
  if (!c) return std::nullopt;
  Log::line(QStringLiteral("📊 CanonIXUS 存储卡统计: %1 - 文件夹: %2, 文件总数: %3, JPG: %4, AVI: %5")
                .arg(volumeName(mountPath))
                .arg(c->folders)
                .arg(c->total)
                .arg(c->jpg)
                .arg(c->video));
  return CanonIXUSCounts{c->jpg, c->video};
}

// One search serves both layouts, since nothing in it depends on the camera.
std::optional<QString> canonRSampleJPG(const QString& mountPath) { return sampleJpg(mountPath); }
std::optional<QString> canonIXUSSampleJPG(const QString& mountPath) { return sampleJpg(mountPath); }

// Gives make and model in that order, and only when both are filled in: a picture with a model but
// no make gives none.
std::optional<std::pair<QString, QString>> readCameraMakeModel(const QString& path) {
  ImageSource source(path);
  if (!source.isValid()) {
    Log::line(QStringLiteral("⚠️ EXIF 读取失败: 无法创建图像源 - ") + path);
    return std::nullopt;
  }
  const ImageSource::Properties& p = source.properties();
  if (p.make.isEmpty() || p.model.isEmpty()) {
    Log::line(QStringLiteral("⚠️ EXIF 中未找到完整的品牌/机型信息 - ") + path);
    return std::nullopt;
  }
  return std::make_pair(p.make, p.model);
}

// Fails only when the card cannot be walked. A missing sample picture or missing EXIF data just
// leaves cameraModel empty, and the counts are still returned.
std::optional<Recognition> recognize(const Detection& detection) {
  const QString name = volumeName(detection.mountPath);
  Log::line(QStringLiteral("📷 存储卡识别成功: ") + name + QStringLiteral(" -> ") + rawValue(detection.cameraType));
  Log::line(QStringLiteral("   挂载路径: ") + detection.mountPath);
  Log::line(QStringLiteral("   匹配信息: ") + detection.matchInfo);
  Recognition r;
  if (detection.cameraType == CameraType::canonR) {
    const auto c = canonRStats(detection.mountPath);
    if (!c) return std::nullopt;
    // These braces fill Recognition by position (JPG, RAW and video counts, model, RAW format,
    // video format), so reordering its fields would mix up the values without an error where types
    // agree.
    r = {c->jpg, c->cr3, c->mp4, std::nullopt, std::nullopt, std::nullopt};
  } else if (detection.cameraType == CameraType::canonIXUS) {
    const auto c = canonIXUSStats(detection.mountPath);
    if (!c) return std::nullopt;
    r = {c->jpg, 0, c->avi, std::nullopt, std::nullopt, std::nullopt};
  } else {
    const auto c = walkDcim(detection.mountPath, QStringLiteral("DCIM"), {QString(), QString(), true});
    if (!c) return std::nullopt;
    Log::line(QStringLiteral("📊 DCIM 存储卡统计: %1 - 文件夹: %2, 文件总数: %3, JPG: %4, RAW: %5, 视频: %6")
                  .arg(name)
                  .arg(c->folders)
                  .arg(c->total)
                  .arg(c->jpg)
                  .arg(c->raw)
                  .arg(c->video));
    // The formats are set for this branch only; makeCardStats supplies fixed ones for the Canon
    // types.
    r = {c->jpg, c->raw, c->video, std::nullopt, kindName(c->rawKinds, QStringLiteral("RAW")),
         kindName(c->videoKinds, QStringLiteral("视频"))};
  }
  const auto sample = sampleJpg(detection.mountPath);
  if (!sample) return r;
  if (const auto makeModel = readCameraMakeModel(*sample)) {
    Log::line(QStringLiteral("📷 EXIF 拍摄设备: ") + name + QStringLiteral(" - 机型: ") + makeModel->second);
    r.cameraModel = makeModel->second;
  }
  return r;
}

// Needs the Detection that the Recognition was made from, since the type decides which of its
// fields are used. The Canon formats are set even when the count is 0.
std::optional<DigitalCardStats> makeCardStats(const Detection& detection, const Recognition& recognition) {
  DigitalCardStats s;
  if (detection.cameraType == CameraType::canonR) {
    s.cameraType = QStringLiteral("Canon R");
    s.rawFormat = QStringLiteral("CR3");
    s.rawCount = recognition.rawCount;
    s.videoFormat = QStringLiteral("MP4");
  } else if (detection.cameraType == CameraType::canonIXUS) {
    s.cameraType = QStringLiteral("Canon IXUS");
    // rawFormat stays absent and rawCount 0, as this layout counts no RAW files.
    s.videoFormat = QStringLiteral("AVI");
  } else {
    s.cameraType = QStringLiteral("未知相机");
    s.rawFormat = recognition.rawFormat;
    s.rawCount = recognition.rawCount;
    s.videoFormat = recognition.videoFormat;
  }
  s.jpgCount = recognition.jpgCount;
  s.videoCount = recognition.videoCount;
  s.cameraMakeModel = recognition.cameraModel;
  return s;
}

}  // namespace CardReco
