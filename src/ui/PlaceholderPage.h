/*
 * Builds its content once, in the constructor: equal stretches above and below keep the title, and
 * the optional message under it, vertically centred.
 */
#pragma once
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

// A plain page with a title, for tabs whose content comes later.
class PlaceholderPage : public QWidget {
  Q_OBJECT
 public:
  explicit PlaceholderPage(const QString& title, const QString& message = QString(), QWidget* parent = nullptr)
      : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("placeholderTitle"));
    heading->setAlignment(Qt::AlignCenter);
    // Plain text, so markup characters in a title show as typed.
    heading->setTextFormat(Qt::PlainText);
    QFont f = heading->font();
    // Scaled from the label's own font: a 10 point default gives a 16 point title.
    f.setPointSizeF(f.pointSizeF() * 1.6);
    f.setBold(true);
    heading->setFont(f);
    layout->addWidget(heading);
    if (!message.isEmpty()) {
      auto* text = new QLabel(message, this);
      text->setObjectName(QStringLiteral("placeholderMessage"));
      text->setAlignment(Qt::AlignCenter);
      text->setTextFormat(Qt::PlainText);
      layout->addWidget(text);
    }
    layout->addStretch();
  }
};
