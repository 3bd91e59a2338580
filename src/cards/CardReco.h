#pragma once
#include <QString>
#include <optional>
#include <utility>

#include "cards/DigitalCardStats.h"

// Recognises a camera card by the folder layout its camera writes when it
// formats the card (Canon R or Canon IXUS; any other camera's DCF layout,
// DCIM with numbered folders, as an unknown camera), counts its pictures
// and videos below DCIM and reads the camera model of one sample picture.
// Only regular files count: the import neither takes nor follows links.
// Reads only; callable from any thread.
namespace CardReco {

enum class CameraType { canonR, canonIXUS, unknown };
QString rawValue(CameraType type);  // "Canon R 系列", "Canon IXUS 系列", "未知"
std::optional<CameraType> cameraTypeFromRaw(const QString& raw);

struct Detection {
  CameraType cameraType = CameraType::unknown;
  QString mountPath;
  QString matchInfo;
};

struct Recognition {
  qint64 jpgCount = 0;
  qint64 rawCount = 0;
  qint64 videoCount = 0;
  std::optional<QString> cameraModel;
  // Of an unknown camera: the RAW and video kinds found ("NEF"; "RAW" when mixed).
  std::optional<QString> rawFormat;
  std::optional<QString> videoFormat;
};

struct CanonRCounts {
  qint64 jpg = 0, cr3 = 0, mp4 = 0;
};
struct CanonIXUSCounts {
  qint64 jpg = 0, avi = 0;
};

bool isCanonRCard(const QString& mountPath);
bool isCanonIXUSCard(const QString& mountPath);
// DCIM with at least one numbered folder (100ABCDE): any camera's card.
bool isDcfCard(const QString& mountPath);
std::optional<Detection> detectCameraType(const QString& mountPath);
std::optional<Recognition> recognize(const Detection& detection);
std::optional<CanonRCounts> canonRStats(const QString& mountPath);
std::optional<CanonIXUSCounts> canonIXUSStats(const QString& mountPath);
std::optional<QString> canonRSampleJPG(const QString& mountPath);
std::optional<QString> canonIXUSSampleJPG(const QString& mountPath);
std::optional<std::pair<QString, QString>> readCameraMakeModel(const QString& path);
std::optional<DigitalCardStats> makeCardStats(const Detection& detection, const Recognition& recognition);

}  // namespace CardReco
