// Rows of the favourites database as the store reads them back: fav.db is a
// file on disk that another version, a crash or a hand-edit may have left
// with any value in any column (SQLite keeps what it is given, whatever the
// declared type). The input is one row: for each of the six columns a type
// byte (NULL, integer, real, text, blob) and its value.
#include <QCoreApplication>
#include <QDir>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <sqlite3.h>

#include "FuzzSupport.h"
#include "favourites/FavourManager.h"
#include "favourites/LocalDatabaseManager.h"
#include "platform/ReferenceDate.h"

namespace {

// The order is that of the bound parameters: entry 0 is column 1, whose text later serves as the
// lookup key.
const char* const kFavRowsColumns[] = {"file_path", "file_name", "is_favour", "favour_type", "created_at",
                                       "updated_at"};

// Never reads past end: once the input runs out, byte() gives 0. A short input therefore still
// fills all six columns, the rest with type 0, which is NULL.
struct FavRowsReader {
  const uint8_t* at;
  const uint8_t* end;
  uint8_t byte() { return at < end ? *at++ : 0; }
  QByteArray bytes() {
    // The length byte asks for up to 255 bytes and gets no more than are left: a length of 200
    // with 3 bytes remaining yields 3.
    const size_t n = std::min<size_t>(byte(), size_t(end - at));
    QByteArray out(reinterpret_cast<const char*>(at), qsizetype(n));
    at += n;
    return out;
  }
  // Most significant byte first, as favRowsNumber writes it. Missing bytes count as zero, so a
  // lone 01 at the end reads as 0x0100000000000000.
  qint64 integer() {
    quint64 v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | byte();
    return qint64(v);
  }
};

// Type, one length byte, then the payload: "heart" as text is 03 05 and its five letters. A single
// length byte means payloads of at most 255 bytes.
QByteArray favRowsValue(char type, const QByteArray& payload) { return QByteArray(1, type) + char(payload.size()) + payload; }
// Numbers have a fixed eight bytes and no length byte, so the reader must know the type before it
// can tell where the next column starts.
QByteArray favRowsNumber(char type, qint64 v) {
  QByteArray out(1, type);
  for (int i = 7; i >= 0; --i) out += char((quint64(v) >> (8 * i)) & 0xff);
  return out;
}
// Carries the double's bit pattern, not its rounded value; the target copies the bits back the
// same way, so NaN and infinities can be reached too.
QByteArray favRowsReal(double d) {
  qint64 bits;
  std::memcpy(&bits, &d, sizeof bits);
  return favRowsNumber(2, bits);
}

// The limit is widened by kOffsetSeconds, so a time that far beyond kMaxAbsSeconds still passes.
bool favRowsSaneDate(const QDateTime& t) {
  const double s = ReferenceDate::toSeconds(t);
  return std::isfinite(s) && std::fabs(s) <= ReferenceDate::kMaxAbsSeconds + double(ReferenceDate::kOffsetSeconds);
}

}  // namespace

QList<QByteArray> fuzz::seeds() {
  const QByteArray path = favRowsValue(3, "/home/u/roll01/IMG_0001.jpg");
  const QByteArray name = favRowsValue(3, "IMG_0001.jpg");
  return {
      path + name + favRowsNumber(1, 1) + favRowsValue(3, "heart") + favRowsReal(1.7e9) + favRowsReal(1.7e9 + 5),
      path + name + favRowsNumber(1, 0) + favRowsValue(0, {}) + favRowsNumber(1, 1700000000) + favRowsValue(3, "x"),
      path + name + favRowsNumber(1, 1) + favRowsValue(3, "NEXT") + favRowsReal(1e300) + favRowsReal(-1e300),
      favRowsValue(4, QByteArray("/a/\xff\xfe\0b.jpg", 12)) + favRowsValue(4, "\xff") + favRowsValue(3, "1") +
          favRowsValue(4, "heart") + favRowsNumber(1, std::numeric_limits<qint64>::min()) +
          favRowsNumber(1, std::numeric_limits<qint64>::max()),
      favRowsValue(0, {}) + name + favRowsValue(2, {}) + favRowsValue(3, "") + favRowsValue(3, "") + favRowsValue(0, {}),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  // Opened once and kept for all runs, since only the row changes between inputs. setUpOnce has to
  // come first: it makes the home path point into the sandbox.
  static LocalDatabaseManager* db = [] {
    const QString folder = QDir::homePath() + QStringLiteral("/fav-rows");
    QDir().mkpath(folder);
    return new LocalDatabaseManager(folder + QStringLiteral("/fav.db"));
  }();
  static FavourManager* store = [] {
    auto* s = new FavourManager(*db);
    s->createTableIfNeeded();
    return s;
  }();
  fuzz::check(db->isOpen(), "no database in the sandbox");
  // Without this, a row left by an earlier input could cause a failure that the saved input alone
  // does not reproduce.
  db->execute(QStringLiteral("DELETE FROM favourites;"));

  FavRowsReader in{data, data + size};
  QString insert = QStringLiteral("INSERT OR IGNORE INTO favourites (");
  for (int i = 0; i < 6; ++i) insert += QLatin1String(i ? ", " : "") + QLatin1String(kFavRowsColumns[i]);
  insert += QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?);");
  QString lookup;
  {
    // Held only while the raw statement is in use; the block ends before the store's own calls
    // begin.
    auto held = db->lock();
    sqlite3_stmt* stmt = nullptr;
    fuzz::check(sqlite3_prepare_v2(db->db(), insert.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK,
                "the insert does not prepare");
    for (int column = 1; column <= 6; ++column) {
      // The remainder makes any byte a valid type: 7 gives 2, a real.
      switch (in.byte() % 5) {
        case 0: sqlite3_bind_null(stmt, column); break;
        case 1: sqlite3_bind_int64(stmt, column, in.integer()); break;
        case 2: {
          const qint64 bits = in.integer();
          double d;
          std::memcpy(&d, &bits, sizeof d);
          sqlite3_bind_double(stmt, column, d);
          break;
        }
        case 3: {
          const QByteArray text = in.bytes();
          // Set only when the path is bound as text. For any other type it stays empty and the
          // fetch at the end is skipped.
          if (column == 1) lookup = QString::fromUtf8(text);
          // SQLITE_TRANSIENT has SQLite take its own copy, needed because text is gone before the
          // statement is stepped.
          sqlite3_bind_text(stmt, column, text.constData(), int(text.size()), SQLITE_TRANSIENT);
          break;
        }
        default: {
          const QByteArray blob = in.bytes();
          sqlite3_bind_blob(stmt, column, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
        }
      }
    }
    sqlite3_step(stmt);  // NOT NULL columns may refuse the row: then the table stays empty
    sqlite3_finalize(stmt);
  }

  store->cleanupInvalidRecords();
  store->loadAllRecords();
  // Lets anything queued for this thread run before the records are read.
  QCoreApplication::processEvents();
  for (const FavourRecord& r : store->records.get()) {
    fuzz::check(favRowsSaneDate(r.createdAt) && favRowsSaneDate(r.updatedAt), "a stored time became no date");
    r.toJson();
  }
  store->favouriteRecords();
  if (!lookup.isEmpty()) {
    // Finding nothing is no error: the insert may have been refused or the cleanup may have
    // removed the row.
    if (const auto record = store->fetchRecord(lookup)) {
      fuzz::check(favRowsSaneDate(record->createdAt), "a fetched time became no date");
      fuzz::check(!record->filePath.isEmpty(), "a record without its path");
    }
  }
  return 0;
}
