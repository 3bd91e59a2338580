#pragma once

class QWidget;

// Tells the user, in the window, that a folder's label file was damaged and
// set aside, and how many files' labels were read back from it. Once per
// folder for this run: the log keeps the details.
namespace TagFileNotice {

inline constexpr char kObjectName[] = "tagFileNotice";

// Shows the notices over `host`'s window for as long as `host` lives.
void install(QWidget* host);

}  // namespace TagFileNotice
