#pragma once
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

#include "report/AssistantReportData.h"

// Small real JPEGs whose headers claim a camera's pixel size and carry the
// EXIF values the report reads.
namespace ReportFixtures {

struct Exif {
  QSize claimedSize{6000, 4000};  // written into the frame header
  int orientation = 0;            // 0: none
  std::optional<double> focalLength;
  std::optional<int> focalLength35;  // 0 is written too
  QString make;
  QString model;
  QString dateTimeOriginal;  // "yyyy:MM:dd HH:mm:ss"
  QString dateTimeDigitized;
};

// False when the file cannot be made.
bool writeJpeg(const QString& path, const Exif& exif);

// The report of the files, built as the screens build it and waited for on
// the GUI thread.
AssistantReportData built(const std::optional<QString>& folderPath, const QStringList& fileNames);

}  // namespace ReportFixtures
