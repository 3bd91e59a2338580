/*
 * Builds the About page in one pass and fills in the slow facts later. The constructor lays out
 * the icon, heading and facts card from facts() without machine data, so the rows stand at once
 * with placeholders. It then asks for the machine facts in the background, and the callback runs
 * facts() again and copies the new values into the labels kept in m_values. Both passes must give
 * the same rows in the same order, since labels and values are matched by index alone.
 */
#include "settings/views/AboutView.h"

#include <QApplication>
#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/ImageFormats.h"
#include "settings/views/SettingsCard.h"
#include "ui/ChromeWidgets.h"

namespace {

// __DATE__ pads a one-digit day with a second space, which simplified() removes: "Jan  5 2025" is
// parsed as "Jan 5 2025" and shown as 2025年1月5日. If parsing fails, the raw text is shown.
QString buildDate() {
  // __DATE__ is "Mmm dd yyyy" in the C locale.
  const QDate date = QLocale::c().toDate(QString::fromLatin1(__DATE__).simplified(), QStringLiteral("MMM d yyyy"));
  return date.isValid() ? QStringLiteral("%1年%2月%3日").arg(date.year()).arg(date.month()).arg(date.day())
                        : QString::fromLatin1(__DATE__);
}

}  // namespace

QString AboutView::formatsText() {
  // Six a line: the card keeps its width, and the value its lines.
  QString text;
  const QStringList& extensions = ImageFormats::browsableExtensions();
  for (qsizetype i = 0; i < extensions.size(); ++i) {
    // The separator goes before an entry, so none trails the last one. With i = 6 the seventh
    // entry starts the second line, after a comma that ends the first.
    if (i > 0) text += (i % 6 == 0) ? QStringLiteral(",\n") : QStringLiteral(", ");
    text += extensions[i].toUpper();
  }
  return text;
}

QList<QPair<QString, QString>> AboutView::facts(const std::optional<SystemFacts::Facts>& system) {
  const QString waiting = QStringLiteral("…");
  // Not read yet and read but empty are different states: the first shows the dots, the second 未知.
  const QString host = !system ? waiting : system->hostName.isEmpty() ? QStringLiteral("未知") : system->hostName;
  return {
      {QStringLiteral("构建日期"), buildDate()},
      {QStringLiteral("系统"), system ? system->system : waiting},
      {QStringLiteral("Qt 版本"), QString::fromLatin1(qVersion())},
      {QStringLiteral("主机名"), host},
      {QStringLiteral("支持格式"), formatsText()},
  };
}

AboutView::AboutView(QWidget* parent) : QWidget(parent) {
  auto* column = SettingsText::scrollingPage(this);
  QWidget* content = column->parentWidget();
  column->setContentsMargins(40, 20, 40, 20);
  column->setSpacing(24);

  const QIcon icon = QApplication::windowIcon();
  // Without an application icon the label is left out, so no blank gap stands above the heading.
  if (!icon.isNull()) {
    auto* image = new QLabel(content);
    image->setPixmap(icon.pixmap(96, 96));
    image->setContentsMargins(0, 8, 0, 0);
    column->addWidget(image, 0, Qt::AlignHCenter);
  }

  auto* heading = new QWidget(content);
  auto* headingColumn = new QVBoxLayout(heading);
  headingColumn->setContentsMargins(0, 0, 0, 0);
  headingColumn->setSpacing(6);
  headingColumn->addWidget(SettingsText::label(QStringLiteral("QEL"), ChromeFonts::system(20, QFont::Bold), heading), 0,
                           Qt::AlignHCenter);
  headingColumn->addWidget(
      SettingsText::label(QStringLiteral("版本 ") + QLatin1String(kVersion), ChromeFonts::caption(), heading, true), 0,
      Qt::AlignHCenter);
  column->addWidget(heading);

  auto* card = new SettingsCard(content);
  card->setMaximumWidth(560);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(16, 16, 16, 16);
  rows->setSpacing(15);
  for (const auto& [title, value] : facts(std::nullopt)) {
    auto* row = new QHBoxLayout();
    row->addWidget(SettingsText::label(title, ChromeFonts::subheadline(), card, true), 0, Qt::AlignTop);
    row->addSpacing(16);
    QLabel* v = SettingsText::label(value, ChromeFonts::subheadline(), card);
    v->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(v, 1);
    // Appended in row order, which the callback below counts on.
    m_values << v;
    rows->addLayout(row);
  }
  column->addWidget(card, 0, Qt::AlignHCenter);
  card->setMinimumWidth(420);
  column->addStretch(1);
  // The system's name is read from the disk and the host's asked of the bus:
  // the rows show them once the engine answers.
  SystemFacts::readInBackground(this, [this](const SystemFacts::Facts& system) {
    const auto rows = facts(system);
    for (qsizetype i = 0; i < rows.size() && i < m_values.size(); ++i) m_values[i]->setText(rows[i].second);
  });
}
