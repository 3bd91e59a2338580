#pragma once
// Calls the roll tests share: the signed-in account's wallet on the local
// service and one sync of a folder run to its end.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <optional>
#include <vector>

#include "AccountFixture.h"
#include "TestSupport.h"
#include "roll/client/RollManagerService.h"
#include "roll/session/RollSyncState.h"

inline httplib::Headers bearer() {
  return {{"Authorization", "Bearer " + RollManagerService::currentAuthToken().value_or(QString()).toStdString()}};
}

// The account's roll tickets, or -1 when the wallet cannot be read.
inline qint64 rollTickets(const QString& account) {
  httplib::Client c("127.0.0.1", AccountFixture::server().port());
  const auto r = c.Get("/user/" + account.toStdString() + "/wallet", bearer());
  if (!r || r->status != 200) return -1;
  return QJsonDocument::fromJson(QByteArray::fromStdString(r->body))
      .object()
      .value("data")
      .toObject()
      .value("roll_tickets")
      .toInteger(-1);
}

// Redeems a voucher of `count` tickets; each code is new, in any order and repetition.
inline bool giveRollTickets(const QString& account, int count) {
  static int n = 0;
  const QString code = QStringLiteral("ROLL-%1-%2").arg(QRandomGenerator::global()->generate()).arg(++n);
  if (!AccountFixture::account().addVoucher(code, count, 0)) return false;
  httplib::Client c("127.0.0.1", AccountFixture::server().port());
  const auto r = c.Post("/user/" + account.toStdString() + "/wallet/voucher/" + code.toStdString(), bearer(), "{}",
                        "application/json");
  return r && r->status == 200;
}

// The run's outcome, or none when it did not start.
inline std::optional<RollSyncState::Outcome> syncFolder(RollSyncState& state, const QString& folder) {
  std::optional<RollSyncState::Outcome> outcome;
  QObject context;
  QObject::connect(&state, &RollSyncState::finished, &context, [&](RollSyncState::Outcome o) { outcome = o; });
  if (!state.start(folder)) return std::nullopt;
  EXPECT_TRUE(TestSupport::waitUntil([&] { return outcome.has_value(); }, 120000));
  return outcome;
}

// A roll's quota left and its pictures, as the service tells them (-1: not told).
struct RollFacts {
  qint64 quota = -1;
  int pictures = -1;
};
inline RollFacts rollFactsOf(const QString& rollId) {
  RollFacts facts;
  std::optional<RollResult<Roll>> detail;
  RollManagerService::shared().fetchRollDetail(rollId, [&](RollResult<Roll> r) { detail = r; });
  std::optional<RollResult<std::vector<RollPic>>> pics;
  RollManagerService::shared().fetchRollPics(rollId, 1000, 0, [&](RollResult<std::vector<RollPic>> r) { pics = r; });
  EXPECT_TRUE(TestSupport::waitUntil([&] { return detail && pics; }, 20000));
  if (detail && detail->ok()) facts.quota = detail->value().picQuota.value_or(-1);
  if (pics && pics->ok()) facts.pictures = int(pics->value().size());
  return facts;
}
