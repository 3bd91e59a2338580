#pragma once
#include <QColor>
#include <QString>

// The colour a tag is drawn in: the system colours for the colour tags
// (English or Chinese names, any case), a colour derived from the name for
// every other tag.
QColor tagColor(const QString& tagName);
