#include "account/session/AccountDates.h"

#include <QLocale>

QString AccountDates::display(const QDateTime& time) {
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  const QDateTime local = time.toLocalTime();
  // Qt has no medium date style; this is the Chinese one ("y年M月d日").
  return chinese.toString(local.date(), QStringLiteral("yyyy年M月d日")) + QLatin1Char(' ') +
         chinese.toString(local.time(), QLocale::ShortFormat);
}
