/*
 * Keeps a dialog in step with a running import. Progress and status text are read from the service
 * whenever it reports a change, while file and byte counts are pushed in through setDetail(). Both
 * routes end in sync(), which works out the bar, labels and buttons anew from the current values,
 * so the reports may arrive in any order. Closing is left to the owner: the done button and
 * reject() only run the callbacks they were given.
 */
#include "cards/views/CardImportProgressView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/ChromeWidgets.h"
#include "cards/views/StorageStyle.h"
#include "cards/views/StorageTexts.h"

CardImportProgressView::CardImportProgressView(CardImportService& service, std::function<void()> onDone,
                                               std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent), m_service(service), m_onDone(std::move(onDone)), m_onCancel(std::move(onCancel)) {
  using namespace StorageStyle;
  setObjectName(QStringLiteral("cardImportProgress"));
  setWindowTitle(QStringLiteral("正在导入..."));
  QVBoxLayout* layout = sheetBody(this, 16);
  auto* title = label(QStringLiteral("正在导入..."), headline(), primaryText(), this);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  m_bar = new QProgressBar(this);
  // The bar counts thousandths of barFraction(), so 0.999 still stands one step short of full.
  m_bar->setRange(0, 1000);
  m_bar->setTextVisible(false);
  m_bar->setFixedWidth(360);
  layout->addWidget(m_bar);
  m_status = label(QString(), caption(), secondaryText(), this);
  m_status->setAlignment(Qt::AlignCenter);
  m_status->setWordWrap(true);
  layout->addWidget(m_status);
  m_counts = label(QString(), caption(), secondaryText(), this);
  m_counts->setObjectName(QStringLiteral("importCounts"));
  m_counts->setAlignment(Qt::AlignCenter);
  layout->addWidget(m_counts);
  m_file = new ElidedLabel(this);
  m_file->setObjectName(QStringLiteral("importCurrentFile"));
  m_file->setFont(caption());
  m_file->setColor(secondaryText());
  m_file->setFixedWidth(360);
  layout->addWidget(m_file);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  m_cancel = new QPushButton(QStringLiteral("取消导入"), this);
  // Return presses a focused auto-default button, which here would cancel the import.
  m_cancel->setAutoDefault(false);
  connect(m_cancel, &QPushButton::clicked, this, &CardImportProgressView::reject);
  buttons->addWidget(m_cancel);
  m_done = new QPushButton(QStringLiteral("完成"), this);
  m_done->setDefault(true);
  connect(m_done, &QPushButton::clicked, this, [this] {
    if (m_onDone) m_onDone();
  });
  buttons->addWidget(m_done);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  // With this as context the connection ends with the dialog, while the service lives on.
  connect(&m_service, &Observable::changed, this, [this](int field) {
    if (field == CardImportService::ImportProgressField || field == CardImportService::ImportStatusField) sync();
  });
  sync();
}

double CardImportProgressView::progress() const { return m_service.importProgress; }
QString CardImportProgressView::statusText() const { return m_status->text(); }
QString CardImportProgressView::countsText() const { return m_counts->text(); }
QString CardImportProgressView::currentFileText() const { return m_file->text(); }

double CardImportProgressView::barFraction() const {
  // A total of zero bytes falls through to the service's progress, which also avoids dividing by
  // zero. With 50 of 200 bytes done the share is 0.25, however many files that is.
  if (m_hasDetail && m_detail.bytesTotal > 0) {
    // The bar reaches its end only with the service's final report.
    const double bytes = double(m_detail.bytesDone) / double(m_detail.bytesTotal);
    return progress() >= 1.0 ? 1.0 : std::min(bytes, 0.999);
  }
  return std::clamp(progress(), 0.0, 1.0);
}

void CardImportProgressView::setDetail(const CardImportService::ImportDetail& detail) {
  m_detail = detail;
  m_hasDetail = true;
  sync();
}

void CardImportProgressView::setCancelling() {
  m_cancelling = true;
  sync();
}

void CardImportProgressView::sync() {
  const bool finished = progress() >= 1.0;
  m_bar->setValue(int(std::lround(barFraction() * 1000)));
  // An import that reaches 1.0 after a cancel request shows the service's own status again.
  m_status->setText(m_cancelling && !finished ? QStringLiteral("正在取消...") : m_service.importStatus.get());
  m_counts->setVisible(m_hasDetail);
  if (m_hasDetail)
    m_counts->setText(StorageTexts::importCountsText(m_detail.filesDone, m_detail.filesTotal, m_detail.bytesDone,
                                                     m_detail.bytesTotal));
  m_file->setText(m_hasDetail && !finished ? m_detail.currentFile : QString());
  m_file->setVisible(m_hasDetail && !finished && !m_detail.currentFile.isEmpty());
  m_done->setVisible(finished);
  m_cancel->setVisible(!finished);
  m_cancel->setEnabled(!m_cancelling);
}

void CardImportProgressView::reject() {
  // Once finished there is nothing to cancel, so Esc acts like the done button.
  if (progress() >= 1.0) {
    if (m_onDone) m_onDone();
    return;
  }
  // The owner sets m_cancelling through setCancelling(), so pressing Esc again sends no second
  // request.
  if (m_cancelling) return;
  if (m_onCancel) m_onCancel();
}
