// JSON kept inside the settings, as each owner reads it back at start: the
// signed-in user's record and its token expiry, the window's kept colour
// labels, the browse modes switched on, and the flow's remembered folder per
// channel. The first byte picks the reader. What is read survives its own
// writer and reads back the same.
#include <QJsonDocument>
#include <QJsonObject>

#include "FuzzSupport.h"
#include "account/LoginManager.h"
#include "account/session/ExpiryText.h"
#include "flow/FlowViewMemoryManager.h"
#include "settings/BrowseModeSettings.h"
#include "state/ModeRecords.h"

namespace {

void userInfo(const QByteArray& bytes) {
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  const auto info = doc.isObject() ? LoginManager::UserInfo::fromJson(doc.object()) : std::nullopt;
  if (!info) return;
  const QJsonObject written = info->toJson();
  const auto again = LoginManager::UserInfo::fromJson(written);
  fuzz::check(again && again->toJson() == written, "the user's record does not survive its own writer");
  if (!info->tokenExpiresAt) return;
  const auto expiry = ExpiryText::parse(*info->tokenExpiresAt);
  if (!expiry) return;
  fuzz::check(expiry->isValid(), "an expiry read that is no time");
  // Written back in local time: the same moment, but for a clock change's repeated hour.
  const auto back = ExpiryText::parse(ExpiryText::format(*expiry));
  fuzz::check(back && std::llabs(back->secsTo(*expiry)) <= 3600, "an expiry does not read back after it is written");
}

void annotations(const QByteArray& bytes) {
  const auto read = ImageAnnotation::decodeMap(bytes);
  if (!read) return;
  for (const ImageAnnotation& a : *read) fuzz::check(a.timestamp.isValid(), "a label read with no valid time");
  const auto again = ImageAnnotation::decodeMap(ImageAnnotation::encodeMap(*read));
  fuzz::check(again == read, "kept labels do not survive their own writer");
}

void browseModes(const QByteArray& bytes) {
  const QSet<AppMode> modes = BrowseModeSettings::decode(bytes, true);
  const QList<AppMode> all = AppModes::allCases();
  for (AppMode mode : modes) fuzz::check(all.contains(mode), "a browse mode read that is no mode");
}

void channelPositions(const QByteArray& bytes) {
  const QHash<QString, QString> read = FlowViewMemoryManager::decodeChannelPositions(bytes);
  fuzz::check(FlowViewMemoryManager::decodeChannelPositions(FlowViewMemoryManager::encodeChannelPositions(read)) == read,
              "remembered channel folders do not survive their own writer");
}

}  // namespace

QList<QByteArray> fuzz::seeds() {
  return {
      char(0) + QByteArray(R"({"id":"u1","nickname":"林","avatar":null,"email":"a@b.c","auth_token":"t",)"
                           R"("refresh_token":"r","token_expires_at":"2026-03-14 09:26:53","is_new_user":false})"),
      char(0) + QByteArray(R"({"id":"u2","nickname":"x","token_expires_at":"2026-03-14T09:26:53.589Z"})"),
      char(0) + QByteArray(R"({"id":"u3","nickname":"y","token_expires_at":"2026-03-14T09:26:53.5+08:00"})"),
      char(1) + QByteArray(R"({"/m/DCIM/A.JPG":{"color":"red","timestamp":795000000.5},)"
                           R"("/m/B.CR3":{"color":"purple","timestamp":-1e300}})"),
      char(2) + QByteArray("[1,2,5,3.0,-1,99999999999999999999]"),
      char(3) + QByteArray(R"({"6F9619FF-8B86-D011-B42D-00C04FC964FF":"/media/user/EOS_DIGITAL/DCIM"})"),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  if (size < 1) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  switch (data[0] % 4) {
    case 0: userInfo(bytes); break;
    case 1: annotations(bytes); break;
    case 2: browseModes(bytes); break;
    default: channelPositions(bytes); break;
  }
  return 0;
}
