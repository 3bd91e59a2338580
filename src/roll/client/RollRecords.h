#pragma once
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

// The records of the roll API's replies. Each is read through its own list of
// snake_case keys: an optional field takes an absent key and null alike, a
// required field that is absent or of another JSON type fails the record (and
// with it the whole reply), and nothing is converted between text and number.
// Every fromJson takes an optional `why` that receives where decoding failed.
// toJson writes the same keys and leaves out optional fields that are none.

enum class SyncStatus { synced, pending, syncing, failed };
namespace SyncStatusText {
QString toText(SyncStatus status);
// Exactly one of the four words; any other text (capitalised too) is none.
std::optional<SyncStatus> fromText(const QString& text);
}  // namespace SyncStatusText

// Date texts of the roll service: "yyyy-MM-dd HH:mm:ss" in the local time zone.
namespace RollDates {
inline constexpr const char* kFormat = "yyyy-MM-dd HH:mm:ss";
QString format(const QDateTime& time);
std::optional<QDateTime> parse(const QString& text);
}  // namespace RollDates

struct Mark {
  std::optional<qint64> markId;  // "mark_id"
  QString rollId;                // "roll_id"
  QString picId;                 // "pic_id"
  qint64 visitorId = 0;          // "visitor_id"
  QString visitorType;           // "visitor_type"
  QString markType;              // "mark_type"
  std::optional<QString> comment;  // "comment"
  QString createdAt;             // "created_at" (required, no default)

  static std::optional<Mark> fromJson(const QJsonObject& o, QString* why = nullptr);
  QJsonObject toJson() const;
  bool operator==(const Mark&) const = default;
};

struct RollPic {
  QString picId;                    // "pic_id"
  std::optional<QString> rollId;    // "roll_id"
  QString fileName;                 // "file_name"
  QString cosKey;                   // "cos_key"
  std::optional<QString> cosUrl;    // "cos_url"
  std::optional<QString> url;       // "url"
  qint64 markCount = 0;             // "mark_count"
  std::optional<Mark> myMark;       // "my_mark"
  std::optional<std::vector<Mark>> allMarks;  // "all_marks"

  const QString& id() const { return picId; }
  static std::optional<RollPic> fromJson(const QJsonObject& o, QString* why = nullptr);
  QJsonObject toJson() const;
  bool operator==(const RollPic&) const = default;
};

struct Roll {
  QString rollId;                        // "roll_id"
  QString title;                         // "title"
  std::optional<QString> description;    // "description"
  QString status = QStringLiteral("draft");  // "status", "draft" when absent or null
  std::optional<qint64> authorUserId;    // "author_user_id"
  std::optional<QString> activityId;     // "activity_id"
  qint64 picCount = 0;                   // "pic_count"
  std::optional<qint64> visitorCount;    // "visitor_count"
  std::optional<qint64> markCount;       // "mark_count"
  std::optional<qint64> picQuota;        // "pic_quota"
  std::optional<qint64> picQuotaTotal;   // "pic_quota_total"
  QString createdAt;                     // "created_at", now when absent or null
  QString updatedAt;                     // "updated_at", createdAt when absent or null
  std::optional<QString> closedAt;       // "closed_at"
  SyncStatus syncStatus = SyncStatus::synced;  // local only, never in JSON

  const QString& id() const { return rollId; }
  // Prints the "📊 [Roll] 解码额度信息" line when "BRIMTESSA_QUOTA" is on.
  static std::optional<Roll> fromJson(const QJsonObject& o, QString* why = nullptr);
  QJsonObject toJson() const;
  // A date text of the roll service as a local time, or none.
  static std::optional<QDateTime> parseDate(const QString& text);
  // A copy with new quota values, re-read through the decoder (so synced);
  // on failure an unchanged copy.
  Roll updatingQuota(std::optional<qint64> picQuota, std::optional<qint64> picQuotaTotal) const;
  bool operator==(const Roll&) const = default;
};

struct RollListData {
  std::vector<Roll> rolls;  // "rolls"
  qint64 total = 0;         // "total"
  qint64 limit = 0;         // "limit"
  qint64 offset = 0;        // "offset"
  static std::optional<RollListData> fromJson(const QJsonObject& o, QString* why = nullptr);
  QJsonObject toJson() const;
  bool operator==(const RollListData&) const = default;
};

struct PicListData {
  std::vector<RollPic> pics;  // "pics"
  qint64 total = 0;
  qint64 limit = 0;
  qint64 offset = 0;
  static std::optional<PicListData> fromJson(const QJsonObject& o, QString* why = nullptr);
  QJsonObject toJson() const;
  bool operator==(const PicListData&) const = default;
};

struct CreateRollData {
  QString rollId;  // "roll_id"
  QString title;   // "title"
  QString status;  // "status"
  static std::optional<CreateRollData> fromJson(const QJsonObject& o, QString* why = nullptr);
  QJsonObject toJson() const;
  bool operator==(const CreateRollData&) const = default;
};

struct CloseRollData {
  QString rollId;    // "roll_id"
  QString status;    // "status"
  QString closedAt;  // "closed_at"
  static std::optional<CloseRollData> fromJson(const QJsonObject& o, QString* why = nullptr);
  QJsonObject toJson() const;
  bool operator==(const CloseRollData&) const = default;
};

struct DeleteRollData {
  QString rollId;       // "roll_id"
  QString status;       // "status"
  qint64 isDeleted = 0;  // "is_deleted": an integer, a Boolean fails
  QString deletedAt;    // "deleted_at"
  static std::optional<DeleteRollData> fromJson(const QJsonObject& o, QString* why = nullptr);
  QJsonObject toJson() const;
  bool operator==(const DeleteRollData&) const = default;
};

struct RechargePicQuotaData {
  QString rollId;             // "roll_id"
  qint64 picsRecharged = 0;   // "pics_recharged"
  qint64 rollTicketsUsed = 0;  // "roll_tickets_used"
  qint64 picQuota = 0;        // "pic_quota" (required here)
  qint64 picQuotaTotal = 0;   // "pic_quota_total" (required here)
  static std::optional<RechargePicQuotaData> fromJson(const QJsonObject& o, QString* why = nullptr);
  QJsonObject toJson() const;
  bool operator==(const RechargePicQuotaData&) const = default;
};

// The envelope every reply shares: "success" (required Boolean), "data"
// (optional record) and "error" (optional text). Which of them an operation
// accepts is the operation's decision, never the envelope's.
template <typename Data>
struct RollEnvelope {
  using DataType = Data;
  bool success = false;
  std::optional<Data> data;
  std::optional<QString> error;
  static std::optional<RollEnvelope> fromJson(const QJsonObject& o, QString* why = nullptr);
  QJsonObject toJson() const;
  bool operator==(const RollEnvelope&) const = default;
};

struct RollListResponse : RollEnvelope<RollListData> {
  using RollListData = ::RollListData;
  static std::optional<RollListResponse> fromJson(const QJsonObject& o, QString* why = nullptr);
};
struct RollDetailResponse : RollEnvelope<Roll> {
  static std::optional<RollDetailResponse> fromJson(const QJsonObject& o, QString* why = nullptr);
};
struct CreateRollResponse : RollEnvelope<CreateRollData> {
  using RollData = CreateRollData;
  static std::optional<CreateRollResponse> fromJson(const QJsonObject& o, QString* why = nullptr);
};
struct CloseRollResponse : RollEnvelope<CloseRollData> {
  using CloseRollData = ::CloseRollData;
  static std::optional<CloseRollResponse> fromJson(const QJsonObject& o, QString* why = nullptr);
};
struct DeleteRollResponse : RollEnvelope<DeleteRollData> {
  using DeleteRollData = ::DeleteRollData;
  static std::optional<DeleteRollResponse> fromJson(const QJsonObject& o, QString* why = nullptr);
};
struct RechargePicQuotaResponse : RollEnvelope<RechargePicQuotaData> {
  using RechargePicQuotaData = ::RechargePicQuotaData;
  static std::optional<RechargePicQuotaResponse> fromJson(const QJsonObject& o, QString* why = nullptr);
};
struct PicListResponse : RollEnvelope<PicListData> {
  using PicListData = ::PicListData;
  static std::optional<PicListResponse> fromJson(const QJsonObject& o, QString* why = nullptr);
};
