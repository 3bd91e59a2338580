/*
 * Shows one run of VisionIndexService as a bar, a count and a picture name, and closes when the
 * service reports the outcome. m_run and m_done together give three states: not started, running
 * and finished. start() begins the run, whose callbacks feed showProgress() and in the end
 * finish(). Cancelling just asks the run to stop, so the dialog stays open until finish() is
 * called.
 */
#include "analysis/vision/views/VisionIndexRunDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "analysis/vision/VisionIndexFolder.h"
#include "ui/ChromeWidgets.h"

VisionIndexRunDialog::VisionIndexRunDialog(const QString& folderPath, const QStringList& fileNames, QWidget* parent)
    : QDialog(parent), m_folderPath(folderPath), m_fileNames(fileNames) {
  setWindowTitle(QStringLiteral("生成 Vision 索引"));
  setMinimumWidth(420);
  auto* column = new QVBoxLayout(this);
  auto* title = new QLabel(QStringLiteral("正在分析“%1”").arg(VisionIndexFolder::lastPathComponent(folderPath)), this);
  title->setTextFormat(Qt::PlainText);
  title->setFont(ChromeFonts::headline());
  column->addWidget(title);
  m_bar = new QProgressBar(this);
  // At least 1, because QProgressBar shows a range of 0 to 0 as a busy animation; an empty list
  // gives 0 to 1.
  m_bar->setRange(0, std::max<int>(1, int(fileNames.size())));
  m_bar->setValue(0);
  m_bar->setTextVisible(false);
  column->addWidget(m_bar);
  m_count = new QLabel(this);
  m_count->setTextFormat(Qt::PlainText);
  column->addWidget(m_count);
  m_file = new ElidedLabel(this);
  column->addWidget(m_file);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  m_cancel = new QPushButton(QStringLiteral("取消"), this);
  connect(m_cancel, &QPushButton::clicked, this, &VisionIndexRunDialog::cancelRun);
  buttons->addWidget(m_cancel);
  column->addLayout(buttons);
  // Fills the labels before the run starts: five files read "已分析 0 / 5 张". It passes the check in
  // showProgress() because an equal count is let through.
  showProgress({0, int(fileNames.size()), QString()});
}

VisionIndexRunDialog::~VisionIndexRunDialog() {
  if (m_run && !m_done) m_run->cancel();
}

void VisionIndexRunDialog::start() {
  if (m_run) return;
  show();
  m_run = VisionIndexService::shared().generateIndex(
      m_fileNames, m_folderPath, [this](const VisionIndexService::Outcome& o) { finish(o); },
      [this](const VisionIndexService::Progress& p) { showProgress(p); }, this);
}

void VisionIndexRunDialog::cancelRun() {
  // Also reached through reject(), so it may be called before a run, after it, or repeatedly
  // during it.
  if (!m_run || m_done) return;
  m_run->cancel();
  m_cancel->setEnabled(false);
  m_cancel->setText(QStringLiteral("正在取消…"));
}

void VisionIndexRunDialog::reject() {
  if (m_run && !m_done) {
    cancelRun();  // closes once the pictures in work are done
    return;
  }
  QDialog::reject();
}

QString VisionIndexRunDialog::progressText() const { return m_count->text(); }
QString VisionIndexRunDialog::currentFileText() const { return m_file->text(); }

void VisionIndexRunDialog::showProgress(const VisionIndexService::Progress& progress) {
  // Progress may arrive out of order; never step back.
  if (progress.done < m_bar->value()) return;
  m_bar->setValue(progress.done);
  m_count->setText(QStringLiteral("已分析 %1 / %2 张").arg(progress.done).arg(progress.total));
  m_file->setText(progress.currentFile);
}

void VisionIndexRunDialog::finish(const VisionIndexService::Outcome& outcome) {
  // Set before the signal: a slot that closes the dialog then reaches QDialog::reject() instead of
  // asking for another cancel, and the destructor leaves the ended run alone.
  m_done = true;
  emit runFinished(outcome);
  if (!outcome.errorMessage.isEmpty()) {
    // Outlives this dialog, which closes now.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Vision 索引未生成"), outcome.errorMessage,
                                QMessageBox::Ok, parentWidget());
    box->setObjectName(QStringLiteral("visionIndexError"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Does not block, so the dialog goes on to close while the message is still up.
    box->open();
  }
  // An outcome that neither succeeded nor carries an error message closes the dialog as rejected,
  // without a message box.
  if (outcome.succeeded())
    accept();
  else
    QDialog::reject();
}
