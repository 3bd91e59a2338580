// Damaged and hostile property lists, as a card or a synced folder delivers
// them: every reader (settings, bookmarks, bundles) must survive them, say so
// and lose nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TestSupport.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"
#include "repertoire/KelvraBundleManager.h"

using TestSupport::LogCapture;

namespace {

// A binary plist from raw objects: `objects` in order, references one byte.
QByteArray bplist(const QList<QByteArray>& objects, quint64 top = 0, quint64 declaredObjects = 0) {
  // The header takes eight bytes, so the first object lies at offset 8. Each offset is noted
  // before its object is appended.
  QByteArray out("bplist00");
  QList<quint64> offsets;
  for (const QByteArray& o : objects) {
    offsets << quint64(out.size());
    out += o;
  }
  const quint64 table = quint64(out.size());
  // Two bytes for each offset, high byte first, which matches the offset size in the trailer.
  // Objects must therefore start below 65536.
  for (quint64 off : offsets) {
    out += char(off >> 8);
    out += char(off & 0xFF);
  }
  QByteArray trailer(32, '\0');
  trailer[6] = 2;  // offset size
  trailer[7] = 1;  // reference size
  // Writes big-endian: the first byte is the value shifted right by 56 bits, the last by none.
  auto put64 = [&](int at, quint64 v) {
    for (int i = 0; i < 8; ++i) trailer[at + i] = char((v >> (8 * (7 - i))) & 0xFF);
  };
  // Zero stands for the true count. Another value lets a file claim more objects than its table
  // lists.
  put64(8, declaredObjects ? declaredObjects : quint64(objects.size()));
  put64(16, top);
  put64(24, table);
  return out + trailer;
}

// The high half of the marker byte says string, the low half its length: "/photos" has 7 bytes and
// gets 0x57. A low half of 15 would mean that the length follows separately.
QByteArray ascii(const QByteArray& s) { return char(0x50 | s.size()) + s; }  // shorter than 15 bytes
// The references are positions in the list given to bplist: dict1(1, 2) takes object 1 as its key
// and object 2 as its value.
QByteArray dict1(int keyRef, int valueRef) { return QByteArray("\xD1") + char(keyRef) + char(valueRef); }

// Escapes nothing, so a body can carry broken markup or a NUL byte straight into the file.
QByteArray xml(const QByteArray& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// The tags balance, so depth is the only trouble here: a reader that recurses once per level can
// run out of stack.
QByteArray nested(int depth) {
  return xml(QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth));
}

// Every container refers to the next one 200 times: a billion-node tree from
// a few hundred bytes.
QByteArray sharedTree() {
  QList<QByteArray> objects;
  for (int level = 0; level < 4; ++level) {
    QByteArray a("\xAF\x10\xC8");  // array, count in the next integer: 200
    // Array 0 holds 200 references to object 1, and so on down to array 3, which refers to the
    // single true value, object 4. Expanded, that makes 200^4, or 1.6 billion, leaves.
    a += QByteArray(200, char(level + 1));
    objects << a;
  }
  objects << QByteArray("\x09");
  return bplist(objects);
}

struct Damaged {
  const char* name;
  QByteArray bytes;
  // Whole markup with one value that cannot be read: settings lose only that
  // entry (test_settings_values.cpp); other readers refuse the whole.
  bool oneValue = false;
};

// One set of inputs for all the readers tested below, so a new row has to hold for each of them,
// or carry oneValue where settings keep the rest.
std::vector<Damaged> damagedInputs() {
  const QByteArray good = UserDefaults::toBinaryPlist(QVariantMap{{"path", "/photos"}, {"inode", 7}});
  // A binary plist is read from its trailer, the last 32 bytes, so losing the second half takes
  // away the place of the offset table.
  const QByteArray truncated = good.left(good.size() / 2);
  // A NUL ends a C string literal when it becomes a QByteArray, so it is added as a byte of its
  // own. The binary rows pass an explicit length for the same reason.
  const QByteArray nul(1, '\0');
  // In the binary rows a marker ending in F is followed by its count as an integer. 5F 13 and
  // eight bytes claim a string of 2^63-1 bytes, so adding that length to a position overflows a
  // signed 64-bit number. A1 00 is an array whose one element is object 0, the array itself.
  return {
      {"empty", QByteArray()},
      {"NUL in an XML string", xml("<dict><key>path</key><string>/pho" + nul + "tos</string></dict>"), true},
      {"NUL character reference", xml("<dict><key>path</key><string>/pho&#0;tos</string></dict>"), true},
      {"NUL in an XML key", xml("<dict><key>pa" + nul + "th</key><string>x</string></dict>")},
      {"NUL in a binary key", bplist({dict1(1, 2), ascii(QByteArray("pa\0h", 4)), ascii("/photos")})},
      {"NUL in a binary string", bplist({dict1(1, 2), ascii("path"), ascii(QByteArray("/ph\0tos", 7))}), true},
      {"NUL in a UTF-16 string", bplist({dict1(1, 2), ascii("path"), QByteArray("\x62\x00\x41\x00\x00", 5)}), true},
      {"truncated binary", truncated},
      {"truncated XML", xml("<dict><key>path</key><string>/photos</string></dict>").left(60)},
      {"not a plist", QByteArray("{\"path\": \"/photos\"}")},
      {"XML root is an array", xml("<array><string>/photos</string></array>")},
      {"binary root is a string", bplist({ascii("/photos")})},
      {"key that is not a string", bplist({dict1(1, 2), QByteArray("\x10\x05"), ascii("/photos")})},
      {"huge string length", bplist({dict1(1, 2), ascii("path"), QByteArray("\x5F\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF")})},
      {"huge dict count", bplist({QByteArray("\xDF\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF")})},
      {"huge object count", bplist({dict1(1, 2), ascii("path"), ascii("/photos")}, 0, 0x7FFFFFFFFFFFFFFFull)},
      {"top object out of range", bplist({dict1(1, 2), ascii("path"), ascii("/photos")}, 9)},
      {"reference out of range", bplist({dict1(1, 9), ascii("path")})},
      {"array that contains itself", bplist({QByteArray("\xA1\x00")})},
      {"shared sub-trees", sharedTree()},
      {"deep nesting", nested(100000)},
      {"two root values", xml("<dict/><dict/>")},
      {"text between values", xml("<dict>junk<key>a</key><true/></dict>")},
      {"bad base64", xml("<dict><key>d</key><data>@@@@</data></dict>"), true},
      {"bad integer", xml("<dict><key>n</key><integer>12abc</integer></dict>"), true},
      {"unknown element", xml("<dict><key>n</key><blob>1</blob></dict>")},
  };
}

}  // namespace

TEST(PlistDamage, ReaderRefusesEveryDamagedInput) {
  for (const Damaged& d : damagedInputs()) {
    SCOPED_TRACE(d.name);
    // Starts as true, so a reader that forgets to report a failure does not pass by luck.
    bool ok = true;
    const QVariant v = UserDefaults::fromPlistData(d.bytes, &ok);
    const bool rootIsDict = v.typeId() == QMetaType::QVariantMap;
    // Some rows are sound plists with an array or a string at the root. The reader may accept
    // those; what it must not do is hand back a dictionary as good.
    EXPECT_FALSE(ok && rootIsDict) << "read as " << v.typeName();
  }
}

TEST(PlistDamage, ReaderKeepsWhatTheWritersProduce) {
  // Values that a careless writer would spoil: markup characters, an empty string, a number beyond
  // 32 bits (2^40), bytes including NUL and 0xFF, and a newline in a key. The date has whole
  // seconds, as XML plists hold no fractions.
  const QVariantMap value{{"text", QStringLiteral("红色/a,b & <c>")},
                          {"empty", QString()},
                          {"n", qlonglong(-42)},
                          {"big", qlonglong(1) << 40},
                          {"x", 2.5},
                          {"yes", true},
                          {"blob", QByteArray("\x00\x01\xFF", 3)},
                          {"when", QDateTime(QDate(2024, 5, 1), QTime(10, 30, 15), Qt::UTC)},
                          {"list", QVariantList{1, "two", QVariantMap{{"k", false}}}},
                          {"key with / and \n newline", QVariantList{}}};
  for (const QByteArray& bytes : {UserDefaults::toXmlPlist(value), UserDefaults::toBinaryPlist(value)}) {
    SCOPED_TRACE(bytes.left(8).toStdString());
    bool ok = false;
    const QVariant back = UserDefaults::fromPlistData(bytes, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(back, QVariant(value));
  }
}

// Settings: the damaged file is kept byte for byte under another name, the
// application starts with empty settings and saves to a fresh file.
TEST(PlistDamage, DamagedSettingsAreSetAsideAndTheAppStarts) {
  for (const Damaged& d : damagedInputs()) {
    if (d.bytes.isEmpty() || d.oneValue) continue;
    SCOPED_TRACE(d.name);
    // A new folder for each row, so the count of files set aside below belongs to this row alone.
    const QString dir = TestSupport::makeTempDir("defaults-damage");
    const QString path = dir + "/defaults.plist";
    ASSERT_TRUE(TestSupport::writeBytes(path, d.bytes));
    // Made before the settings object, so that what its constructor logs is caught.
    LogCapture log;
    UserDefaults defaults(path);
    EXPECT_TRUE(defaults.keys().isEmpty());
    const QStringList aside = QDir(dir).entryList({"defaults.plist.damaged-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(TestSupport::readBytes(dir + "/" + aside.first()), d.bytes);
    EXPECT_TRUE(log.contains(QStringLiteral("UserDefaults - ⚠️ 无法读取设置文件，已另存为: ") + dir + "/" + aside.first()));
    defaults.set("after", true);
    // The first object is still alive here, so the value must have reached the disk without
    // waiting for its destructor.
    UserDefaults again(path);
    EXPECT_TRUE(again.boolValue("after"));
  }
}

TEST(PlistDamage, DamagedBookmarksDoNotResolve) {
  const QString folder = TestSupport::makeTempDir("bookmark-damage");
  const auto good = Bookmark::create(folder);
  ASSERT_TRUE(good);
  // Shows that the folder and an undamaged bookmark do resolve, so the refusals below come from
  // the damage.
  ASSERT_TRUE(Bookmark::resolve(*good));
  for (const Damaged& d : damagedInputs()) {
    SCOPED_TRACE(d.name);
    EXPECT_FALSE(Bookmark::resolve(d.bytes));
  }
}

TEST(PlistDamage, DamagedBundleInfoIsReportedUnreadable) {
  const QString root = TestSupport::makeTempDir("bundle-damage");
  for (const Damaged& d : damagedInputs()) {
    SCOPED_TRACE(d.name);
    const QString bundle = root + "/Shoot.kelvra";
    // The path is the same for every row, so what the last one left is removed first.
    QDir(bundle).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(bundle + "/Contents"));
    ASSERT_TRUE(TestSupport::writeBytes(bundle + "/Contents/Info.plist", d.bytes));
    // A new capture for each row: a message from an earlier one cannot satisfy the check below.
    LogCapture log;
    EXPECT_FALSE(KelvraBundleManager::shared().readMetadata(bundle));
    bool logged = false;
    for (const QString& line : log.lines())
      logged = logged || line.startsWith(QStringLiteral("KelvraBundleManager - 读取元数据失败: "));
    EXPECT_TRUE(logged);
    // Reading must leave the damaged file as it was, byte for byte, so that it can still be
    // rescued.
    EXPECT_EQ(TestSupport::readBytes(bundle + "/Contents/Info.plist"), d.bytes);
  }
}
