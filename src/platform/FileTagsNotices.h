#pragma once
#include <QString>

// What the file tags tell the screens through NotificationCenter; the tags
// themselves are read and written through FileTags.h, which screens never see.
namespace FileTags {
// Posted (on the thread that found it, after the sidecar lock is released)
// when a folder's sidecar was damaged and set aside. userInfo: "folder",
// "aside" (the kept file) and "salvaged" (how many files' labels were read
// back from it and carried into the new sidecar).
const QString& sidecarDamagedNotification();
}  // namespace FileTags
