#pragma once
#include <QColor>
#include <QString>
#include <QWidget>

#include "account/api/UserProfileService.h"

// The pieces of the profile panel's two columns.

class ProfileRow : public QWidget {
  Q_OBJECT
 public:
  ProfileRow(const QString& label, const QString& value, QWidget* parent = nullptr);
};

class ProfileSection : public QWidget {
  Q_OBJECT
 public:
  explicit ProfileSection(const UserProfileInfo& profile, QWidget* parent = nullptr);
  // "yyyy-MM-dd HH:mm:ss" becomes the zh_CN medium date and short time;
  // any other text is returned unchanged.
  static QString formatDate(const QString& text);
};

class RollTicketCard : public QWidget {
  Q_OBJECT
 public:
  RollTicketCard(qint64 rollTickets, qint64 picsPerTicket, QWidget* parent = nullptr);
  // rollTickets × picsPerTicket, held at the integer range's end instead of overflowing.
  static qint64 pictures(qint64 rollTickets, qint64 picsPerTicket);
};

class WalletCard : public QWidget {
  Q_OBJECT
 public:
  WalletCard(const QString& title, const QString& value, const QString& icon, const QColor& color,
             QWidget* parent = nullptr);
};

class WalletSection : public QWidget {
  Q_OBJECT
 public:
  static constexpr qint64 picsPerTicket = 540;  // 500 + 40 pictures per ROLL ticket
  explicit WalletSection(const WalletInfo& wallet, QWidget* parent = nullptr);
};

class ErrorView : public QWidget {
  Q_OBJECT
 public:
  explicit ErrorView(const QString& message, QWidget* parent = nullptr);
};
