/*
 * Pins down the fixed list of favourite types and the two ways a FavourRecord is read: from an
 * SQLite row and from its JSON form. The raw value of a type links them, since both the
 * favour_type column and the JSON key hold that text. Row reading makes do with NULLs and unknown
 * types, while JSON reading gives no record at all when createdAt is missing or the id is not a
 * whole number.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "TestSupport.h"
#include "favourites/FavourType.h"
#include "favourites/LocalDatabaseManager.h"

TEST(FavourType, ElevenTypesInFixedOrder) {
  // Several texts per type because they differ: SSS and S share the badge S but have folders of
  // their own, and heart is shown as U+2764 while its folder uses U+2665.
  const struct {
    FavourType::Case c;
    const char* raw;
    QString display;
    QString badge;
    QString folder;
  } expected[] = {
      {FavourType::next, "next", "纳入拍摄计划", "Nx", "Nx"},
      {FavourType::sss, "SSS", "SSS", "S", "SSS"},
      {FavourType::s, "S", "S", "S", "S"},
      {FavourType::a, "A", "A", "A", "A"},
      {FavourType::heart, "heart", QString::fromUcs4(U"\u2764\uFE0F"), QString::fromUcs4(U"\u2764\uFE0F"),
       QString::fromUcs4(U"\u2665\uFE0F")},
      {FavourType::diamond, "diamond", QString::fromUcs4(U"\u2666\uFE0F"), QString::fromUcs4(U"\u2666\uFE0F"),
       QString::fromUcs4(U"\u2666\uFE0F")},
      {FavourType::grass, "grass", QString::fromUcs4(U"\u2663\uFE0F"), QString::fromUcs4(U"\u2663\uFE0F"),
       QString::fromUcs4(U"\u2663\uFE0F")},
      {FavourType::black, "black", QString::fromUcs4(U"\u2660\uFE0F"), QString::fromUcs4(U"\u2660\uFE0F"),
       QString::fromUcs4(U"\u2660\uFE0F")},
      {FavourType::hhh, "HHH", "HHH", "H", "HHH"},
      {FavourType::h, "H", "H", "H", "H"},
      {FavourType::nice, "NICE", QString::fromUcs4(U"\U0001F44D"), QString::fromUcs4(U"\U0001F44D"),
       QString::fromUcs4(U"\U0001F44D")},
  };
  const auto& all = FavourType::allCases();
  ASSERT_EQ(all.size(), 11);
  for (int i = 0; i < 11; ++i) {
    const auto& e = expected[i];
    EXPECT_EQ(all[i], FavourType(e.c)) << i;
    EXPECT_EQ(all[i].position(), i);
    EXPECT_EQ(all[i].rawValue(), e.raw) << i;
    EXPECT_EQ(all[i].displayName(), e.display) << i;
    EXPECT_EQ(all[i].badgeSymbol(), e.badge) << i;
    EXPECT_EQ(all[i].folderName(), e.folder) << i;
    EXPECT_EQ(FavourType::fromRawValue(e.raw), all[i]) << i;
  }
  // Near misses: the match is exact, with case and blanks counting and the empty text standing for
  // no type.
  for (const char* notRaw : {"s", "sss", "Heart", "nice", "", " S", "NEXT"})
    EXPECT_FALSE(FavourType::fromRawValue(notRaw).has_value()) << notRaw;
  EXPECT_EQ(qHash(FavourType(FavourType::s)), qHash(QString("S")));
}

TEST(FavourRecord, ReadsRowsWhateverTheyHold) {
  LocalDatabaseManager db(TestSupport::makeTempDir() + "/fav.db");
  // A table without constraints, so it can hold the NULLs that the real one forbids.
  ASSERT_TRUE(db.execute(
      "CREATE TABLE r (id INTEGER, file_path TEXT, file_name TEXT, is_favour INTEGER, favour_type TEXT,"
      " created_at REAL, updated_at REAL);"
      "INSERT INTO r VALUES (1, '/p/a.jpg', 'a.jpg', 1, 'heart', 1700000000.5, 1700000100.0);"
      "INSERT INTO r VALUES (2, '/p/b.jpg', 'b.jpg', 7, 'Heart', NULL, 0);"
      "INSERT INTO r VALUES (3, NULL, NULL, NULL, NULL, 10, 20);"
      "INSERT INTO r VALUES (4, '/p/d.jpg', 'd.jpg', 0, '', 1, 2);"));
  QList<FavourRecord> rows;
  db.query("SELECT id, file_path, file_name, is_favour, favour_type, created_at, updated_at FROM r ORDER BY id;", {},
           [&](sqlite3_stmt* s) { rows.append(FavourRecord::fromRow(s)); });
  ASSERT_EQ(rows.size(), 4);
  EXPECT_EQ(rows[0].favourType, FavourType(FavourType::heart));
  // Stored as seconds with a fraction: 1700000000.5 becomes 1700000000500 ms, so the half second
  // is kept.
  EXPECT_EQ(rows[0].createdAt, QDateTime::fromMSecsSinceEpoch(1700000000500, Qt::UTC));
  EXPECT_TRUE(rows[0].isFavour);
  EXPECT_FALSE(rows[1].favourType.has_value());
  // Row 2 stores 7: the flag is not compared with 1.
  EXPECT_TRUE(rows[1].isFavour);
  EXPECT_EQ(rows[1].filePath, "/p/b.jpg");
  // A NULL number reads from SQLite as 0, hence the start of 1970 and not an invalid date.
  EXPECT_EQ(rows[1].createdAt, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
  EXPECT_EQ(rows[2].filePath, "");
  EXPECT_EQ(rows[2].fileName, "");
  EXPECT_FALSE(rows[2].isFavour);
  EXPECT_FALSE(rows[3].favourType.has_value());
}

TEST(FavourRecord, KeyedForm) {
  FavourRecord r{5, "/p/a.jpg", "a.jpg", true, std::nullopt,
                 QDateTime::fromMSecsSinceEpoch(978307200000 + 1500, Qt::UTC),
                 QDateTime::fromMSecsSinceEpoch(978307200000 + 2500, Qt::UTC)};
  QJsonObject o = r.toJson();
  EXPECT_FALSE(o.contains("favourType"));
  // The JSON times count seconds from 978307200000 ms after 1970, not from 1970 itself: 1500 ms
  // past that point is written as 1.5.
  EXPECT_DOUBLE_EQ(o.value("createdAt").toDouble(), 1.5);
  EXPECT_EQ(FavourRecord::fromJson(o), r);
  r.favourType = FavourType::nice;
  EXPECT_EQ(r.toJson().value("favourType").toString(), "NICE");
  EXPECT_EQ(FavourRecord::fromJson(r.toJson()), r);
  // Without createdAt no record is made, whereas a missing favourType above reads as none.
  o.remove("createdAt");
  EXPECT_FALSE(FavourRecord::fromJson(o).has_value());
}

TEST(FavourRecord, KeyedIdMustBeAWholeNumber) {
  const QJsonObject good = FavourRecord{5, "/p/a.jpg", "a.jpg", true, std::nullopt,
                                        QDateTime::fromMSecsSinceEpoch(978307200000, Qt::UTC),
                                        QDateTime::fromMSecsSinceEpoch(978307200000, Qt::UTC)}
                               .toJson();
  const struct {
    QJsonValue id;
    // nullopt means the whole record is refused, not just its id.
    std::optional<qint64> read;
  } cases[] = {
      {7, 7},          {-1, -1},     {1e300, std::nullopt}, {2.5, std::nullopt},
      {"7", std::nullopt}, {QJsonValue::Undefined, std::nullopt}, {QJsonValue::Null, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QJsonDocument(QJsonArray{c.id}).toJson(QJsonDocument::Compact).toStdString());
    QJsonObject o = good;
    // Undefined stands for a key that is not there, Null for a key with a null value; both have to
    // be refused.
    if (c.id.isUndefined())
      o.remove("id");
    else
      o.insert("id", c.id);
    const auto r = FavourRecord::fromJson(o);
    ASSERT_EQ(r.has_value(), c.read.has_value());
    if (r) { EXPECT_EQ(r->id, *c.read); }
  }
}
