#include "browse/mode1/PreviewAreaView1.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "state/QELModeState.h"
#include "ui/ChromeWidgets.h"
#include "ui/SystemColors.h"

namespace {

// The header bar: window background and a hairline along its bottom.
class HeaderBar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), SystemColors::windowBackground());
    p.fillRect(QRect(0, height() - 1, width(), 1), SystemColors::separator());
  }
};

PreviewArea::Options mode1PaneOptions() {
  PreviewArea::Options o;
  o.image = PreviewAreaView1::imageStyle();
  o.colors = [] {
    return PreviewArea::Colors{SystemColors::controlBackground(), SystemColors::separator(),
                               SystemColors::secondaryLabel(), SystemColors::secondaryLabel()};
  };
  o.logPrefix = QStringLiteral("PreviewImageView - ");
  o.followsRotationOverrides = false;
  return o;
}

}  // namespace

PreviewImage::Style PreviewAreaView1::imageStyle() {
  // The picture is drawn by its full EXIF orientation, mirrored ones too, as
  // every other mode and the thumbnails draw it: one picture looks the same
  // in every mode.
  PreviewImage::Style s;
  s.tooLargeDetails = true;
  s.background = SystemColors::controlBackground();
  s.messageColor = SystemColors::secondaryLabel();
  s.spinnerColor = SystemColors::secondaryLabel();
  s.spinnerSize = 24;
  return s;
}

PreviewAreaView1::PreviewAreaView1(QELModeState& state, QWidget* parent) : PreviewArea(state, mode1PaneOptions(), parent) {
  auto* header = new HeaderBar(this);
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(16, 12, 16, 12);
  m_title = new QLabel(QStringLiteral("图像预览"), header);
  m_title->setFont(ChromeFonts::headline());
  headerLayout->addWidget(m_title);
  headerLayout->addStretch(1);
  m_counter = new QLabel(header);
  m_counter->setFont(ChromeFonts::caption());
  QPalette pal = m_counter->palette();
  pal.setColor(QPalette::WindowText, SystemColors::secondaryLabel());
  m_counter->setPalette(pal);
  headerLayout->addWidget(m_counter);
  setHeader(header);
  refreshHeader();
}

QString PreviewAreaView1::headerTitle() const { return m_title->text(); }
QString PreviewAreaView1::counterText() const { return m_counter->isHidden() ? QString() : m_counter->text(); }

void PreviewAreaView1::refreshHeader() {
  const std::optional<int> index = state().selectedImageIndex.get();
  const int count = int(state().imageFiles->size());
  // A remembered index may arrive before its folder's files: no "1 / 0".
  m_counter->setVisible(index && *index >= 0 && *index < count);
  if (index) m_counter->setText(QStringLiteral("%1 / %2").arg(qlonglong(*index) + 1).arg(qlonglong(count)));
}
