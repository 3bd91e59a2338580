#pragma once
#include <QString>

// Why a run's files failed, for its screen: the first reason met and how
// many files share it (the whole list goes to the log).
struct FailureReason {
  QString first;
  int sharing = 0;

  void note(const QString& reason) {
    if (sharing == 0) first = reason;
    if (reason == first) ++sharing;
  }

  // "原因：R" when all `failed` files share it, else
  // "首个原因：R（K 个文件同此原因）".
  QString text(int failed) const {
    if (sharing >= failed) return QStringLiteral("原因：") + first;
    return QStringLiteral("首个原因：%1（%2 个文件同此原因）").arg(first).arg(sharing);
  }
};
