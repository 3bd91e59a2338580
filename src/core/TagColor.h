#pragma once
#include <QColor>
#include <QString>

// The colour a tag is drawn in, the one source of the label colours: the
// fixed colours for the colour tags (English or Chinese names, any case, and
// "grey"), a colour derived from the name for every other tag (stable within
// one run). LabelColors, the grids' swatches, the flow and the pose export
// all take their colours from here.
QColor tagColor(const QString& tagName);

// Which colour label a tag names, as tagColor reads it: "red", "orange",
// "yellow", "green", "blue", "purple" or "gray"; empty for any other tag.
// Everything that sorts or counts files by label reads tags through this.
QString labelColourKey(const QString& tagName);
