#pragma once
// The look shared by the repertoire's small sheets (rename, re-association).
#include <QColor>
#include <QFont>
#include <QString>

class QPushButton;
class QWidget;

namespace SheetStyle {
QFont monospaced(int pixelSize);
QString rgba(const QColor& c, double alpha = 1.0);
// No default button: the sheets bind no key to their buttons.
QPushButton* borderedButton(const QString& text, QWidget* parent);
QPushButton* prominentButton(const QString& text, QWidget* parent);
}  // namespace SheetStyle
