#pragma once
#include <QString>

class QELModeState;

// Moving the browse state to another folder for the folder steps.
namespace CurrentDirectory {

// On the main queue: currentDirectory = path; outside deep mode its parent
// becomes baseDirectory and the parent's subfolders are listed in the
// background into directoryBaseList (only the newest listing is applied).
void set(QELModeState& state, const QString& path);

}  // namespace CurrentDirectory
