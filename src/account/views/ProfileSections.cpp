/*
 * Builds the widgets of the profile panel from data that is already loaded: account details as
 * rows in a card, ticket counts as wallet cards, and an error message with an icon. The
 * constructors turn the values into child labels and keep no link to the data, so showing new data
 * means building new widgets. ProfileSection is assembled from ProfileRow, and WalletSection from
 * RollTicketCard and WalletCard. Qt's parent-child ownership deletes a whole tree with its top
 * widget.
 */
#include "account/views/ProfileSections.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <limits>

#include "account/session/AccountDates.h"
#include "account/views/AccountStyle.h"

// The fixed name column lines the values up from row to row. Both labels sit at the top, so a name
// stays beside the first line of a wrapped value. The value can be selected with the mouse for
// copying.
ProfileRow::ProfileRow(const QString& labelText, const QString& value, QWidget* parent) : QWidget(parent) {
  using namespace AccountStyle;
  setObjectName(QStringLiteral("profileRow"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto* name = label(labelText + QLatin1Char(':'), QStringLiteral("subheadline"), this, true);
  name->setFixedWidth(100);
  name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* v = label(value, QStringLiteral("subheadline"), this);
  v->setObjectName(QStringLiteral("profileValue"));
  v->setWordWrap(true);
  v->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(name, 0, Qt::AlignTop);
  row->addWidget(v, 1, Qt::AlignTop);
}

// The text carries no time zone, so Qt reads it as local time. "2024-03-05 08:09:10" is parsed and
// reformatted, while "2024-03-05T08:09:10" or an empty string does not fit the pattern and comes
// back as it was.
QString ProfileSection::formatDate(const QString& text) {
  const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (!t.isValid()) return text;
  return AccountDates::display(t);
}

ProfileSection::ProfileSection(const UserProfileInfo& p, QWidget* parent) : QWidget(parent) {
  using namespace AccountStyle;
  setObjectName(QStringLiteral("profileSection"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* box = card(this, 8, QStringLiteral("profileCard"));
  outer->addWidget(box);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(16, 16, 16, 16);
  col->setSpacing(16);
  col->addWidget(new ProfileRow(QStringLiteral("用户ID"), p.id, box));
  col->addWidget(new ProfileRow(QStringLiteral("昵称"), p.nickname, box));
  col->addWidget(new ProfileRow(QStringLiteral("账号"), p.account, box));
  // Optional fields add a row only when they are set, so a missing one leaves no gap; one that is
  // set but empty still gets its row.
  if (p.boundPhone) col->addWidget(new ProfileRow(QStringLiteral("绑定手机"), *p.boundPhone, box));
  if (p.accountStatus) col->addWidget(new ProfileRow(QStringLiteral("账号状态"), *p.accountStatus, box));
  if (p.createdAt) col->addWidget(new ProfileRow(QStringLiteral("创建时间"), formatDate(*p.createdAt), box));
  if (p.lastLoggedInAt) col->addWidget(new ProfileRow(QStringLiteral("最后登录"), formatDate(*p.lastLoggedInAt), box));
  if (p.isNewUser) {
    auto* badge = label(QStringLiteral("新用户"), QStringLiteral("caption"), box);
    badge->setObjectName(QStringLiteral("newUserBadge"));
    badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 4px 8px;")
                             .arg(css(green), css(green, 0.1)));
    col->addWidget(badge, 0, Qt::AlignLeft);
  }
}

qint64 RollTicketCard::pictures(qint64 rollTickets, qint64 picsPerTicket) {
  qint64 out = 0;
  // On overflow the sign of the true product picks the end: equal signs give the maximum,
  // different signs the minimum. A zero factor cannot overflow and needs no case. 3 tickets at 540
  // give 1620; the largest qint64 at 540 stays the largest qint64.
  if (__builtin_mul_overflow(rollTickets, picsPerTicket, &out))
    return (rollTickets < 0) != (picsPerTicket < 0) ? std::numeric_limits<qint64>::min()
                                                    : std::numeric_limits<qint64>::max();
  return out;
}

RollTicketCard::RollTicketCard(qint64 rollTickets, qint64 perTicket, QWidget* parent) : QWidget(parent) {
  using namespace AccountStyle;
  setObjectName(QStringLiteral("rollTicketCard"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* box = card(this, 8, QStringLiteral("rollCard"));
  outer->addWidget(box);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(16);
  row->addWidget(symbol(QStringLiteral("photo.stack"), 28, blue, box));
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  texts->addWidget(label(QStringLiteral("ROLL Tickets"), QStringLiteral("subheadline"), box, true));
  auto* count = label(QString::number(rollTickets), QStringLiteral("title"), box, false, true);
  count->setObjectName(QStringLiteral("rollTicketCount"));
  texts->addWidget(count);
  row->addLayout(texts);
  row->addStretch();
  auto* right = new QVBoxLayout();
  right->setSpacing(4);
  // Capturing by reference holds because the lambda is called only inside this constructor. A
  // strong line is demi-bold in the normal text colour, the other kind uses the secondary colour.
  auto addLine = [&](const QString& name, const QString& value, bool strong, const QString& objectName) {
    auto* line = new QHBoxLayout();
    line->setSpacing(4);
    line->addStretch();
    line->addWidget(label(name, QStringLiteral("caption"), box, true), 0, Qt::AlignBaseline);
    auto* v = label(value, QStringLiteral("caption"), box, !strong);
    v->setObjectName(objectName);
    if (strong) {
      QFont f = v->font();
      f.setWeight(QFont::DemiBold);
      v->setFont(f);
    }
    line->addWidget(v, 0, Qt::AlignBaseline);
    right->addLayout(line);
  };
  addLine(QStringLiteral("选图张数:"), QStringLiteral("%1 P").arg(pictures(rollTickets, perTicket)), true,
          QStringLiteral("picturesLine"));
  // The sum is literal text and only the result comes from perTicket, so the wording fits 540 and
  // has to be edited together with WalletSection::picsPerTicket.
  addLine(QStringLiteral("每 Ticket:"), QStringLiteral("500+40 = %1 P").arg(perTicket), false,
          QStringLiteral("perTicketLine"));
  row->addLayout(right);
}

// The value arrives as finished text, so the caller does the number formatting and also picks the
// icon and its colour.
WalletCard::WalletCard(const QString& title, const QString& value, const QString& icon, const QColor& color,
                       QWidget* parent)
    : QWidget(parent) {
  using namespace AccountStyle;
  setObjectName(QStringLiteral("walletCard"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* box = card(this, 8, QStringLiteral("walletCardBox"));
  outer->addWidget(box);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(16, 16, 16, 16);
  row->addWidget(symbol(icon, 28, color, box));
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  texts->addWidget(label(title, QStringLiteral("subheadline"), box, true));
  auto* v = label(value, QStringLiteral("title"), box, false, true);
  v->setObjectName(QStringLiteral("walletCardValue"));
  texts->addWidget(v);
  row->addLayout(texts);
  row->addStretch();
}

WalletSection::WalletSection(const WalletInfo& wallet, QWidget* parent) : QWidget(parent) {
  using namespace AccountStyle;
  setObjectName(QStringLiteral("walletSection"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(20);
  col->addWidget(new RollTicketCard(wallet.rollTickets, picsPerTicket, this));
  col->addWidget(new WalletCard(QStringLiteral("Visitor Tickets"), QString::number(wallet.visitorTickets),
                                QStringLiteral("person.2"), green, this));
}

// Equal stretches above and below keep icon and text centred in the height. The message is a
// plain-text label, so markup in it shows literally, and long text wraps.
ErrorView::ErrorView(const QString& message, QWidget* parent) : QWidget(parent) {
  using namespace AccountStyle;
  setObjectName(QStringLiteral("errorView"));
  auto* col = new QVBoxLayout(this);
  col->setSpacing(8);
  col->addStretch();
  col->addWidget(symbol(QStringLiteral("exclamationmark.triangle"), 32, orange, this), 0, Qt::AlignHCenter);
  auto* text = label(message, QStringLiteral("subheadline"), this, true);
  text->setObjectName(QStringLiteral("errorMessage"));
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  col->addWidget(text);
  col->addStretch();
}
