#pragma once
#include <QString>

class QDialog;
class QWidget;

// Tells the user that a colour label was not written to a file. One
// non-modal warning per window: a newer failure replaces its text, so a key
// held over a read-only folder does not pile up boxes.
namespace LabelErrorAlert {

inline constexpr char kObjectName[] = "labelErrorAlert";

// `parent` null: the active window (or none).
void show(QWidget* parent, const QString& message);
// Tells that a label write waits for another copy of QEL writing the
// folder's labels; the box, for the caller to close once the write ends.
QDialog* showWaiting(QWidget* parent, const QString& message);

}  // namespace LabelErrorAlert
