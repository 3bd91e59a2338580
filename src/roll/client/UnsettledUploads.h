#pragma once
#include <QJsonObject>
#include <QString>
#include <vector>

// The index images whose object may be in the store without its record: a
// note is written before each PUT and removed once the picture is registered
// (or once nothing can have been stored). A quit, a crash or a failed
// registration leaves the note, and the next sync of the roll settles it:
// the object the store holds is registered from the note, one it does not
// hold is forgotten. The notes lie in "<data>/QEL/roll-uploads/<roll id>/".
//
// Worker threads only (files).
namespace UnsettledUploads {

struct Note {
  QString picId;
  QJsonObject registration;  // the body of the picture's registration
};

// The roll's notes folder; empty for an id that cannot name a folder.
QString folderOf(const QString& rollId);

// Writes the note of `picId` (the registration's "pic_id"). False when it
// could not be written (logged).
bool note(const QString& rollId, const QJsonObject& registration);
void forget(const QString& rollId, const QString& picId);
// The roll's notes; one that cannot be read as a note is removed.
std::vector<Note> notes(const QString& rollId);

}  // namespace UnsettledUploads
