/*
 * Serves the roll endpoints over HTTP and keeps rolls and their picture records in one SQLite
 * database. A handler first resolves the caller from the bearer token, checks its input where it
 * has any, then takes m_mutex and holds it through its database work, so what it read about a roll
 * still holds when it writes. Handlers for a single roll go through ownRoll, which settles
 * ownership and sends the refusal itself. Tickets live in the account's wallet, outside this
 * database, so they are spent before the row is written and given back if that write fails. Load
 * has to succeed before requests arrive, since it sets the database and the console they use.
 */
#include "localservice/roll/RollService.h"

#include <httplib.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <limits>

#include "localservice/account/AccountService.h"
#include "localservice/core/Json.h"
#include "localservice/objectstore/ObjectStore.h"

namespace localservice {

namespace {
constexpr qint64 kDefaultLimit = 50;
// A larger limit is refused with 400, not cut down to this value.
constexpr qint64 kMaxLimit = 1000;
// Far beyond any wallet, and small enough that quota sums stay exact.
constexpr qint64 kMaxRechargePictures = RollService::kQuotaBlock * 1000000;
constexpr int kMaxTitleChars = 200;
// Compared with QString::size(), which counts UTF-16 units, so a character outside the basic plane
// uses up two of these; titles are counted with characterCount instead.
constexpr int kMaxTextChars = 4096;

qint64 rollNow() { return QDateTime::currentSecsSinceEpoch(); }

// One prepared statement; finalised when it goes out of scope.
class Statement {
 public:
  // When preparing fails, m_ok stays false and later binds and steps do nothing, so a caller can
  // chain them and check once at the end. SQLite keeps its own copy of the SQL, which is why
  // callers may pass the c_str() of a temporary string.
  Statement(sqlite3* db, const char* sql) { m_ok = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(m_stmt); }
  // A copy would finalise the same statement twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1. A null QString is stored as empty text, not as NULL, which is what
  // lets a roll without a description satisfy the NOT NULL column; use bindOptional where NULL is
  // meant.
  Statement& bind(int i, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because utf8 is gone when this method returns.
    if (m_ok) m_ok = sqlite3_bind_text(m_stmt, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  Statement& bind(int i, qint64 n) {
    if (m_ok) m_ok = sqlite3_bind_int64(m_stmt, i, n) == SQLITE_OK;
    return *this;
  }
  Statement& bind(int i, const std::optional<qint64>& n) {
    if (!n) {
      if (m_ok) m_ok = sqlite3_bind_null(m_stmt, i) == SQLITE_OK;
      return *this;
    }
    return bind(i, *n);
  }
  // None becomes NULL, which list relies on to switch its status filter off and addPic to leave
  // unknown details unset.
  Statement& bindOptional(int i, const std::optional<QString>& text) {
    if (!text) {
      if (m_ok) m_ok = sqlite3_bind_null(m_stmt, i) == SQLITE_OK;
      return *this;
    }
    return bind(i, *text);
  }
  // True while there is a row.
  bool next() {
    if (!m_ok) return false;
    const int rc = sqlite3_step(m_stmt);
    // SQLITE_DONE is the normal end, any other code a failure that sticks. Since next() returns
    // false for both, a caller that must tell "no row" from "query failed" has to ask ok()
    // afterwards.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) m_ok = false;
    return rc == SQLITE_ROW;
  }
  // Runs a statement that returns no rows.
  bool run() {
    // One step carries out a whole INSERT or UPDATE. An UPDATE that matches no row also counts as
    // success, so callers make sure beforehand that the roll exists.
    next();
    return m_ok;
  }
  bool ok() const { return m_ok; }
  // Result columns count from 0, unlike bound parameters, and may be read only after next()
  // returned true.
  bool isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
  QString text(int col) const {
    // The text is fetched before its length: this call converts the value to UTF-8, and
    // sqlite3_column_bytes then gives the size of that form.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, col)) : QString();
  }
  // NULL reads as 0, so optional columns are tested with isNull first.
  qint64 number(int col) const { return sqlite3_column_int64(m_stmt, col); }

 private:
  sqlite3_stmt* m_stmt = nullptr;
  bool m_ok = false;
};

// Run at each load; IF NOT EXISTS leaves existing tables as they are, so a column added here does
// not reach a database that already has the table. Deleted rolls keep their row with is_deleted
// set. The seq column records the order in which pictures were registered, and UNIQUE(roll_id,
// pic_id) stops one picture from being recorded twice in a roll.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS rolls(
  roll_id TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL,
  title TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL,
  pic_quota INTEGER NOT NULL,
  pic_quota_total INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  closed_at TEXT,
  is_deleted INTEGER NOT NULL DEFAULT 0,
  deleted_at TEXT);
CREATE INDEX IF NOT EXISTS rolls_user ON rolls(user_id);
CREATE TABLE IF NOT EXISTS pics(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  roll_id TEXT NOT NULL,
  pic_id TEXT NOT NULL,
  file_name TEXT NOT NULL,
  file_size INTEGER,
  mime_type TEXT,
  cos_key TEXT NOT NULL,
  cos_url TEXT,
  local_file_id TEXT,
  width INTEGER,
  height INTEGER,
  original_order INTEGER,
  mark_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  UNIQUE(roll_id, pic_id));
)sql";

// The columns a roll is shown from, in the order rollFrom reads them.
const char* const kRollColumns =
    "r.roll_id, r.title, r.description, r.status, r.user_id, r.pic_quota, r.pic_quota_total, r.created_at, "
    "r.updated_at, r.closed_at, r.is_deleted, (SELECT COUNT(*) FROM pics p WHERE p.roll_id = r.roll_id)";

// The indexes are positions in kRollColumns, so a column added or moved there must be matched
// here; pic_count comes last, from the subquery at 11.
QJsonObject rollFrom(const Statement& s) {
  QJsonObject o{{"roll_id", s.text(0)},
                {"title", s.text(1)},
                {"description", s.text(2)},
                {"status", s.text(3)},
                {"author_user_id", s.number(4)},
                {"pic_quota", s.number(5)},
                {"pic_quota_total", s.number(6)},
                {"created_at", s.text(7)},
                {"updated_at", s.text(8)},
                {"pic_count", s.number(11)},
                {"visitor_count", 0},
                {"mark_count", 0}};
  if (!s.isNull(9)) o.insert("closed_at", s.text(9));
  // Present only on deleted rolls: ownRoll and remove test for the key itself, not its value.
  if (s.number(10) != 0) o.insert("is_deleted", 1);
  return o;
}

const char* const kPicColumns =
    "pic_id, roll_id, file_name, file_size, mime_type, cos_key, cos_url, local_file_id, width, height, "
    "original_order, mark_count, created_at";

// Reads by position from kPicColumns, with the same need to keep both in step.
QJsonObject picFrom(const Statement& s) {
  QJsonObject o{{"pic_id", s.text(0)},
                {"roll_id", s.text(1)},
                {"file_name", s.text(2)},
                {"cos_key", s.text(5)},
                {"mark_count", s.number(11)},
                {"created_at", s.text(12)}};
  // These columns may be NULL and are then left out of the answer, so a stored 0 stays distinct
  // from a value that was not given.
  const std::pair<int, const char*> numbers[] = {{3, "file_size"}, {8, "width"}, {9, "height"}, {10, "original_order"}};
  for (const auto& [col, key] : numbers)
    if (!s.isNull(col)) o.insert(key, s.number(col));
  const std::pair<int, const char*> texts[] = {{4, "mime_type"}, {6, "cos_url"}, {7, "local_file_id"}};
  for (const auto& [col, key] : texts)
    if (!s.isNull(col)) o.insert(key, s.text(col));
  return o;
}

// A paging value of the query: absent gives the default, anything but a
// whole number in range none.
std::optional<qint64> queryNumber(const httplib::Request& req, const char* name, qint64 fallback, qint64 min,
                                  qint64 max) {
  if (!req.has_param(name)) return fallback;
  bool ok = false;
  const qint64 n = QString::fromStdString(req.get_param_value(name)).toLongLong(&ok);
  // With limits of 1 to 1000, "0", "1001", "abc" and an empty value all give none, which the
  // callers answer with 400; only a parameter that is absent altogether takes the fallback.
  if (!ok || n < min || n > max) return std::nullopt;
  return n;
}

void insufficientTickets(httplib::Response& res) {
  reply(res, 400, {{"success", false},
                   {"error", QStringLiteral("Insufficient ROLL_TICKETS")},
                   {"message", QStringLiteral("ROLL-TICKET 不足")}});
}

// False, with the answer sent, when the tickets are short or the wallet
// could not be saved.
bool spendTickets(AccountService& account, qint64 user, qint64 count, httplib::Response& res) {
  // The wallet takes a signed change: spending passes the count negated, and create and recharge
  // give tickets back by passing it positive.
  switch (account.changeRollTickets(user, -count)) {
    case AccountService::TicketChange::done: return true;
    case AccountService::TicketChange::refused: insufficientTickets(res); return false;
    case AccountService::TicketChange::notSaved: refuseUnsaved(res); return false;
  }
  return false;
}

// An optional member: absent or null gives none; another type is refused.
bool optionalText(const QJsonObject& body, const char* key, std::optional<QString>* out) {
  const QJsonValue v = body.value(key);
  // The output is left untouched here, so it keeps the none it started with. An empty string is
  // not the same: it counts as given and is stored as empty text.
  if (v.isUndefined() || v.isNull()) return true;
  if (!v.isString() || v.toString().size() > kMaxTextChars) return false;
  *out = v.toString();
  return true;
}

// Accepts 0 up to the largest int, 2147483647, for sizes, dimensions and order alike.
bool optionalNumber(const QJsonObject& body, const char* key, std::optional<qint64>* out) {
  const QJsonValue v = body.value(key);
  if (v.isUndefined() || v.isNull()) return true;
  *out = wholeNumber(v, 0, std::numeric_limits<int>::max());
  // Absent and null have already returned, so none at this point means the value was given but not
  // accepted.
  return out->has_value();
}
}  // namespace

// Either pointer may be null. Without an account every caller is answered 401; without a store,
// credentials and new picture records are answered 503.
RollService::RollService(AccountService* account, ObjectStore* store) : m_account(account), m_store(store) {}

// A failed load leaves m_db null, and closing null does nothing.
RollService::~RollService() { sqlite3_close(m_db); }

// Runs one or more statements separated by semicolons and stops at the first that fails. The
// message is allocated by SQLite and has to be freed with sqlite3_free, which accepts null.
bool RollService::exec(const char* sql, QString* error) {
  char* message = nullptr;
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  if (error) *error = QString::fromUtf8(message ? message : sqlite3_errmsg(m_db));
  sqlite3_free(message);
  return false;
}

bool RollService::load(const ServiceContext& context, QString* error) {
  std::lock_guard lock(m_mutex);
  // Replaced by a function that does nothing when none is given, so handlers can call m_console
  // without testing it.
  m_console = context.console ? context.console : [](const QString&) {};
  // Without a state folder the rolls live in memory and are gone once the database is closed.
  QString path = QStringLiteral(":memory:");
  if (!context.stateDir.isEmpty()) {
    if (!QDir().mkpath(context.stateDir)) {
      if (error) *error = QStringLiteral("cannot create %1").arg(context.stateDir);
      return false;
    }
    path = context.stateDir + QStringLiteral("/roll.sqlite");
  }
  // Callers pass the reason as a QString made beforehand, because the text from sqlite3_errmsg
  // belongs to the connection that is closed here.
  const auto fail = [&](const QString& why) {
    if (error) *error = QStringLiteral("%1: %2").arg(path, why);
    sqlite3_close(m_db);
    m_db = nullptr;
    return false;
  };
  // SQLite usually hands back a handle even when opening fails, and the reason is read from it; it
  // is null only when the handle itself could not be allocated.
  if (sqlite3_open_v2(path.toUtf8().constData(), &m_db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
    return fail(QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "cannot open"));
  // A lock held by another connection is waited for up to five seconds before a statement fails as
  // busy.
  sqlite3_busy_timeout(m_db, 5000);
  // Readable by the user only, like the account's state.
  if (!context.stateDir.isEmpty()) QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // A damaged database is reported and left as it is, never recreated.
  {
    // The check yields a single row "ok" for a sound database and otherwise rows describing
    // problems, the first of which becomes the error. If the check itself could not run, SQLite's
    // own message is used.
    Statement check(m_db, "PRAGMA quick_check");
    if (!check.next() || check.text(0) != QLatin1String("ok"))
      return fail(check.ok() ? check.text(0) : QString::fromUtf8(sqlite3_errmsg(m_db)));
  }
  QString why;
  // The schema follows the check, so a database that failed it is not written to. With synchronous
  // FULL, SQLite syncs to disk as it commits, before the handler answers.
  if (!exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;", &why) || !exec(kSchema, &why)) return fail(why);
  // Objects of rolls deleted while a removal failed, or the process stopped.
  if (m_store) {
    // Deleted rows are never dropped, so this goes through all deleted rolls at every start,
    // including those whose objects went long ago. The result is ignored: what cannot be removed
    // now is tried again at the next load.
    Statement deleted(m_db, "SELECT roll_id FROM rolls WHERE is_deleted = 1");
    while (deleted.next()) m_store->removeRoll(deleted.text(0));
  }
  return true;
}

std::vector<BodyLimit> RollService::bodyLimits() const {
  // Titles, descriptions and picture records are short texts.
  return {{"/api/brimtessa/", 64 * 1024}};
}

std::string RollService::partyOf(const std::string& authorization) const {
  return m_account ? m_account->partyOf(authorization) : std::string();
}

void RollService::registerRoutes(httplib::Server& server, const ServiceContext&) {
  using namespace httplib;
  // The group takes exactly one path segment, which the handlers read back as req.matches[1]. A
  // pattern has to match the whole path, so this one alone does not take ".../pics".
  const std::string roll = R"(/api/brimtessa/rolls/([^/]+))";
  // The fixed paths come before the roll-id pattern, which would take them.
  server.Get("/api/brimtessa/rolls", [this](const Request& q, Response& s) { list(q, s, false); });
  server.Get("/api/brimtessa/rolls/archived", [this](const Request& q, Response& s) { list(q, s, true); });
  server.Post("/api/brimtessa/rolls/create", [this](const Request& q, Response& s) { create(q, s); });
  server.Get(roll, [this](const Request& q, Response& s) { detail(q, s); });
  server.Post(roll + "/close", [this](const Request& q, Response& s) { close(q, s); });
  server.Post(roll + "/delete", [this](const Request& q, Response& s) { remove(q, s); });
  server.Post(roll + "/reopen", [this](const Request& q, Response& s) { reopen(q, s); });
  server.Get(roll + "/pics", [this](const Request& q, Response& s) { pics(q, s); });
  server.Post(roll + "/pics/add", [this](const Request& q, Response& s) { addPic(q, s); });
  server.Post(roll + "/recharge/pic", [this](const Request& q, Response& s) { recharge(q, s); });
  server.Get(roll + "/sts-token", [this](const Request& q, Response& s) { stsToken(q, s); });
}

// None means the 401 has already been sent, so the handler must return without writing another
// answer.
std::optional<qint64> RollService::caller(const httplib::Request& req, httplib::Response& res) const {
  const qint64 user = m_account ? m_account->userForAccessToken(bearerToken(req)) : -1;
  if (user < 0) {
    refuse(res, 401, QStringLiteral("未授权"));
    return std::nullopt;
  }
  return user;
}

// The caller holds m_mutex. On none the refusal is already sent; otherwise the roll is returned as
// rollFrom builds it, and handlers take quota, status and counts from that object instead of
// querying again.
std::optional<QJsonObject> RollService::ownRoll(const QString& rollId, qint64 userId, httplib::Response& res,
                                                bool deletedToo) {
  Statement s(m_db, (std::string("SELECT ") + kRollColumns + " FROM rolls r WHERE r.roll_id = ?1 AND r.user_id = ?2").c_str());
  s.bind(1, rollId).bind(2, userId);
  if (s.next()) {
    QJsonObject roll = rollFrom(s);
    // A deleted roll falls through to the same 404 as a missing one unless the caller asked for
    // deleted rolls too.
    if (deletedToo || !roll.contains("is_deleted")) return roll;
  } else if (!s.ok()) {
    refuse(res, 500, QStringLiteral("数据库错误"));
    return std::nullopt;
  }
  // Another user's roll looks exactly like one that does not exist.
  refuse(res, 404, QStringLiteral("ROLL 不存在"));
  return std::nullopt;
}

void RollService::list(const httplib::Request& req, httplib::Response& res, bool archived) {
  const auto user = caller(req, res);
  if (!user) return;
  const auto limit = queryNumber(req, "limit", kDefaultLimit, 1, kMaxLimit);
  const auto offset = queryNumber(req, "offset", 0, 0, std::numeric_limits<int>::max());
  if (!limit || !offset) return refuse(res, 400, QStringLiteral("limit 或 offset 不正确"));
  std::optional<QString> status;
  // The archived route fixes the status and ignores a status in the query. On the plain route no
  // status means all that are not deleted, and an unknown one gives an empty list, not an error.
  if (archived)
    status = QStringLiteral("archived");
  else if (req.has_param("status"))
    status = QString::fromStdString(req.get_param_value("status"));

  std::lock_guard lock(m_mutex);
  // Count and page share this filter, so the total fits the pages. A NULL ?2 makes the status test
  // true for every row. With 120 matching rolls, limit 50 and offset 100 return the last 20 and a
  // total of 120.
  const char* filter = " FROM rolls r WHERE r.user_id = ?1 AND r.is_deleted = 0 AND (?2 IS NULL OR r.status = ?2)";
  Statement count(m_db, (std::string("SELECT COUNT(*)") + filter).c_str());
  count.bind(1, *user).bindOptional(2, status);
  const qint64 total = count.next() ? count.number(0) : 0;
  // Rows are never deleted from this table, so rowid grows with each new roll and descending order
  // puts the newest first.
  Statement s(m_db, (std::string("SELECT ") + kRollColumns + filter + " ORDER BY r.rowid DESC LIMIT ?3 OFFSET ?4").c_str());
  s.bind(1, *user).bindOptional(2, status).bind(3, *limit).bind(4, *offset);
  QJsonArray rolls;
  while (s.next()) rolls.append(rollFrom(s));
  // Either query may have stopped early on an error; the partial list, or the 0 standing in for a
  // failed count, is discarded here.
  if (!count.ok() || !s.ok()) return refuse(res, 500, QStringLiteral("数据库错误"));
  reply(res, 200, {{"success", true},
                   {"data", QJsonObject{{"rolls", rolls}, {"total", total}, {"limit", *limit}, {"offset", *offset}}}});
}

void RollService::detail(const httplib::Request& req, httplib::Response& res) {
  const auto user = caller(req, res);
  if (!user) return;
  std::lock_guard lock(m_mutex);
  if (const auto roll = ownRoll(QString::fromStdString(req.matches[1]), *user, res))
    reply(res, 200, {{"success", true}, {"data", *roll}});
}

void RollService::create(const httplib::Request& req, httplib::Response& res) {
  const auto user = caller(req, res);
  if (!user) return;
  const auto body = jsonBody(req);
  if (!body) return refuse(res, 400, QStringLiteral("请求格式错误"));
  // A missing title or one that is not a string becomes empty text here and is caught by the blank
  // check below.
  const QString title = body->value("title").toString().trimmed();
  std::optional<QString> description;
  if (!optionalText(*body, "description", &description)) return refuse(res, 400, QStringLiteral("描述不正确"));
  // A title is one line shown as it is: nothing in it may hide or reorder
  // text, and what is left must show something.
  if (hasLoneSurrogates(title)) return refuse(res, 400, QStringLiteral("标题不能包含无效字符"));
  if (hasControlCharacters(title) || hasInvisibleCharacters(title))
    return refuseControlCharacters(res, QStringLiteral("标题"));
  if (isBlank(title)) return refuse(res, 400, QStringLiteral("标题不能为空"));
  if (characterCount(title) > kMaxTitleChars)
    return refuse(res, 400, QStringLiteral("标题不能超过 %1 个字符").arg(kMaxTitleChars));
  if (description && hasControlCharacters(*description, true))
    return refuseControlCharacters(res, QStringLiteral("描述"));

  std::lock_guard lock(m_mutex);
  QString rollId;
  // Up to eight random ids are tried. Deleted rolls still hold theirs, so an id is not given out
  // twice and a new roll cannot inherit the prefix of an old one's objects.
  for (int tries = 0; tries < 8 && rollId.isEmpty(); ++tries) {
    const QString candidate = QStringLiteral("R") + randomHex(8).toUpper();
    Statement taken(m_db, "SELECT 1 FROM rolls WHERE roll_id = ?1");
    taken.bind(1, candidate);
    // No row counts as free only if the query worked; a failed lookup uses up a try, and eight of
    // them end in the 500 below.
    if (!taken.next() && taken.ok()) rollId = candidate;
  }
  if (rollId.isEmpty()) return refuse(res, 500, QStringLiteral("数据库错误"));
  // Spent only once an id is found, so failing to find one costs nothing. No transaction spans the
  // wallet and this database, hence the explicit return of the ticket if the insert fails.
  if (!spendTickets(*m_account, *user, 1, res)) return;
  const QString t = localTimeText(rollNow());
  Statement insert(m_db,
                   "INSERT INTO rolls(roll_id, user_id, title, description, status, pic_quota, pic_quota_total, "
                   "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, 'draft', ?5, ?5, ?6, ?6)");
  // ?5 and ?6 each fill two columns: remaining and total quota start out equal at one block, and
  // the roll starts with the same creation and update time.
  insert.bind(1, rollId).bind(2, *user).bind(3, title).bind(4, description.value_or(QString())).bind(5, kQuotaBlock).bind(6, t);
  if (!insert.run()) {
    // The ticket goes back: no roll was made for it.
    if (m_account->changeRollTickets(*user, 1) != AccountService::TicketChange::done)
      m_console(QStringLiteral("[roll] ❌ 无法退还用户 %1 的 ROLL-TICKET").arg(*user));
    return refuse(res, 500, QStringLiteral("数据库错误"));
  }
  m_console(QStringLiteral("[roll] 新建 ROLL %1（用户 %2）").arg(rollId).arg(*user));
  reply(res, 200, {{"success", true},
                   {"data", QJsonObject{{"roll_id", rollId}, {"title", title}, {"status", QStringLiteral("draft")}}}});
}

void RollService::close(const httplib::Request& req, httplib::Response& res) {
  const auto user = caller(req, res);
  if (!user) return;
  std::lock_guard lock(m_mutex);
  const QString rollId = QString::fromStdString(req.matches[1]);
  const auto roll = ownRoll(rollId, *user, res);
  if (!roll) return;
  // Closing a roll that is already archived keeps its first closing time, so a repeated request
  // gets the same closed_at; only updated_at moves on.
  const QString closedAt = roll->contains("closed_at") && roll->value("status") == QLatin1String("archived")
                               ? roll->value("closed_at").toString()
                               : localTimeText(rollNow());
  // Selecting by roll_id alone is enough because ownRoll has confirmed the owner under the same
  // lock.
  Statement s(m_db, "UPDATE rolls SET status = 'archived', closed_at = ?2, updated_at = ?3 WHERE roll_id = ?1");
  if (!s.bind(1, rollId).bind(2, closedAt).bind(3, localTimeText(rollNow())).run())
    return refuse(res, 500, QStringLiteral("数据库错误"));
  reply(res, 200, {{"success", true},
                   {"data", QJsonObject{{"roll_id", rollId}, {"status", QStringLiteral("archived")}, {"closed_at", closedAt}}}});
}

void RollService::reopen(const httplib::Request& req, httplib::Response& res) {
  const auto user = caller(req, res);
  if (!user) return;
  std::lock_guard lock(m_mutex);
  const QString rollId = QString::fromStdString(req.matches[1]);
  const auto roll = ownRoll(rollId, *user, res);
  if (!roll) return;
  // Follows the rule addPic applies: a roll is a draft until it has its first picture, then
  // active.
  const QString status = roll->value("pic_count").toInteger() > 0 ? QStringLiteral("active") : QStringLiteral("draft");
  Statement s(m_db, "UPDATE rolls SET status = ?2, closed_at = NULL, updated_at = ?3 WHERE roll_id = ?1");
  if (!s.bind(1, rollId).bind(2, status).bind(3, localTimeText(rollNow())).run())
    return refuse(res, 500, QStringLiteral("数据库错误"));
  // "closed_at" is the closing this reopening ended, empty when there was none.
  reply(res, 200, {{"success", true},
                   {"data", QJsonObject{{"roll_id", rollId},
                                        {"status", status},
                                        {"closed_at", roll->value("closed_at").toString()}}}});
}

void RollService::remove(const httplib::Request& req, httplib::Response& res) {
  const auto user = caller(req, res);
  if (!user) return;
  std::lock_guard lock(m_mutex);
  const QString rollId = QString::fromStdString(req.matches[1]);
  // Deleted rolls are let through so that a second delete is answered 400 below instead of 404.
  const auto roll = ownRoll(rollId, *user, res, true);
  if (!roll) return;
  // The list removes a roll on a 400 too: it was deleted before.
  if (roll->contains("is_deleted")) return refuse(res, 400, QStringLiteral("ROLL 已删除"));
  const QString t = localTimeText(rollNow());
  // The row is marked before any object goes. If the process stops in between, load finds the mark
  // and finishes the removal; the other way round, a roll could remain listed with its objects
  // gone.
  Statement s(m_db, "UPDATE rolls SET status = 'deleted', is_deleted = 1, deleted_at = ?2, updated_at = ?2 WHERE roll_id = ?1");
  if (!s.bind(1, rollId).bind(2, t).run()) return refuse(res, 500, QStringLiteral("数据库错误"));
  // Its upload credentials stop working now; objects left behind by a
  // failure here go at the next start.
  if (m_store) m_store->removeRoll(rollId);
  reply(res, 200, {{"success", true},
                   {"data", QJsonObject{{"roll_id", rollId},
                                        {"status", QStringLiteral("deleted")},
                                        {"is_deleted", 1},
                                        {"deleted_at", t}}}});
}

void RollService::pics(const httplib::Request& req, httplib::Response& res) {
  const auto user = caller(req, res);
  if (!user) return;
  const auto limit = queryNumber(req, "limit", kDefaultLimit, 1, kMaxLimit);
  const auto offset = queryNumber(req, "offset", 0, 0, std::numeric_limits<int>::max());
  if (!limit || !offset) return refuse(res, 400, QStringLiteral("limit 或 offset 不正确"));
  std::lock_guard lock(m_mutex);
  const QString rollId = QString::fromStdString(req.matches[1]);
  const auto roll = ownRoll(rollId, *user, res);
  if (!roll) return;
  // Pages follow the order of registration, not the original_order the client sent.
  Statement s(m_db, (std::string("SELECT ") + kPicColumns + " FROM pics WHERE roll_id = ?1 ORDER BY seq LIMIT ?2 OFFSET ?3").c_str());
  s.bind(1, rollId).bind(2, *limit).bind(3, *offset);
  QJsonArray list;
  while (s.next()) list.append(picFrom(s));
  if (!s.ok()) return refuse(res, 500, QStringLiteral("数据库错误"));
  reply(res, 200, {{"success", true},
                   {"data", QJsonObject{{"pics", list},
                                        {"total", roll->value("pic_count")},
                                        {"limit", *limit},
                                        {"offset", *offset}}}});
}

void RollService::recharge(const httplib::Request& req, httplib::Response& res) {
  const auto user = caller(req, res);
  if (!user) return;
  const auto body = jsonBody(req);
  const auto target = body ? wholeNumber(body->value("target_pic_count"), 1, kMaxRechargePictures) : std::nullopt;
  if (!target) return refuse(res, 400, QStringLiteral("target_pic_count 不正确"));
  std::lock_guard lock(m_mutex);
  const QString rollId = QString::fromStdString(req.matches[1]);
  const auto roll = ownRoll(rollId, *user, res);
  if (!roll) return;
  // The target is the remaining quota wanted: the shortfall is bought in
  // whole blocks, as the sheet showed the cost. A target already met charges
  // nothing, so a repeated request (its first reply lost) never pays twice.
  const qint64 quota = roll->value("pic_quota").toInteger();
  // Rounds the shortfall up to whole blocks. If a block were 100 pictures, a target of 250 with 40
  // left would be 210 short: (210 + 99) / 100 = 3 tickets, adding 300 and leaving 340. A target of
  // 40 or less would need none.
  const qint64 tickets = *target > quota ? (*target - quota + kQuotaBlock - 1) / kQuotaBlock : 0;
  const qint64 pictures = tickets * kQuotaBlock;
  if (tickets == 0)
    return reply(res, 200, {{"success", true},
                            {"data", QJsonObject{{"roll_id", rollId},
                                                 {"pics_recharged", 0},
                                                 {"roll_tickets_used", 0},
                                                 {"pic_quota", quota},
                                                 {"pic_quota_total", roll->value("pic_quota_total")}}}});
  if (!spendTickets(*m_account, *user, tickets, res)) return;
  Statement s(m_db,
              "UPDATE rolls SET pic_quota = pic_quota + ?2, pic_quota_total = pic_quota_total + ?2, updated_at = ?3 "
              "WHERE roll_id = ?1");
  // The tickets are already spent, so a failed update returns the same number; if that fails as
  // well, the console line is the only trace of it.
  if (!s.bind(1, rollId).bind(2, pictures).bind(3, localTimeText(rollNow())).run()) {
    if (m_account->changeRollTickets(*user, tickets) != AccountService::TicketChange::done)
      m_console(QStringLiteral("[roll] ❌ 无法退还用户 %1 的 ROLL-TICKET").arg(*user));
    return refuse(res, 500, QStringLiteral("数据库错误"));
  }
  // The new totals are computed from the values read earlier, which holds because m_mutex keeps
  // other handlers from changing the quota in between.
  reply(res, 200, {{"success", true},
                   {"data", QJsonObject{{"roll_id", rollId},
                                        {"pics_recharged", pictures},
                                        {"roll_tickets_used", tickets},
                                        {"pic_quota", quota + pictures},
                                        {"pic_quota_total", roll->value("pic_quota_total").toInteger() + pictures}}}});
}

void RollService::stsToken(const httplib::Request& req, httplib::Response& res) {
  const auto user = caller(req, res);
  if (!user) return;
  const QString rollId = QString::fromStdString(req.matches[1]);
  // Issued under the lock, so a delete running meanwhile revokes these too.
  std::lock_guard lock(m_mutex);
  // Only ownership matters here, so the roll itself is not kept; deleted rolls are refused too.
  if (!ownRoll(rollId, *user, res)) return;
  if (!m_store) return refuse(res, 503, QStringLiteral("对象存储不可用"));
  const std::optional<ObjectStore::Credentials> issued = m_store->issue(rollId, *user);
  // Credentials that would not outlive a restart are not handed out.
  if (!issued) return refuseUnsaved(res);
  const ObjectStore::Credentials& c = *issued;
  // is_author is constant because only the roll's owner gets this far, and from_cache tells
  // whether earlier credentials were handed out again.
  reply(res, 200, {{"success", true},
                   {"data", QJsonObject{{"secret_id", c.secretId},
                                        {"secret_key", c.secretKey},
                                        {"token", c.token},
                                        {"expires_at", c.expiresAt},
                                        {"is_author", true},
                                        {"from_cache", c.fromCache},
                                        {"bucket", ObjectStore::bucket()},
                                        {"region", ObjectStore::region()}}}});
}

void RollService::addPic(const httplib::Request& req, httplib::Response& res) {
  const auto user = caller(req, res);
  if (!user) return;
  const auto body = jsonBody(req);
  if (!body) return refuse(res, 400, QStringLiteral("请求格式错误"));
  const QString rollId = QString::fromStdString(req.matches[1]);
  static const QRegularExpression picIdPattern(QStringLiteral("^PIC[0-9A-Fa-f]{16}$"));
  const QString picId = body->value("pic_id").toString();
  const QString fileName = body->value("file_name").toString();
  const QString cosKey = body->value("cos_key").toString();
  if (!picIdPattern.match(picId).hasMatch()) return refuse(res, 400, QStringLiteral("pic_id 格式不正确"));
  if (fileName.isEmpty() || fileName.size() > kMaxTextChars) return refuse(res, 400, QStringLiteral("file_name 不正确"));
  if (hasControlCharacters(fileName)) return refuseControlCharacters(res, QStringLiteral("文件名"));
  // The object must lie under the roll's own prefix, where its credentials reach.
  const QString prefix = QStringLiteral("%1%2/").arg(QLatin1String(ObjectStore::kKeyPrefix), rollId);
  // A key that is not already in its stored form, such as one with a leading "/", is refused, not
  // corrected, so the recorded cos_key is exactly the one looked up in the store.
  if (ObjectStore::normalisedKey(cosKey) != cosKey || !cosKey.startsWith(prefix))
    return refuse(res, 400, QStringLiteral("cos_key 不正确"));
  std::optional<QString> mimeType, cosUrl, localFileId;
  std::optional<qint64> fileSize, width, height, originalOrder;
  if (!optionalText(*body, "mime_type", &mimeType) || !optionalText(*body, "cos_url", &cosUrl) ||
      !optionalText(*body, "local_file_id", &localFileId) || !optionalNumber(*body, "file_size", &fileSize) ||
      !optionalNumber(*body, "width", &width) || !optionalNumber(*body, "height", &height) ||
      !optionalNumber(*body, "original_order", &originalOrder))
    return refuse(res, 400, QStringLiteral("图片信息不正确"));
  const std::pair<const std::optional<QString>*, const char*> texts[] = {
      {&mimeType, "文件类型"}, {&cosUrl, "图片地址"}, {&localFileId, "本地文件标识"}};
  for (const auto& [text, field] : texts)
    if (*text && hasControlCharacters(**text)) return refuseControlCharacters(res, QString::fromUtf8(field));

  std::lock_guard lock(m_mutex);
  const auto roll = ownRoll(rollId, *user, res);
  if (!roll) return;
  if (roll->value("status") == QLatin1String("archived")) return refuse(res, 400, QStringLiteral("ROLL 已归档"));
  const qint64 quota = roll->value("pic_quota").toInteger();
  {
    // A picture registered again (a retried request) spends nothing.
    Statement known(m_db, "SELECT 1 FROM pics WHERE roll_id = ?1 AND pic_id = ?2");
    // Looked up before the object and quota checks, so a retry succeeds even when the first
    // attempt used the last of the quota. Should this query fail, the UNIQUE constraint still
    // stops a second record.
    known.bind(1, rollId).bind(2, picId);
    if (known.next())
      return reply(res, 200, {{"success", true},
                              {"data", QJsonObject{{"pic_id", picId}, {"roll_id", rollId}, {"remaining_quota", quota}}}});
  }
  // A record names an object that is there, or it is not made.
  if (!m_store) return refuse(res, 503, QStringLiteral("对象存储不可用"));
  // Asked while holding m_mutex, which remove also takes, so the roll's deletion cannot slip in
  // between this check and the insert.
  if (!m_store->hasObject(cosKey)) return refuse(res, 400, QStringLiteral("cos_key 对应的对象不存在"));
  if (quota <= 0)
    return reply(res, 400, {{"success", false},
                            {"error", QStringLiteral("Insufficient pic quota")},
                            {"current_quota", quota},
                            {"quota_total", roll->value("pic_quota_total")}});
  const QString t = localTimeText(rollNow());
  // The record and the quota it costs are committed together, so neither can exist without the
  // other. IMMEDIATE takes the write lock now, so a busy database is noticed before anything is
  // inserted.
  if (!exec("BEGIN IMMEDIATE")) return refuse(res, 500, QStringLiteral("数据库错误"));
  Statement insert(m_db,
                   "INSERT INTO pics(roll_id, pic_id, file_name, file_size, mime_type, cos_key, cos_url, local_file_id, "
                   "width, height, original_order, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  insert.bind(1, rollId).bind(2, picId).bind(3, fileName).bind(4, fileSize).bindOptional(5, mimeType).bind(6, cosKey);
  insert.bindOptional(7, cosUrl).bindOptional(8, localFileId).bind(9, width).bind(10, height).bind(11, originalOrder);
  insert.bind(12, t);
  // The first picture turns a draft into an active roll; any other status is kept.
  Statement spend(m_db,
                  "UPDATE rolls SET pic_quota = pic_quota - 1, updated_at = ?2, "
                  "status = CASE WHEN status = 'draft' THEN 'active' ELSE status END WHERE roll_id = ?1");
  spend.bind(1, rollId).bind(2, t);
  // Evaluation stops at the first failure, so quota is not touched after a failed insert and
  // nothing is committed unless both writes worked.
  if (!insert.run() || !spend.run() || !exec("COMMIT")) {
    // The result is ignored: some errors make SQLite roll back by itself, and this then merely
    // reports that no transaction is open.
    exec("ROLLBACK");
    return refuse(res, 500, QStringLiteral("数据库错误"));
  }
  reply(res, 200, {{"success", true},
                   {"data", QJsonObject{{"pic_id", picId}, {"roll_id", rollId}, {"remaining_quota", quota - 1}}}});
}

}  // namespace localservice
