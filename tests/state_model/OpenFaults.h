#pragma once
// Faults of the app that acts of the model meet today and that are being
// mended elsewhere: until then the act that meets each is left out. Run them
// with QEL_STATE_MODEL_UNGATE=all, or a comma-separated list of names; a
// mended fault's line goes, and its act runs from then on.
#include <QString>
#include <QStringList>
#include <cstring>

namespace StateModel {

struct OpenFault {
  const char* name;
  const char* what;  // and the act left out for it
};

inline constexpr OpenFault kOpenFaults[] = {
    {"fav-remount",
     "favourites follow a card's file by its inode alone, which a remount hands to another picture (the favourites' "
     "look-up of moved files on a card after a remount)"},
    {"bookmark-inode",
     "a folder bookmark resolves to a new folder that took a deleted one's inode (another program's new folder "
     "under another name after it deleted one)"},
    {"copy-by-name",
     "a favourite's type change moves the copy of another picture of the same name (a favourite's type changed)"},
    {"fold-z-by-name",
     "a folder-card undo takes any folder of the same name for its own (another program emptying a folder we "
     "trashed from the Trash)"},
};

// True while `name` is an open fault whose act is left out.
inline bool gated(const char* name) {
  bool open = false;
  for (const OpenFault& fault : kOpenFaults) open = open || std::strcmp(fault.name, name) == 0;
  if (!open) return false;
  const QStringList ungated =
      qEnvironmentVariable("QEL_STATE_MODEL_UNGATE").split(QLatin1Char(','), Qt::SkipEmptyParts);
  return !ungated.contains(QStringLiteral("all")) && !ungated.contains(QString::fromLatin1(name));
}

}  // namespace StateModel
