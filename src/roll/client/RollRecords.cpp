/*
 * Turns the roll service's JSON records into typed values and back, refusing a whole record when
 * one required key is missing or one value has the wrong type. A decoder reads its keys through a
 * Reader, which remembers the first failure and hands out placeholders after it, so the decoder
 * must ask ok() before it returns what it filled. Nested records and lists pass their failure text
 * up, and each level puts its own name and key in front. Encoders leave out empty optional fields
 * instead of writing null. Replies are an envelope around one data record and share a single
 * template for both directions.
 */
#include "roll/client/RollRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include "core/FeatureLogManager.h"
#include "platform/JsonInteger.h"
#include "platform/Log.h"

namespace {

// The feature switch for the quota lines: neither the one printed on decoding nor the one for a
// failed quota update appears while it is off.
const QString kQuotaFeature = QStringLiteral("BRIMTESSA_QUOTA");

// Reads one record's keys by the strict rules; the first failure wins and is
// written to `why` with the record's name and the key.
class Reader {
 public:
  // Keeps a reference to the object and the bare pointers, so all three must outlive the Reader.
  // `why` may be null; a failure then shows only in ok().
  Reader(const QJsonObject& o, const char* record, QString* why) : m_o(o), m_record(record), m_why(why) {}
  // Stays false after the first failure, whatever is read later. A value returned by the readers
  // below means something only while this is true.
  bool ok() const { return m_ok; }

  QString text(const char* key) {
    const QJsonValue v = m_o.value(QLatin1String(key));
    // The comma runs fail() first and then returns a placeholder, so a decoder can read all its
    // fields in a row and check once at the end.
    if (!v.isString()) return fail(key, v.isUndefined() || v.isNull() ? "missing" : "not a string"), QString();
    return v.toString();
  }
  std::optional<QString> optText(const char* key) {
    const QJsonValue v = m_o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    // An empty result has two meanings: absent or null, which is fine, and a wrong type, which has
    // failed the record. Only ok() tells them apart.
    if (!v.isString()) return fail(key, "not a string"), std::nullopt;
    return v.toString();
  }
  qint64 integer(const char* key) {
    const QJsonValue v = m_o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return fail(key, "missing"), 0;
    // 0 stands in for a missing or refused number, so it must not be taken for a real count before
    // ok() has been asked.
    return toInteger(key, v).value_or(0);
  }
  std::optional<qint64> optInteger(const char* key) {
    const QJsonValue v = m_o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    return toInteger(key, v);
  }
  bool boolean(const char* key) {
    const QJsonValue v = m_o.value(QLatin1String(key));
    // Strict as well: 0, 1 or "true" in place of a JSON Boolean fails the record.
    if (!v.isBool()) return fail(key, v.isUndefined() || v.isNull() ? "missing" : "not a Boolean"), false;
    return v.toBool();
  }
  // A required (or, with `optional`, possibly absent) array or object.
  std::optional<QJsonArray> array(const char* key, bool optional = false) {
    const QJsonValue v = m_o.value(QLatin1String(key));
    if (optional && (v.isUndefined() || v.isNull())) return std::nullopt;
    if (!v.isArray()) return fail(key, v.isUndefined() || v.isNull() ? "missing" : "not an array"), std::nullopt;
    return v.toArray();
  }
  std::optional<QJsonObject> object(const char* key, bool optional = false) {
    const QJsonValue v = m_o.value(QLatin1String(key));
    if (optional && (v.isUndefined() || v.isNull())) return std::nullopt;
    if (!v.isObject()) return fail(key, v.isUndefined() || v.isNull() ? "missing" : "not an object"), std::nullopt;
    return v.toObject();
  }
  // A nested record's own failure, under this record's key.
  void nestedFailed(const QString& where, const QString& inner) {
    // The first failure wins here too, so an outer key cannot overwrite an earlier reason.
    if (!m_ok) return;
    m_ok = false;
    // The text grows from the inside out. A second mark without its picture id gives
    // `Mark."pic_id": missing`, which its picture turns into `RollPic.all_marks[1] >
    // Mark."pic_id": missing`, and the list then puts `PicListData.pics[0] > ` in front of that.
    if (m_why) *m_why = QLatin1String(m_record) + QLatin1Char('.') + where + QStringLiteral(" > ") + inner;
  }

 private:
  std::optional<qint64> toInteger(const char* key, const QJsonValue& v) {
    if (!v.isDouble()) return fail(key, "not a number"), std::nullopt;
    // Whole numbers inside the 64-bit range only; 1.5 is no integer.
    constexpr qint64 kLimit = 9'200'000'000'000'000'000;
    // The limit lies a little under 2^63 (about 9.223e18), so it fits a qint64 with either sign.
    const auto n = JsonInteger::read(v, -kLimit, kLimit);
    if (!n) fail(key, "not an integer");
    return n;
  }
  void fail(const char* key, const char* what) {
    // Later failures are dropped: the text names the first key that went wrong in reading order,
    // not the last.
    if (!m_ok) return;
    m_ok = false;
    if (m_why) *m_why = QStringLiteral("%1.\"%2\": %3").arg(QLatin1String(m_record), QLatin1String(key), QLatin1String(what));
  }

  const QJsonObject& m_o;
  const char* m_record;
  QString* m_why;
  bool m_ok = true;
};

// Reads an array of records, all or nothing: one bad element refuses the list and fails the
// owner's Reader. An empty array gives an empty vector. No value means either an absent optional
// list or a failure, so callers ask r.ok() as well.
template <typename T>
std::optional<std::vector<T>> readList(Reader& r, const char* key, bool optional = false) {
  const auto arr = r.array(key, optional);
  if (!arr) return std::nullopt;
  std::vector<T> out;
  out.reserve(arr->size());
  for (qsizetype i = 0; i < arr->size(); ++i) {
    // The index counts from 0, so the second roll is reported as `rolls[1]`.
    const QString where = QStringLiteral("%1[%2]").arg(QLatin1String(key)).arg(i);
    if (!arr->at(i).isObject()) {
      r.nestedFailed(where, QStringLiteral("not an object"));
      return std::nullopt;
    }
    QString inner;
    auto item = T::fromJson(arr->at(i).toObject(), &inner);
    if (!item) {
      r.nestedFailed(where, inner);
      return std::nullopt;
    }
    out.push_back(std::move(*item));
  }
  return out;
}

void putOpt(QJsonObject& o, const char* key, const std::optional<QString>& v) {
  // No value writes no key at all, which optText() reads back as no value.
  if (v) o.insert(QLatin1String(key), *v);
}
// As integers: a double would round counts beyond 2^53 that the reader takes exactly.
void putOpt(QJsonObject& o, const char* key, const std::optional<qint64>& v) {
  if (v) o.insert(QLatin1String(key), QJsonValue(*v));
}
void putInt(QJsonObject& o, const char* key, qint64 v) { o.insert(QLatin1String(key), QJsonValue(v)); }

// Keeps an unknown quota ("nil") apart from a used-up one ("0") in the log.
QString quotaText(const std::optional<qint64>& v) { return v ? QString::number(*v) : QStringLiteral("nil"); }

}  // namespace

namespace SyncStatusText {
QString toText(SyncStatus status) {
  switch (status) {
    case SyncStatus::synced: return QStringLiteral("synced");
    case SyncStatus::pending: return QStringLiteral("pending");
    case SyncStatus::syncing: return QStringLiteral("syncing");
    case SyncStatus::failed: return QStringLiteral("failed");
  }
  // Reached only by a value outside the four enumerators; the empty text matches none of them on
  // the way back.
  return {};
}
std::optional<SyncStatus> fromText(const QString& text) {
  // Searches through toText(), so the two directions cannot disagree on a spelling. A new status
  // has to join this list as well as the switch, or its text would not be read back. The match is
  // exact, including case.
  for (SyncStatus s : {SyncStatus::synced, SyncStatus::pending, SyncStatus::syncing, SyncStatus::failed})
    if (toText(s) == text) return s;
  return std::nullopt;
}
}  // namespace SyncStatusText

namespace RollDates {
// A time held in another zone is turned into local time before it is written.
QString format(const QDateTime& time) { return time.toLocalTime().toString(QLatin1String(kFormat)); }
std::optional<QDateTime> parse(const QString& text) {
  // Exactly 19 characters: Qt's reader would otherwise take single digits.
  if (text.size() != 19) return std::nullopt;
  const QDateTime t = QDateTime::fromString(text, QLatin1String(kFormat));
  // The length alone is not enough: 19 characters that form no real date or time, such as a month
  // 13, are refused here.
  if (!t.isValid()) return std::nullopt;
  return t;
}
}  // namespace RollDates

// ---- Mark

std::optional<Mark> Mark::fromJson(const QJsonObject& o, QString* why) {
  Reader r(o, "Mark", why);
  Mark m;
  m.markId = r.optInteger("mark_id");
  m.rollId = r.text("roll_id");
  m.picId = r.text("pic_id");
  m.visitorId = r.integer("visitor_id");
  m.visitorType = r.text("visitor_type");
  m.markType = r.text("mark_type");
  m.comment = r.optText("comment");
  m.createdAt = r.text("created_at");
  // One check covers all the reads above, since those after a failure only return placeholders.
  if (!r.ok()) return std::nullopt;
  return m;
}

QJsonObject Mark::toJson() const {
  QJsonObject o;
  // A mark without an id is written without the key, and fromJson() accepts that.
  putOpt(o, "mark_id", markId);
  o.insert(QStringLiteral("roll_id"), rollId);
  o.insert(QStringLiteral("pic_id"), picId);
  putInt(o, "visitor_id", visitorId);
  o.insert(QStringLiteral("visitor_type"), visitorType);
  o.insert(QStringLiteral("mark_type"), markType);
  putOpt(o, "comment", comment);
  o.insert(QStringLiteral("created_at"), createdAt);
  return o;
}

// ---- RollPic

std::optional<RollPic> RollPic::fromJson(const QJsonObject& o, QString* why) {
  Reader r(o, "RollPic", why);
  RollPic p;
  p.picId = r.text("pic_id");
  p.rollId = r.optText("roll_id");
  p.fileName = r.text("file_name");
  p.cosKey = r.text("cos_key");
  p.cosUrl = r.optText("cos_url");
  p.url = r.optText("url");
  p.markCount = r.integer("mark_count");
  // The nested marks are decoded only once the picture's own fields are good.
  if (!r.ok()) return std::nullopt;
  // A null or absent `my_mark` skips the block. One that is not an object skips it too, but has
  // failed the Reader by then, which the check before the list picks up.
  if (const auto mark = r.object("my_mark", true)) {
    QString inner;
    p.myMark = Mark::fromJson(*mark, &inner);
    if (!p.myMark) r.nestedFailed(QStringLiteral("my_mark"), inner);
  }
  if (r.ok()) p.allMarks = readList<Mark>(r, "all_marks", true);
  if (!r.ok()) return std::nullopt;
  return p;
}

QJsonObject RollPic::toJson() const {
  QJsonObject o;
  o.insert(QStringLiteral("pic_id"), picId);
  putOpt(o, "roll_id", rollId);
  o.insert(QStringLiteral("file_name"), fileName);
  o.insert(QStringLiteral("cos_key"), cosKey);
  putOpt(o, "cos_url", cosUrl);
  putOpt(o, "url", url);
  putInt(o, "mark_count", markCount);
  if (myMark) o.insert(QStringLiteral("my_mark"), myMark->toJson());
  // An empty list is written as `[]` and no list as no key, so the two stay distinct through a
  // round trip.
  if (allMarks) {
    QJsonArray a;
    for (const Mark& m : *allMarks) a.append(m.toJson());
    o.insert(QStringLiteral("all_marks"), a);
  }
  return o;
}

// ---- Roll

std::optional<Roll> Roll::fromJson(const QJsonObject& o, QString* why) {
  Reader r(o, "Roll", why);
  Roll roll;
  roll.rollId = r.text("roll_id");
  roll.title = r.text("title");
  roll.description = r.optText("description");
  // A missing status counts as "draft". A status of the wrong type gets the same placeholder, but
  // the check below refuses the roll.
  roll.status = r.optText("status").value_or(QStringLiteral("draft"));
  roll.authorUserId = r.optInteger("author_user_id");
  roll.activityId = r.optText("activity_id");
  roll.picCount = r.integer("pic_count");
  roll.visitorCount = r.optInteger("visitor_count");
  roll.markCount = r.optInteger("mark_count");
  roll.picQuota = r.optInteger("pic_quota");
  roll.picQuotaTotal = r.optInteger("pic_quota_total");
  if (!r.ok()) return std::nullopt;
  // Printed before the dates are read: a roll failing on them has shown it.
  if (FeatureLogManager::shared().isEnabled(kQuotaFeature))
    Log::line(QStringLiteral("📊 [Roll] 解码额度信息 - RollId: %1, picQuota: %2, picQuotaTotal: %3")
                  .arg(roll.rollId, quotaText(roll.picQuota), quotaText(roll.picQuotaTotal)));
  roll.createdAt = r.optText("created_at").value_or(QString());
  // Only a missing or null date becomes the current time; an empty string that was sent stays
  // empty. The ok() test keeps a date of the wrong type out of this fallback.
  if (r.ok() && (o.value(QStringLiteral("created_at")).isUndefined() || o.value(QStringLiteral("created_at")).isNull()))
    roll.createdAt = RollDates::format(QDateTime::currentDateTime());
  const auto updated = r.optText("updated_at");
  // Falls back to the creation date as settled above. With neither date sent, both fields hold the
  // same current-time text.
  roll.updatedAt = updated.value_or(roll.createdAt);
  roll.closedAt = r.optText("closed_at");
  if (!r.ok()) return std::nullopt;
  // The sync state is not read from the JSON: whatever decodes counts as synced.
  roll.syncStatus = SyncStatus::synced;
  return roll;
}

// Leaves out the sync status, so a pending or failed roll that goes through this and fromJson()
// comes back as synced.
QJsonObject Roll::toJson() const {
  QJsonObject o;
  o.insert(QStringLiteral("roll_id"), rollId);
  o.insert(QStringLiteral("title"), title);
  putOpt(o, "description", description);
  o.insert(QStringLiteral("status"), status);
  putOpt(o, "author_user_id", authorUserId);
  putOpt(o, "activity_id", activityId);
  putInt(o, "pic_count", picCount);
  putOpt(o, "visitor_count", visitorCount);
  putOpt(o, "mark_count", markCount);
  putOpt(o, "pic_quota", picQuota);
  putOpt(o, "pic_quota_total", picQuotaTotal);
  o.insert(QStringLiteral("created_at"), createdAt);
  o.insert(QStringLiteral("updated_at"), updatedAt);
  putOpt(o, "closed_at", closedAt);
  return o;
}

std::optional<QDateTime> Roll::parseDate(const QString& text) { return RollDates::parse(text); }

Roll Roll::updatingQuota(std::optional<qint64> newQuota, std::optional<qint64> newTotal) const {
  QJsonObject o = toJson();
  // Both keys must go first, because putOpt() writes nothing for an empty value. With an old quota
  // of 40 and no new one, the 40 would otherwise survive in the copy.
  o.remove(QStringLiteral("pic_quota"));
  o.remove(QStringLiteral("pic_quota_total"));
  putOpt(o, "pic_quota", newQuota);
  putOpt(o, "pic_quota_total", newTotal);
  // Through the serialised text and the decoder, so the copy obeys every
  // decoding rule (and is synced).
  const QJsonDocument doc = QJsonDocument::fromJson(QJsonDocument(o).toJson(QJsonDocument::Compact));
  QString why;
  // If the text does not give an object, the decoder is not run and `why` stays empty in the log
  // line.
  if (auto decoded = doc.isObject() ? Roll::fromJson(doc.object(), &why) : std::nullopt) return *decoded;
  if (FeatureLogManager::shared().isEnabled(kQuotaFeature))
    Log::line(QStringLiteral("❌ [Roll] 更新额度信息失败 - RollId: %1, 错误: %2").arg(rollId, why));
  // On failure the caller gets an unchanged copy, with the old quota and the old sync status, and
  // no other sign of it.
  return *this;
}

// ---- data records

std::optional<RollListData> RollListData::fromJson(const QJsonObject& o, QString* why) {
  Reader r(o, "RollListData", why);
  RollListData d;
  // Held aside until every key has been read. The counts are still read after a bad list, but the
  // list's failure is the one reported.
  auto rolls = readList<Roll>(r, "rolls");
  d.total = r.integer("total");
  d.limit = r.integer("limit");
  d.offset = r.integer("offset");
  // The list is required, so its absence has failed the Reader already; testing `rolls` as well
  // guards the dereference below. Nothing compares `total` with the length of the list.
  if (!r.ok() || !rolls) return std::nullopt;
  d.rolls = std::move(*rolls);
  return d;
}

QJsonObject RollListData::toJson() const {
  QJsonArray a;
  for (const Roll& roll : rolls) a.append(roll.toJson());
  QJsonObject o{{QStringLiteral("rolls"), a}};
  putInt(o, "total", total);
  putInt(o, "limit", limit);
  putInt(o, "offset", offset);
  return o;
}

std::optional<PicListData> PicListData::fromJson(const QJsonObject& o, QString* why) {
  Reader r(o, "PicListData", why);
  PicListData d;
  auto pics = readList<RollPic>(r, "pics");
  d.total = r.integer("total");
  d.limit = r.integer("limit");
  d.offset = r.integer("offset");
  // Same rule as for the list of rolls: one picture that does not decode refuses the whole page.
  if (!r.ok() || !pics) return std::nullopt;
  d.pics = std::move(*pics);
  return d;
}

QJsonObject PicListData::toJson() const {
  QJsonArray a;
  for (const RollPic& pic : pics) a.append(pic.toJson());
  QJsonObject o{{QStringLiteral("pics"), a}};
  putInt(o, "total", total);
  putInt(o, "limit", limit);
  putInt(o, "offset", offset);
  return o;
}

std::optional<CreateRollData> CreateRollData::fromJson(const QJsonObject& o, QString* why) {
  Reader r(o, "CreateRollData", why);
  // Braces evaluate from left to right, so the keys are read, and the first failure chosen, in
  // this order. It must also match the order in which the struct declares its fields.
  CreateRollData d{r.text("roll_id"), r.text("title"), r.text("status")};
  if (!r.ok()) return std::nullopt;
  return d;
}

QJsonObject CreateRollData::toJson() const {
  return {{QStringLiteral("roll_id"), rollId}, {QStringLiteral("title"), title}, {QStringLiteral("status"), status}};
}

std::optional<CloseRollData> CloseRollData::fromJson(const QJsonObject& o, QString* why) {
  Reader r(o, "CloseRollData", why);
  CloseRollData d;
  d.rollId = r.text("roll_id");
  d.status = r.text("status");
  // Required here, though optional in a Roll: a close reply without its time is refused.
  d.closedAt = r.text("closed_at");
  if (!r.ok()) return std::nullopt;
  return d;
}

QJsonObject CloseRollData::toJson() const {
  return {{QStringLiteral("roll_id"), rollId}, {QStringLiteral("status"), status}, {QStringLiteral("closed_at"), closedAt}};
}

std::optional<DeleteRollData> DeleteRollData::fromJson(const QJsonObject& o, QString* why) {
  Reader r(o, "DeleteRollData", why);
  DeleteRollData d;
  d.rollId = r.text("roll_id");
  d.status = r.text("status");
  // A number, not a Boolean: a JSON `true` here fails as "not a number".
  d.isDeleted = r.integer("is_deleted");
  d.deletedAt = r.text("deleted_at");
  if (!r.ok()) return std::nullopt;
  return d;
}

QJsonObject DeleteRollData::toJson() const {
  QJsonObject o{{QStringLiteral("roll_id"), rollId}, {QStringLiteral("status"), status}};
  putInt(o, "is_deleted", isDeleted);
  o.insert(QStringLiteral("deleted_at"), deletedAt);
  return o;
}

std::optional<RechargePicQuotaData> RechargePicQuotaData::fromJson(const QJsonObject& o, QString* why) {
  Reader r(o, "RechargePicQuotaData", why);
  RechargePicQuotaData d;
  d.rollId = r.text("roll_id");
  d.picsRecharged = r.integer("pics_recharged");
  d.rollTicketsUsed = r.integer("roll_tickets_used");
  // Both quotas are required in this record, while a Roll may come without them.
  d.picQuota = r.integer("pic_quota");
  d.picQuotaTotal = r.integer("pic_quota_total");
  if (!r.ok()) return std::nullopt;
  return d;
}

QJsonObject RechargePicQuotaData::toJson() const {
  QJsonObject o{{QStringLiteral("roll_id"), rollId}};
  putInt(o, "pics_recharged", picsRecharged);
  putInt(o, "roll_tickets_used", rollTicketsUsed);
  putInt(o, "pic_quota", picQuota);
  putInt(o, "pic_quota_total", picQuotaTotal);
  return o;
}

// ---- envelopes

template <typename Data>
std::optional<RollEnvelope<Data>> RollEnvelope<Data>::fromJson(const QJsonObject& o, QString* why) {
  Reader r(o, "Envelope", why);
  RollEnvelope e;
  e.success = r.boolean("success");
  // Null or absent data is accepted whatever `success` says, so a caller has to test `data` itself
  // before using it.
  if (const auto data = r.object("data", true)) {
    QString inner;
    e.data = Data::fromJson(*data, &inner);
    // Data that does not decode refuses the whole envelope, so its `success` and `error` do not
    // reach the caller either.
    if (!e.data) r.nestedFailed(QStringLiteral("data"), inner);
  } else if (r.ok() && !o.value(QStringLiteral("data")).isUndefined() && !o.value(QStringLiteral("data")).isNull()) {
    r.nestedFailed(QStringLiteral("data"), QStringLiteral("not an object"));
  }
  e.error = r.optText("error");
  if (!r.ok()) return std::nullopt;
  return e;
}

template <typename Data>
QJsonObject RollEnvelope<Data>::toJson() const {
  QJsonObject o{{QStringLiteral("success"), success}};
  // An envelope without data is written without the key, which decodes to the same state.
  if (data) o.insert(QStringLiteral("data"), data->toJson());
  putOpt(o, "error", error);
  return o;
}

// The envelope's members are defined in this source file, so other files can link only against the
// types instantiated here. A new data record needs its own line, placed after the definitions
// above.
template struct RollEnvelope<RollListData>;
template struct RollEnvelope<Roll>;
template struct RollEnvelope<CreateRollData>;
template struct RollEnvelope<CloseRollData>;
template struct RollEnvelope<DeleteRollData>;
template struct RollEnvelope<RechargePicQuotaData>;
template struct RollEnvelope<PicListData>;

namespace {
// Decodes the envelope for a reply type's `DataType` and moves it into a fresh reply.
template <typename Reply>
std::optional<Reply> envelopeAs(const QJsonObject& o, QString* why) {
  auto e = RollEnvelope<typename Reply::DataType>::fromJson(o, why);
  if (!e) return std::nullopt;
  Reply reply;
  // The cast picks the reply's envelope base, so only that part is assigned; anything a reply type
  // adds keeps its default.
  static_cast<RollEnvelope<typename Reply::DataType>&>(reply) = std::move(*e);
  return reply;
}
}  // namespace

// This and the replies below differ only in their type. A failure text therefore starts with
// "Envelope", not with the name of the reply.
std::optional<RollListResponse> RollListResponse::fromJson(const QJsonObject& o, QString* why) {
  return envelopeAs<RollListResponse>(o, why);
}
std::optional<RollDetailResponse> RollDetailResponse::fromJson(const QJsonObject& o, QString* why) {
  return envelopeAs<RollDetailResponse>(o, why);
}
std::optional<CreateRollResponse> CreateRollResponse::fromJson(const QJsonObject& o, QString* why) {
  return envelopeAs<CreateRollResponse>(o, why);
}
std::optional<CloseRollResponse> CloseRollResponse::fromJson(const QJsonObject& o, QString* why) {
  return envelopeAs<CloseRollResponse>(o, why);
}
std::optional<DeleteRollResponse> DeleteRollResponse::fromJson(const QJsonObject& o, QString* why) {
  return envelopeAs<DeleteRollResponse>(o, why);
}
std::optional<RechargePicQuotaResponse> RechargePicQuotaResponse::fromJson(const QJsonObject& o, QString* why) {
  return envelopeAs<RechargePicQuotaResponse>(o, why);
}
std::optional<PicListResponse> PicListResponse::fromJson(const QJsonObject& o, QString* why) {
  return envelopeAs<PicListResponse>(o, why);
}
