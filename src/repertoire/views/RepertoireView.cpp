#include "repertoire/views/RepertoireView.h"

#include "platform/NotificationCenter.h"

RepertoireView::RepertoireView(QWidget* parent) : PlaceholderPage(QStringLiteral("REPERTOIRE"), QString(), parent) {
  NotificationCenter::defaultCenter().addObserver(
      QStringLiteral("QEL_OpenRepertoireItem"), this, [this](const Notification& n) {
        m_selectedPath = n.userInfo.value(QStringLiteral("filePath")).toString();
        m_selectedName = n.userInfo.value(QStringLiteral("fileName")).toString();
      });
}

RepertoireView::~RepertoireView() { NotificationCenter::defaultCenter().removeObservers(this); }

void postOpenRepertoireItem(const QString& filePath, const QString& fileName) {
  NotificationCenter::defaultCenter().post(QStringLiteral("QEL_OpenRepertoireItem"), QVariant(),
                                           {{QStringLiteral("filePath"), filePath}, {QStringLiteral("fileName"), fileName}});
}
