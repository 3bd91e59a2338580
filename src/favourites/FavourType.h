#pragma once
#include <QDateTime>
#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

struct sqlite3_stmt;

// The eleven marks a picture can get. The order is fixed: mark keys and
// pickers choose a type by its position in allCases().
class FavourType {
 public:
  enum Case { next, sss, s, a, heart, diamond, grass, black, hhh, h, nice };

  constexpr FavourType(Case c) : m_case(c) {}  // NOLINT: implicit on purpose

  // Exact, case-sensitive match of the stored form; anything else is none.
  static std::optional<FavourType> fromRawValue(const QString& raw);
  static const QList<FavourType>& allCases();

  Case value() const { return m_case; }
  int position() const { return int(m_case); }
  QString rawValue() const;     // stored form (favour_type column)
  QString displayName() const;  // full text for the user
  QString badgeSymbol() const;  // short form for small badges
  QString folderName() const;   // type folder inside a repertoire bundle

  friend bool operator==(FavourType x, FavourType y) { return x.m_case == y.m_case; }
  friend bool operator!=(FavourType x, FavourType y) { return x.m_case != y.m_case; }

 private:
  Case m_case;
};

inline size_t qHash(FavourType t, size_t seed = 0) { return qHash(t.rawValue(), seed); }

// One row of the favourites table as the rest of the application sees it.
struct FavourRecord {
  qint64 id = 0;
  QString filePath;
  QString fileName;
  bool isFavour = false;
  std::optional<FavourType> favourType;
  QDateTime createdAt;
  QDateTime updatedAt;

  bool operator==(const FavourRecord&) const = default;

  // Reads the current row of a statement that selected id, file_path,
  // file_name, is_favour, favour_type, created_at, updated_at in that order.
  static FavourRecord fromRow(sqlite3_stmt* stmt);

  // Keyed form ("id", "filePath", ..., dates as seconds since 2001-01-01);
  // "favourType" only when present. Every other key is required on reading.
  QJsonObject toJson() const;
  static std::optional<FavourRecord> fromJson(const QJsonObject& object);
};
