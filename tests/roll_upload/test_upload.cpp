/*
 * Drives the upload of index images against a fake cloud: credentials are fetched, the image is
 * put into the object store, and a registration with the roll service follows only once the store
 * has taken it. Further tests cover how listed records are matched to local files, how the list is
 * paged, which store endpoints are accepted and how a cover is fetched back. Results arrive
 * through callbacks, so the tests wait until one is set and then look at the requests, objects and
 * registrations the fake recorded. The thumbnail cache and the pixel budget outlive a single test,
 * so the cover tests clear or reset them.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QBuffer>
#include <QImage>
#include <QSet>
#include <QJsonObject>
#include <QRegularExpression>

#include "AllowBlocking.h"
#include "FakeRollCloud.h"
#include "TestSupport.h"
#include "platform/ImageSource.h"
#include "roll/client/CoverImageLoader.h"
#include "roll/client/RollPictureSender.h"
#include "roll/client/RollSynToCosAction.h"
#include "services/images/ThumbnailCache.h"

namespace {
// A signed-in session whose callbacks answer at once, inside the call. Each must call its done
// function, or the caller would wait for ever; handle401 answers false, so a rejected token is not
// renewed.
RollSynToCosAction::Session testSession() {
  RollSynToCosAction::Session s;
  s.token = [] { return std::optional<QString>(QStringLiteral("T")); };
  s.ensureTokenValid = [](std::function<void()> done) { done(); };
  s.handle401 = [](std::function<void(bool)> done) { done(false); };
  return s;
}

// The override sends object requests to the given address instead of the host that bucket and
// region would form. The public base URL is a different host on purpose: it shows in the
// registered cos_url, which must not carry the upload address.
ObjectStoreConfig storeAt(const QString& url) {
  ObjectStoreConfig c;
  c.bucket = QStringLiteral("bkt");
  c.region = QStringLiteral("ap-test");
  c.endpointOverride = url;
  c.publicBaseURL = QStringLiteral("https://cdn.example.test");
  return c;
}

// Returns the full path. A mtimeSecs of 0 leaves the file with the time it was written; another
// value matters where the seconds become part of a local file id.
QString writeFile(const QString& dir, const QString& name, const QByteArray& body, qint64 mtimeSecs = 0) {
  const QString path = dir + "/" + name;
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(body);
  // Buffered bytes go out before the time is set; written at close, they would move the
  // modification time again.
  f.flush();
  if (mtimeSecs) f.setFileTime(QDateTime::fromSecsSinceEpoch(mtimeSecs), QFileDevice::FileModificationTime);
  f.close();
  return path;
}

// Encodes a plain red picture. Callers choose the size so that a width or height read back later
// tells which picture it was.
QByteArray jpegBytes(int w = 8, int h = 6) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG");
  return out;
}

// Joins the fake cloud, the action under test and the sender. Member order matters: the action
// takes its addresses from the cloud and the sender is built from the action, so each must be
// declared after what it uses.
struct Harness {
  // The action waits for its own lane as it goes, as the application's does
  // at quit: allowed from the moment the harness goes (first, so it goes last).
  std::unique_ptr<ScopedAllowBlockingForTesting> goingAway;
  FakeRollCloud cloud;
  RollSynToCosAction action{cloud.baseUrl(), storeAt(cloud.baseUrl()), testSession()};
  RollPictureSender sender{action};
  QString dir = TestSupport::makeTempDir(QStringLiteral("upload"));
  ~Harness() { goingAway = std::make_unique<ScopedAllowBlockingForTesting>(); }

  // One index image the way a sync sends it; the failure that stopped it.
  std::optional<RollFailure> sendOne(const QString& path, const STSToken& sts) {
    // The outer optional says whether an answer came, the inner one whether it was a failure. An
    // empty inner value in a filled outer one means the image was sent.
    std::optional<std::optional<RollFailure>> outcome;
    sender.sendIndexImage(cloud.rollId, path, sts, std::nullopt, [&](RollResult<std::optional<qint64>> sent) {
      outcome.emplace(sent.ok() ? std::nullopt : std::optional<RollFailure>(sent.failure()));
    });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return outcome.has_value(); }, 20000));
    // A timeout also returns no failure, the same as success; it is the expectation above that
    // marks the test as failed.
    return outcome.value_or(std::nullopt);
  }
  // Fetches credentials and waits for them. Only a timeout is reported here: a refused request
  // gives an empty token, and the trouble shows when it is used.
  STSToken sts() {
    std::optional<RollResult<STSToken>> got;
    action.fetchSTSToken(cloud.rollId, [&](RollResult<STSToken> r) { got = r; });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return got.has_value(); }, 20000));
    return got && got->ok() ? got->value() : STSToken{};
  }
};
}  // namespace

TEST(RollUpload, OnlyStoredPicturesAreRegistered) {
  Harness h;
  QStringList files;
  files << writeFile(h.dir, "IMG_0001.CR2", jpegBytes(40, 30));  // index JPEG named after a RAW
  files << writeFile(h.dir, "IMG_0002.PNG", jpegBytes());
  files << writeFile(h.dir, "IMG_0003.jpg", jpegBytes());
  // These last three bodies are text the fake store turns into failures: a 403, a dropped
  // connection and a 500.
  files << writeFile(h.dir, "IMG_0004.jpg", "FAIL403 not signed right");
  files << writeFile(h.dir, "IMG_0005.jpg", "DROP the line");
  files << writeFile(h.dir, "IMG_0006.jpg", "FAIL500 busy");
  const STSToken sts = h.sts();
  QStringList failed;
  for (const QString& f : files)
    if (h.sendOne(f, sts)) failed << QFileInfo(f).fileName();
  EXPECT_EQ(failed, (QStringList{"IMG_0004.jpg", "IMG_0005.jpg", "IMG_0006.jpg"}));

  // Every registration names an object that is in the store, as a JPEG.
  ASSERT_EQ(h.cloud.registrations.size(), 3);
  // The names are gathered to show that file_name keeps the local name, RAW or PNG extension
  // included, while the object key ends in .jpg for all of them.
  QStringList registeredNames;
  for (const QJsonObject& reg : h.cloud.registrations) {
    const QString key = reg.value("cos_key").toString();
    EXPECT_TRUE(h.cloud.objects.contains(key)) << key.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^brimtessa/R42/PIC[0-9A-F]{16}\\.jpg$")).match(key).hasMatch())
        << key.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^PIC[0-9A-F]{16}$")).match(reg.value("pic_id").toString()).hasMatch());
    EXPECT_EQ(reg.value("mime_type").toString(), QStringLiteral("image/jpeg"));
    EXPECT_EQ(reg.value("cos_url").toString(), QStringLiteral("https://cdn.example.test/") + key);
    const QString name = reg.value("file_name").toString();
    registeredNames << name;
    // The files were written without a set time, so the expected seconds are read back from disk.
    // In a folder Shoot, a.jpg modified at 1700000000 gives Shoot/a.jpg_1700000000.
    const qint64 secs = QFileInfo(h.dir + "/" + name).lastModified().toSecsSinceEpoch();
    // The folder's name first: sibling folders may hold the same names.
    EXPECT_EQ(reg.value("local_file_id").toString(),
              QFileInfo(h.dir).fileName() + "/" + name + "_" + QString::number(secs));
  }
  registeredNames.sort();
  EXPECT_EQ(registeredNames, (QStringList{"IMG_0001.CR2", "IMG_0002.PNG", "IMG_0003.jpg"}));
  for (const auto& r : h.cloud.requests())
    if (r.method == "PUT") { EXPECT_EQ(r.header("content-type"), "image/jpeg"); }
  // The RAW-named index image was measured as the JPEG it is.
  for (const QJsonObject& reg : h.cloud.registrations)
    if (reg.value("file_name") == "IMG_0001.CR2") { EXPECT_EQ(reg.value("width").toInt(), 40); }

  // Object requests carry no bearer token; roll requests do.
  for (const auto& r : h.cloud.requests()) {
    // The two kinds of request are told apart by path: object keys begin with brimtessa/, and roll
    // service calls go under /api/. The header checked is x-device-type, which belongs to the roll
    // requests alone.
    if (r.target.startsWith("/brimtessa/")) { EXPECT_FALSE(r.headers.contains("x-device-type")); }
    if (r.target.startsWith("/api/")) { EXPECT_EQ(r.header("x-device-type"), "mac"); }
  }
}

// Once the store may have taken the picture, a cancel must not leave an object that no
// registration names. The send is therefore expected to run on to its registration and report
// success.
TEST(RollUpload, ACancelOnceThePutIsOutStillRegistersWhatTheStoreTook) {
  Harness h;
  const QString path = writeFile(h.dir, "IMG_0001.jpg", jpegBytes());
  const STSToken sts = h.sts();
  h.cloud.holdPuts = true;
  // The life of this object is the cancel signal: destroying it asks the send to stop.
  auto abortOn = std::make_unique<QObject>();
  std::optional<RollResult<std::optional<qint64>>> sent;
  h.sender.sendIndexImage(h.cloud.rollId, path, sts, std::nullopt,
                          [&](RollResult<std::optional<qint64>> r) { sent = r; }, abortOn.get());
  // The whole request reached the store; its answer is not out yet.
  ASSERT_TRUE(TestSupport::waitUntil([&] { return !h.cloud.heldPuts.isEmpty(); }, 20000));
  abortOn.reset();
  // Lets the cancel take effect while the store's answer is still held; released at once, the
  // answer might be handled first and the case would not be tested.
  TestSupport::spin(50);
  h.cloud.releaseHeld();
  ASSERT_TRUE(TestSupport::waitUntil([&] { return sent.has_value(); }, 20000));
  EXPECT_TRUE(sent->ok()) << sent->failure().localizedDescription().toStdString();
  ASSERT_EQ(h.cloud.registrations.size(), 1);
  EXPECT_TRUE(h.cloud.objects.contains(h.cloud.registrations[0].value("cos_key").toString()));
}

// A record whose local file id names a folder counts only for that folder and file name; one with
// no folder in its id, or with no id, is matched by its exact file name.
TEST(RollUpload, MatchingIsByNameThenByEqualLocalFileId) {
  const QString dir = TestSupport::makeTempDir(QStringLiteral("match"));
  const QString path = writeFile(dir, "IMG_7.jpg", "x", 1700000123);
  auto pic = [](const QString& name, std::optional<QString> local) {
    return ExistingPic{QStringLiteral("PIC1"), name, std::nullopt, QStringLiteral("2026-01-01 00:00:00"), local};
  };
  struct Case {
    const char* what;
    ExistingPic existing;
    bool matches;
  };
  // The seconds at the end of an id do not decide: the folder's record matches with 1600000000 as
  // well as with 1700000123. The slash is part of the comparison, so Shoot2/ is not taken for
  // Shoot/, and letter case counts.
  const Case cases[] = {
      {"this folder's record", pic("IMG_7.jpg", "Shoot/IMG_7.jpg_1700000123"), true},
      {"this folder's, index image made again", pic("IMG_7.jpg", "Shoot/IMG_7.jpg_1600000000"), true},
      {"a sibling's picture of the same name", pic("IMG_7.jpg", "Other/IMG_7.jpg_1700000123"), false},
      {"a sibling's name that extends this one", pic("IMG_7.jpg", "Shoot2/IMG_7.jpg_1700000123"), false},
      {"this folder, another name", pic("IMG_8.jpg", "Shoot/IMG_8.jpg_1700000123"), false},
      {"older record naming no folder", pic("IMG_7.jpg", "IMG_7.jpg_1600000000"), true},
      {"older record, another file's id", pic("IMG_7.jpg", "other.jpg_1700000123"), true},
      {"other case of the name", pic("img_7.jpg", "img_7.jpg_1600000000"), false},
      {"same name, no id", pic("IMG_7.jpg", std::nullopt), true},
      {"other name, no id", pic("IMG_8.jpg", std::nullopt), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RollSynToCosAction::matchUploadedPicture("Shoot", "IMG_7.jpg", {c.existing}).has_value(), c.matches)
        << c.what;
  EXPECT_FALSE(RollSynToCosAction::matchUploadedPicture("Shoot", "IMG_7.jpg", {}).has_value());
  // The folder's own record wins over an older one of the same name.
  ExistingPic older = pic("IMG_7.jpg", "IMG_7.jpg_1600000000");
  ExistingPic own = pic("IMG_7.jpg", "Shoot/IMG_7.jpg_1700000123");
  own.picId = QStringLiteral("PIC2");
  // The older record is listed first and would match alone, so taking the first match would return
  // the wrong one.
  EXPECT_EQ(RollSynToCosAction::matchUploadedPicture("Shoot", "IMG_7.jpg", {older, own}), own);

  // An older record of a name a sibling holds too cannot be told apart.
  const std::vector<ExistingPic> listed{pic("IMG_7.jpg", "IMG_7.jpg_1600000000"),
                                        pic("IMG_8.jpg", "Shoot/IMG_8.jpg_1700000123")};
  // IMG_7.jpg is returned because its record names no folder and a sibling holds the name too. The
  // record of IMG_8.jpg names its folder, so nothing is in doubt, and without sibling names there
  // is nothing to confuse.
  EXPECT_EQ(RollSynToCosAction::ambiguousName({"IMG_7.jpg"}, listed), QString("IMG_7.jpg"));
  EXPECT_FALSE(RollSynToCosAction::ambiguousName({"IMG_8.jpg"}, listed));
  EXPECT_FALSE(RollSynToCosAction::ambiguousName({}, listed));
  EXPECT_EQ(RollSynToCosAction::localFileId("Shoot", "a.jpg", 1700000000), "Shoot/a.jpg_1700000000");
}

// With 2400 records and pages of 1000, the offsets are 0, 1000 and 2000, and the last page brings
// 400. Stopping early would make a picture already uploaded look new.
TEST(RollUpload, PictureListIsReadPageByPageUntilTheTotal) {
  Harness h;
  const QString late = writeFile(h.dir, "late.jpg", jpegBytes(), 1700000500);
  const QString fresh = writeFile(h.dir, "fresh.jpg", jpegBytes(), 1700000600);
  // Each record gets its own id, padded with zeros to 16 digits, and its own file name. Record
  // 2300 keeps the name f2300.jpg when its local id is changed below, so late.jpg can be found
  // only by the folder and name in that id.
  h.cloud.addPics(2400, [](int i) {
    return QJsonObject{{"pic_id", QStringLiteral("PIC%1").arg(i, 16, 10, QChar('0'))},
                       {"file_name", QStringLiteral("f%1.jpg").arg(i)},
                       {"created_at", "2026-01-01 00:00:00"},
                       {"local_file_id", QStringLiteral("f%1.jpg_1700000500").arg(i)}};
  });
  // Beyond the first two pages.
  h.cloud.pics[2300]["local_file_id"] = QStringLiteral("Shoot/late.jpg_1700000500");

  std::optional<RollResult<std::vector<ExistingPic>>> listed;
  h.action.fetchExistingPics(h.cloud.rollId, [&](RollResult<std::vector<ExistingPic>> r) { listed = std::move(r); });
  ASSERT_TRUE(TestSupport::waitUntil([&] { return listed.has_value(); }));
  ASSERT_TRUE(listed->ok());
  EXPECT_EQ(listed->value().size(), 2400u);
  EXPECT_EQ(h.cloud.count("GET", "/api/brimtessa/rolls/R42/pics?limit=1000&offset=0"), 1);
  EXPECT_EQ(h.cloud.count("GET", "/api/brimtessa/rolls/R42/pics?limit=1000&offset=1000"), 1);
  EXPECT_EQ(h.cloud.count("GET", "/api/brimtessa/rolls/R42/pics?limit=1000&offset=2000"), 1);

  // The picture on the third page is found; the new one is not.
  EXPECT_TRUE(RollSynToCosAction::matchUploadedPicture("Shoot", "late.jpg", listed->value()).has_value());
  EXPECT_FALSE(RollSynToCosAction::matchUploadedPicture("Shoot", "fresh.jpg", listed->value()).has_value());
}

// A roll id becomes part of request paths, where ../x or R42/pics would lead to another address.
// Such ids, like an empty one or one with a space, are refused before anything is sent, and the
// callback still gets a failure.
TEST(RollUpload, BadRollIdTouchesNothing) {
  Harness h;
  for (const QString& id : {QStringLiteral("../x"), QStringLiteral(""), QStringLiteral("R42/pics"), QStringLiteral("a b")}) {
    std::optional<RollResult<STSToken>> sts;
    h.action.fetchSTSToken(id, [&](RollResult<STSToken> r) { sts = r; });
    std::optional<RollResult<std::vector<ExistingPic>>> pics;
    h.action.fetchExistingPics(id, [&](RollResult<std::vector<ExistingPic>> r) { pics = r; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return sts.has_value() && pics.has_value(); })) << id.toStdString();
    EXPECT_FALSE(sts->ok());
    EXPECT_FALSE(pics->ok());
  }
  // A request sent by mistake would need a moment to reach the fake; without this pause the check
  // could pass too early.
  TestSupport::spin(50);
  EXPECT_TRUE(h.cloud.requests().isEmpty());
}

TEST(RollUpload, EndpointSettingAndHostHeader) {
  struct Case {
    const char* text;
    bool usable;
    const char* host;
  };
  // Plain http is accepted only for the loopback addresses, and user names, paths and other
  // schemes are refused; a lone closing slash is allowed. The Host value drops the scheme's
  // default port, so :443 disappears under https while :8443 stays, and an IPv6 address keeps its
  // brackets.
  const Case cases[] = {
      {"https://bkt.cos.ap-test.example.com", true, "bkt.cos.ap-test.example.com"},
      {"https://store.example.com:8443", true, "store.example.com:8443"},
      {"https://store.example.com:443", true, "store.example.com"},
      {"http://127.0.0.1:9000", true, "127.0.0.1:9000"},
      {"http://localhost:9000/", true, "localhost:9000"},
      {"http://[::1]:9000", true, "[::1]:9000"},
      {"http://store.example.com", false, ""},
      {"ftp://127.0.0.1", false, ""},
      {"https://user@store.example.com", false, ""},
      {"https://store.example.com/sub", false, ""},
  };
  for (const Case& c : cases) {
    const auto url = ObjectStoreConfig::checkedEndpoint(QString::fromUtf8(c.text));
    EXPECT_EQ(url.has_value(), c.usable) << c.text;
    if (url) { EXPECT_EQ(ObjectStoreConfig::hostHeader(*url), QString::fromUtf8(c.host)) << c.text; }
  }
  // Without an override the endpoint is formed from bucket and region, under https.
  ObjectStoreConfig none;
  none.bucket = QStringLiteral("bkt");
  none.region = QStringLiteral("ap-test");
  ASSERT_TRUE(none.endpoint().has_value());
  EXPECT_EQ(none.endpoint()->toString(), QStringLiteral("https://bkt.cos.ap-test.myqcloud.com"));
}

TEST(RollUpload, IdentifiersAndContentTypes) {
  // The extension is put in lower case, and an empty one becomes jpg, so both calls give the same
  // key.
  EXPECT_EQ(RollSynToCosAction::cosKey("R42", "PIC0123456789ABCDEF", "JPG"), "brimtessa/R42/PIC0123456789ABCDEF.jpg");
  EXPECT_EQ(RollSynToCosAction::cosKey("R42", "PIC0123456789ABCDEF", ""), "brimtessa/R42/PIC0123456789ABCDEF.jpg");
  // Without a folder the id has the form of the older records, which the matching still accepts.
  EXPECT_EQ(RollSynToCosAction::localFileId("a.jpg", 1700000000), "a.jpg_1700000000");
  QSet<QString> ids;
  for (int i = 0; i < 50; ++i) {
    const QString id = RollSynToCosAction::makePicId();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^PIC[0-9A-F]{16}$")).match(id).hasMatch()) << id.toStdString();
    ids.insert(id);
  }
  // A set drops duplicates, so 50 entries mean that no id came twice.
  EXPECT_EQ(ids.size(), 50);
  const std::pair<const char*, const char*> types[] = {{"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"},
                                                       {"webp", "image/webp"}, {"gif", "image/gif"}, {"tif", "image/tiff"},
                                                       {"tiff", "image/tiff"}, {"bmp", "image/bmp"}, {"heic", "image/heic"}};
  for (const auto& [ext, type] : types) EXPECT_EQ(RollSynToCosAction::mimeType(ext), QString(type)) << ext;
  // An extension without a known type gives no value rather than a general one, so the caller has
  // to decide; a file with no extension is taken as JPEG by the call below.
  EXPECT_FALSE(RollSynToCosAction::mimeType("cr2").has_value());
  EXPECT_EQ(RollSynToCosAction::contentTypeForFile("/x/noext"), "image/jpeg");
}

// Follows the order of sources for a cover: the signed url, then the signed cosUrl, then a GET
// from the bucket signed with fetched credentials. The request counts, added up over the whole
// test, show which source served each load.
TEST(CoverImageLoader, ChoosesSourcesInOrderAndSignsTheBucketGet) {
  Harness h;
  RollListCoverImageLoader loader(h.action);
  const QByteArray jpeg = jpegBytes(30, 20);
  h.cloud.objects.insert(QStringLiteral("brimtessa/R42/PIC0000000000000001.jpg"), jpeg);
  auto load = [&](const RollPic& pic) {
    // Each load goes to its sources: a cover already loaded would come from the cache.
    ThumbnailCache::shared().removeAll();
    // The outer optional turns true when the loader has answered; the inner one stays empty when
    // there is no image.
    std::optional<std::optional<QImage>> out;
    loader.loadCoverImage(pic, h.cloud.rollId, [&](std::optional<QImage> image) { out = image; });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return out.has_value(); }));
    return out.value_or(std::nullopt);
  };
  RollPic pic;
  pic.picId = QStringLiteral("PIC0000000000000001");
  pic.cosKey = QStringLiteral("brimtessa/R42/PIC0000000000000001.jpg");

  // No links: one credentials request and one signed GET, checked by the fake.
  auto image = load(pic);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->size(), QSize(30, 20));
  EXPECT_EQ(h.cloud.count("GET", "/api/brimtessa/rolls/R42/sts-token"), 1);
  EXPECT_EQ(h.cloud.count("GET", "/brimtessa/"), 1);

  // Unsigned links are never requested.
  pic.url = h.cloud.baseUrl() + "/link/nothing";
  // Neither link has a '?', so both are passed over and the picture comes from the bucket, for the
  // second time.
  pic.cosUrl = h.cloud.baseUrl() + "/link/nothing-either";
  ASSERT_TRUE(load(pic).has_value());
  EXPECT_EQ(h.cloud.count("GET", "/link/"), 0);

  // A signed link that fails falls through to the next source.
  pic.url = h.cloud.baseUrl() + "/link/missing?sig=1";
  // Nothing follows the '?', yet its presence is enough for the link to count as signed and be
  // requested.
  pic.cosUrl = h.cloud.baseUrl() + "/link/brimtessa/R42/PIC0000000000000001.jpg?";
  ASSERT_TRUE(load(pic).has_value());
  EXPECT_EQ(h.cloud.count("GET", "/link/"), 2);
  // The count is still two, one for the first load and one for the load with unsigned links; the
  // third load got its picture from cosUrl.
  EXPECT_EQ(h.cloud.count("GET", "/brimtessa/"), 2);

  // No key: nothing at all is requested.
  const int before = int(h.cloud.requests().size());
  RollPic keyless;
  keyless.url = h.cloud.baseUrl() + "/link/brimtessa/R42/PIC0000000000000001.jpg?sig";
  EXPECT_FALSE(load(keyless).has_value());
  // A body that is no image gives none.
  h.cloud.objects.insert(QStringLiteral("brimtessa/R42/bad.jpg"), "<Error/>");
  RollPic bad;
  bad.cosKey = QStringLiteral("brimtessa/R42/bad.jpg");
  EXPECT_FALSE(load(bad).has_value());
  // The two new requests belong to the bad picture: credentials and a signed GET, as in the first
  // load. The keyless one added none, although its url looks signed.
  EXPECT_EQ(int(h.cloud.requests().size()), before + 2);

  // A picture over the image layer's pixel budget is never decoded, by either road.
  ImageSource::setPixelBudget(10'000);
  h.cloud.objects.insert(QStringLiteral("brimtessa/R42/big.jpg"), jpegBytes(200, 100));
  // The picture has 200 x 100 = 20,000 pixels against a budget of 10,000, while 30 x 20 is only
  // 600. It is tried first from the bucket and then through a signed link.
  RollPic big;
  big.cosKey = QStringLiteral("brimtessa/R42/big.jpg");
  EXPECT_FALSE(load(big).has_value());
  big.url = h.cloud.baseUrl() + "/link/brimtessa/R42/big.jpg?sig=1";
  EXPECT_FALSE(load(big).has_value());
  EXPECT_TRUE(load(pic).has_value());  // 30 x 20 fits
  // The budget would outlast this test and limit later ones. Only EXPECT checks stand between
  // setting and clearing it, so a failed check cannot skip this line.
  ImageSource::setPixelBudget(0);
}

// A cover once loaded is kept in the one thumbnail cache: the next card of
// the roll shows it without a request; a failure keeps nothing.
TEST(CoverImageLoader, ALoadedCoverComesFromTheThumbnailCache) {
  Harness h;
  RollListCoverImageLoader loader(h.action);
  // Covers left by an earlier test must not answer the first load, which has to be a real request.
  ThumbnailCache::shared().removeAll();
  h.cloud.objects.insert(QStringLiteral("brimtessa/R42/PIC0000000000000002.jpg"), jpegBytes(24, 16));
  RollPic pic;
  pic.picId = QStringLiteral("PIC0000000000000002");
  pic.cosKey = QStringLiteral("brimtessa/R42/PIC0000000000000002.jpg");
  // It shares its picId with the stored cover and differs only in cosKey, so a cache that went by
  // picId would wrongly show the loaded picture.
  RollPic missing = pic;
  missing.cosKey = QStringLiteral("brimtessa/R42/none.jpg");
  // The cache is left alone between loads here, since the second round depends on what the first
  // one kept.
  auto load = [&](const RollPic& p) {
    std::optional<std::optional<QImage>> out;
    loader.loadCoverImage(p, h.cloud.rollId, [&](std::optional<QImage> image) { out = image; });
    EXPECT_TRUE(TestSupport::waitUntil([&] { return out.has_value(); }));
    return out.value_or(std::nullopt);
  };
  // After each round the stored cover has been requested once in total, because the second load
  // comes from the cache. The missing one has been requested round + 1 times, so a failure is not
  // remembered and a cover that appears later can still be loaded.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto image = load(pic);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(24, 16));
    EXPECT_FALSE(load(missing).has_value());
    EXPECT_EQ(h.cloud.count("GET", "/brimtessa/R42/PIC0000000000000002.jpg"), 1);
    EXPECT_EQ(h.cloud.count("GET", "/brimtessa/R42/none.jpg"), round + 1);
  }
  // Looks into the cache directly, under the key formed from roll id and object key: the loaded
  // cover is there and the failed one left no entry.
  EXPECT_TRUE(ThumbnailCache::shared().image(RollListCoverImageLoader::cacheKey(h.cloud.rollId, pic.cosKey)));
  EXPECT_FALSE(ThumbnailCache::shared().image(RollListCoverImageLoader::cacheKey(h.cloud.rollId, missing.cosKey)));
}
