#pragma once
#include <QString>
#include <optional>

#include "app/state/ModeRecords.h"

class QKeyEvent;

// The fourteen fixed keys of browse modes 1 to 3: arrows move the
// selection, "1" to "6" toggle the colour labels, "n"/"N" and "b"/"B" step
// to the next and previous folder. These modes do not use the configurable
// hotkey table.
namespace FixedKeys {

enum class Action { previousImage, nextImage, imageAbove, imageBelow, annotate, nextFolder, previousFolder };

struct Match {
  Action action;
  ImageAnnotation::Color color = ImageAnnotation::Color::red;  // for annotate
};

// The table entry of a key press; nothing for any other key. Presses held
// with Ctrl, Alt or Meta are left to the window's shortcuts.
std::optional<Match> match(const QKeyEvent* event);

// The short name of a colour in the log lines ("红" ... "紫").
QString shortName(ImageAnnotation::Color color);

}  // namespace FixedKeys
