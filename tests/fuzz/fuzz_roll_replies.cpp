// The roll service's replies as the client reads them (every envelope and
// record), and the upload notes a sync reads back from the data folder. A
// reply the reader takes must survive its own toJson unchanged; a note it
// cannot read is removed, one it returns names its own file.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "FuzzSupport.h"
#include "roll/client/RollRecords.h"
#include "roll/client/UnsettledUploads.h"

namespace {

// The one roll and picture under which every fuzzed note is stored. The note seed carries the same
// two ids, so its content agrees with its place on disk.
const char kRollRepliesNoteRoll[] = "R_fuzz-1";
const char kRollRepliesNotePic[] = "PIC0123456789ABCDEF";

// T needs a static fromJson giving an optional-like result, a toJson and operator==. A refused
// object ends the check at once. The comparison is between the two parsed records, not their JSON,
// so a field that the reader ignores may disappear without failing; a field it reads must come
// back equal.
template <typename T>
void rollRepliesRoundTrip(const QJsonObject& top, const char* what) {
  const auto first = T::fromJson(top);
  if (!first) return;
  const auto again = T::fromJson(first->toJson());
  fuzz::check(again.has_value() && *again == *first, what);
}

}  // namespace

QList<QByteArray> fuzz::seeds() {
  // Used both as an entry of a roll list and as the whole "data" of a single-roll reply. Its
  // closed_at is null, while a later seed gives that field a date.
  const QByteArray roll =
      R"({"roll_id":"r1","title":"T","description":"d","status":"open","author_user_id":7,"activity_id":"a",)"
      R"("pic_count":3,"visitor_count":2,"mark_count":1,"pic_quota":40,"pic_quota_total":80,)"
      R"("created_at":"2025-03-07 14:05:09","updated_at":"2025-03-08 09:00:00","closed_at":null})";
  const QByteArray mark =
      R"({"mark_id":5,"roll_id":"r1","pic_id":"p1","visitor_id":9,"visitor_type":"guest","mark_type":"like",)"
      R"("comment":"好","created_at":"2025-03-07 14:05:09"})";
  // The same mark appears twice, as the single my_mark and inside the all_marks array, so both
  // places where a picture nests a mark are seeded.
  const QByteArray pic = R"({"pic_id":"p1","roll_id":"r1","file_name":"IMG_1.jpg","cos_key":"k/IMG_1.jpg",)"
                         R"("cos_url":"http://127.0.0.1/k","url":null,"mark_count":1,"my_mark":)" +
                         mark + R"(,"all_marks":[)" + mark + "]}";
  // Byte 0 picks what the rest is: a reply (0) or an upload note (1).
  return {
      '\0' + QByteArray(R"({"success":true,"data":{"rolls":[)") + roll +
          R"(],"total":1,"limit":20,"offset":0}})",
      '\0' + QByteArray(R"({"success":true,"data":)") + roll + "}",
      '\0' + QByteArray(R"({"success":true,"data":{"pics":[)") + pic + R"(],"total":1,"limit":20,"offset":0}})",
      '\0' + QByteArray(R"({"success":true,"data":{"roll_id":"r1","title":"T","status":"draft"}})"),
      '\0' + QByteArray(R"({"success":true,"data":{"roll_id":"r1","status":"closed","closed_at":"2025-03-07 14:05:09"}})"),
      '\0' + QByteArray(R"({"success":true,"data":{"roll_id":"r1","status":"deleted","is_deleted":1,)"
                        R"("deleted_at":"2025-03-07 14:05:09"}})"),
      '\0' + QByteArray(R"({"success":true,"data":{"roll_id":"r1","pics_recharged":40,"roll_tickets_used":1,)"
                        R"("pic_quota":80,"pic_quota_total":120}})"),
      '\0' + QByteArray(R"({"success":false,"error":"额度不足"})"),
      '\1' + QByteArray(R"({"pic_id":"PIC0123456789ABCDEF","cos_key":"r/PIC0123456789ABCDEF.jpg",)"
                        R"("file_name":"IMG_1.jpg","roll_id":"R_fuzz-1"})"),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  if (size < 1) return 0;
  const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

  // Even bytes choose a reply and odd ones a note, so a mutated first byte still reaches one of
  // the two branches.
  if (data[0] % 2 == 0) {
    // Broken JSON, or a top level that is not an object, becomes an empty object here, and the
    // readers below still run on it.
    const QJsonObject top = QJsonDocument::fromJson(body).object();
    // The input does not say which envelope it holds, so each reader tries the same object, and
    // those that refuse it are skipped.
    rollRepliesRoundTrip<RollListResponse>(top, "a roll list changed through its own JSON");
    rollRepliesRoundTrip<RollDetailResponse>(top, "a roll changed through its own JSON");
    rollRepliesRoundTrip<PicListResponse>(top, "a picture list changed through its own JSON");
    rollRepliesRoundTrip<CreateRollResponse>(top, "a created roll changed through its own JSON");
    rollRepliesRoundTrip<CloseRollResponse>(top, "a closed roll changed through its own JSON");
    rollRepliesRoundTrip<DeleteRollResponse>(top, "a deleted roll changed through its own JSON");
    rollRepliesRoundTrip<RechargePicQuotaResponse>(top, "a recharge changed through its own JSON");
    // Bare records are tried on what lies under "data". In the single-roll seed that is the roll
    // itself; in the list seeds the records lie deeper, inside an array.
    const QJsonObject inner = top.value(QStringLiteral("data")).toObject();
    rollRepliesRoundTrip<Roll>(inner, "a roll record changed through its own JSON");
    rollRepliesRoundTrip<RollPic>(inner, "a picture record changed through its own JSON");
    rollRepliesRoundTrip<Mark>(inner, "a mark changed through its own JSON");
    return 0;
  }

  const QString folder = UnsettledUploads::folderOf(QLatin1String(kRollRepliesNoteRoll));
  fuzz::check(!folder.isEmpty(), "the notes folder of a valid roll id is empty");
  // Opening a file for writing does not create its parent folders, so this must come first.
  QDir().mkpath(folder);
  const QString path = folder + QLatin1Char('/') + QLatin1String(kRollRepliesNotePic) + QStringLiteral(".json");
  {
    // The inner block closes the file before the notes are read. Without it, bytes could still sit
    // in QFile's buffer and the reader would see a short or empty note.
    QFile file(path);
    fuzz::check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(body) == body.size(),
                "the note could not be written");
  }
  const auto notes = UnsettledUploads::notes(QLatin1String(kRollRepliesNoteRoll));
  // Each run writes the same path, so there is at most one file to find.
  fuzz::check(notes.size() <= 1, "more notes than files");
  if (notes.empty()) {
    // No note returned means the body was refused, and the reader itself must then have deleted
    // the file.
    fuzz::check(!QFile::exists(path), "a note that cannot be read was kept");
  } else {
    // The body may hold any pic_id, but a returned note must carry the id that its file is named
    // after.
    fuzz::check(notes.front().picId == QLatin1String(kRollRepliesNotePic), "a note names another picture");
    fuzz::check(notes.front().registration.value(QStringLiteral("cos_key")).isString(), "a note without its key");
  }
  // Clears an accepted note so that it does not carry over into the next input. For a refused one
  // the file is already gone and remove() just returns false.
  QFile::remove(path);
  return 0;
}
