#include "flow/FlowView.h"

#include "platform/UserDefaults.h"

QString FlowView::homeTitle() {
  const QString custom = UserDefaults::standard().string(QStringLiteral("QEL_CustomHomeTitle"));
  return custom.isEmpty() ? QStringLiteral("HOME") : custom;
}

FlowView::FlowView(QWidget* parent)
    : PlaceholderPage(homeTitle(),
                      UserDefaults::standard().string(QStringLiteral("QEL_HomeDirectoryPath")).isEmpty()
                          ? QStringLiteral("请在侧边栏设置 HOME 目录")
                          : UserDefaults::standard().string(QStringLiteral("QEL_HomeDirectoryPath")),
                      parent) {}
