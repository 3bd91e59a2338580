// The roll service's replies as a sync and the roll binding read them: the
// upload credentials, a page of the roll's pictures, a picture's
// registration and the creation of a roll. Byte 0 picks the reply's status;
// every reader gets the same body.
#include <QJsonDocument>
#include <QJsonObject>

#include "FuzzSupport.h"
#include "roll/client/RollBinding.h"
#include "roll/client/RollIds.h"
#include "roll/client/RollSynToCosAction.h"

namespace {
// Three successes and five failures. The seeds pick by index: byte 0 gives 200, byte 3 gives 400
// and byte 5 gives 404.
const int kRollSyncStatuses[] = {200, 201, 204, 400, 401, 404, 409, 500};
}  // namespace

QList<QByteArray> fuzz::seeds() {
  // A complete picture record. In the page seed it is followed by one whose date is no date and
  // whose size is null, so good and bad entries share a page.
  const QByteArray pic = R"({"pic_id":"PIC0123456789ABCDEF","file_name":"IMG_1.jpg","created_at":"2025-03-07 14:05:09",)"
                         R"("file_size":123456,"local_file_id":"shoot/JPG/IMG_1.jpg_1741356309"})";
  return {
      '\0' + QByteArray(R"({"success":true,"data":{"secret_id":"AKID","secret_key":"k","token":"t",)"
                        R"("expires_at":1741356309}})"),
      '\0' + QByteArray(R"({"success":true,"data":{"pics":[)") + pic +
          R"(,{"pic_id":"p2","file_name":"b.jpg","created_at":"x","file_size":null}],"total":2}})",
      '\0' + QByteArray(R"({"success":true,"data":{"pic_id":"PIC0123456789ABCDEF","remaining_quota":39}})"),
      '\0' + QByteArray(R"({"success":true,"data":{"roll_id":"R_20250307_abc","title":"ROLL-1741356309.5"}})"),
      '\3' + QByteArray(R"({"success":false,"error":"Insufficient pic quota","current_quota":0,"quota_total":40})"),
      '\3' + QByteArray(R"({"success":false,"error":"Insufficient ROLL_TICKETS"})"),
      '\5' + QByteArray(R"({"success":false,"error":"Roll not found"})"),
      '\0' + QByteArray(R"({"success":false,"error":"STS 服务不可用"})"),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  if (size < 1) return 0;
  RollSynToCosAction::Reply reply;
  // Each input counts as a reply that arrived, so only its status and body vary.
  reply.transportOk = true;
  // The remainder keeps the index inside the table for any byte: with 8 entries, byte 11 gives
  // index 3, status 400.
  reply.status = kRollSyncStatuses[data[0] % std::size(kRollSyncStatuses)];
  reply.body = QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  const bool success = reply.status >= 200 && reply.status <= 299;

  const auto sts = RollSynToCosAction::readSTSTokenReply(reply);
  // Reads as "if accepted, then a 2xx status". A refusal is allowed under any status, since a 200
  // may carry "success":false.
  fuzz::check(!sts.ok() || success, "credentials taken from a failed reply");

  const auto page = RollSynToCosAction::readPicPageReply(reply);
  if (page.ok()) {
    // 404 is the one failure that may still yield a page, and the next check requires that page to
    // hold no pictures.
    fuzz::check(success || reply.status == 404, "a picture page taken from a failed reply");
    fuzz::check(success || page.value().first.empty(), "pictures taken from a roll not found");
  }

  const auto registered = RollSynToCosAction::readRegistrationReply(reply);
  fuzz::check(!registered.ok() || success, "a registration taken from a failed reply");

  // Filled when it is unclear whether the roll was created. That doubt may arise only under a 2xx
  // status, and never together with a returned id.
  QString unsure;
  const auto created = RollReqNewAction::readCreateReply(reply.status, reply.body, &unsure);
  fuzz::check(unsure.isEmpty() || success, "a failed creation left in doubt");
  fuzz::check(unsure.isEmpty() || !created.ok(), "a creation both made and in doubt");
  // A returned id must also pass RollIds, whatever text the body gave for it.
  if (created.ok()) fuzz::check(success && RollIds::isValid(created.value()), "an unusable roll id taken");

  // The picture record is also read straight from "data", regardless of the status. Where "data"
  // is missing or is no object, the reader gets an empty one and must give a reason if it refuses
  // it.
  const QJsonObject top = QJsonDocument::fromJson(reply.body).object();
  QString why;
  if (!ExistingPic::fromJson(top.value(QStringLiteral("data")).toObject(), &why))
    fuzz::check(!why.isEmpty(), "a refused picture record gave no reason");
  return 0;
}
