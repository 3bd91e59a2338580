#pragma once
#include <QStringList>

// What the shell starts once at launch, beside its window.
namespace AppStartup {

// The application's own folders that whole files are written into through
// AtomicWrite: the settings' (config) folder and the data folder (sign-in
// tokens, favourites database). Work folders are the business of the work
// that writes into them.
QStringList ownFolders();

// Removes, off the GUI thread, the temporaries that killed writes left in
// ownFolders() (FileAccess::removeStaleTemporaries: a dead writer's at once,
// a live one's only when nobody has written to it for ten minutes).
void removeStaleTemporariesInBackground();

}  // namespace AppStartup
