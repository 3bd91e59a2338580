#include "browse/mode1/ToolbarView1.h"

#include "browse/common/ModeSwitcherView.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>

#include "services/window/WindowManagementService.h"
#include "app/state/QELModeState.h"
#include "browse/common/ToolbarComponents.h"
#include "platform/Dispatch.h"

namespace {
using F = QELModeState::Field;
}

ToolbarView1::ToolbarView1(QELModeState& state, Binding<bool> isFullScreen,
                           std::function<void(const QUrl&)> onFolderSelect, QWidget* parent)
    : QWidget(parent), m_state(state), m_isFullScreen(std::move(isFullScreen)), m_onFolderSelect(std::move(onFolderSelect)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(16);

  m_folderButton = ToolbarComponents::folderButton(this);
  connect(m_folderButton, &QAbstractButton::clicked, this, [this] {
    ToolbarComponents::chooseFolder(m_state, m_onFolderSelect, this);
  });
  layout->addWidget(m_folderButton);

  m_fullScreenButton = ToolbarComponents::fullScreenButton(this);
  connect(m_fullScreenButton, &QAbstractButton::clicked, this, [] { WindowManagementService::toggleFullScreen(); });
  layout->addWidget(m_fullScreenButton);

  QPointer<QELModeState> target(&state);
  m_menu = new ImagesPerRowMenu(
      Binding<int>([target] { return target ? target->imagesPerRow.get() : 12; },
                   [target](const int& v) {
                     if (target) target->imagesPerRow = v;
                   }),
      state.imagesPerRowOptions, ToolbarComponents::lightLabelColor(), this);
  layout->addWidget(m_menu);
  layout->addStretch(1);

  m_info = new FolderInfoView(ToolbarComponents::lightLabelColor(), this);
  layout->addWidget(m_info, 0);
  // The page's mode switcher sits over this end of the bar.
  layout->addSpacing(ModeSwitcherView::reservedTrailingWidth());

  connect(&state, &Observable::changed, this, [this](int field) {
    switch (F(field)) {
      case F::showingPermissionAlert:
        syncPermissionAlert();
        return;
      case F::isShowingFolderPicker:
        syncFolderImporter();
        return;
      case F::imagesPerRow:
      case F::originalFolderPath:
      case F::pathRefOfImage:
      case F::navigationPath:
      case F::baseDirectory:
      case F::imageFiles:
        break;
      default:
        return;
    }
    m_refreshLater.request();
  });
  refresh();
  refreshFullScreen();
  // The alert may already be asked for when the bar is made.
  QPointer<ToolbarView1> self(this);
  Dispatch::mainAsync([self] {
    if (self) self->syncPermissionAlert();
  });
}

void ToolbarView1::refresh() {
  ToolbarComponents::updateFolderButton(m_folderButton, m_state, ToolbarComponents::lightButtonColors());
  m_menu->refresh();
  m_info->refresh(m_state);
}

void ToolbarView1::refreshFullScreen() {
  ToolbarComponents::updateFullScreenButton(m_fullScreenButton, m_isFullScreen.get(),
                                            ToolbarComponents::lightButtonColors());
}

void ToolbarView1::syncPermissionAlert() {
  const bool wanted = m_state.showingPermissionAlert;
  if (!wanted) {
    if (m_alert) m_alert->close();
    return;
  }
  if (m_alert) return;
  // There is no system settings pane to open here: the alert explains and
  // closes.
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("需要文件访问权限"),
                              QStringLiteral("请在系统偏好设置中为QEL应用授予完全磁盘访问权限，以便访问您选择的图像文件夹。"),
                              QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("permissionAlert"));
  box->setTextFormat(Qt::PlainText);
  box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<QELModeState> target(&m_state);
  connect(box, &QMessageBox::finished, this, [target] {
    if (target && target->showingPermissionAlert) target->showingPermissionAlert = false;
  });
  m_alert = box;
  box->open();
}

void ToolbarView1::syncFolderImporter() {
  if (!m_state.isShowingFolderPicker) {
    if (m_importer) m_importer->close();
    return;
  }
  if (m_importer) return;
  auto* dialog = new QFileDialog(this);
  dialog->setObjectName(QStringLiteral("folderImporter"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  QPointer<QELModeState> target(&m_state);
  auto onFolderSelect = m_onFolderSelect;
  connect(dialog, &QFileDialog::finished, this, [dialog, target, onFolderSelect](int result) {
    if (target && target->isShowingFolderPicker) target->isShowingFolderPicker = false;
    // A cancelled importer reports nothing.
    if (result != QDialog::Accepted) return;
    ToolbarComponents::FolderImportResult imported;
    imported.urls = dialog->selectedUrls().mid(0, 1);
    ToolbarComponents::handleFolderImport(imported, onFolderSelect);
  });
  m_importer = dialog;
  dialog->open();
}

void ToolbarView1::paintEvent(QPaintEvent*) {
  const ToolbarChromeColors& chrome = ToolbarComponents::lightChromeColors();
  QPainter p(this);
  p.fillRect(rect(), chrome.background);
  p.fillRect(QRect(0, height() - 1, width(), 1), chrome.divider);
}
