/*
 * Finds the cover picture for one roll by trying sources in order: the cached image, a signed link
 * in the record's url, a signed link in its cosUrl, and last a GET of the object signed with the
 * roll's temporary credentials. Each network source falls through to the next by callback, so
 * control runs as a chain of completions, not as a loop. Both download paths share one GET helper
 * and one decode step, which hands the picture back on the GUI thread. A guarded pointer to the
 * loader is tested before each later step, and the caller's callback still runs with no image when
 * the loader has been destroyed.
 */
#include "roll/client/CoverImageLoader.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include "account/api/AccountHttp.h"
#include "core/FeatureLogManager.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "roll/client/CosSigner.h"
#include "roll/client/RollIds.h"
#include "roll/client/RollSynToCosAction.h"
#include "services/images/ThumbnailService.h"
#include "services/images/ThumbnailCache.h"

namespace {
// sizeBlock asks for this name together with featureName, while trace asks for featureName alone.
const QString kSizeSubFeature = QStringLiteral("SIZE");

// The dots are added even when nothing was cut: "abc" with n = 150 gives "abc...", so they do not
// prove that the text was longer.
QString firstChars(const QString& text, int n) { return text.left(n) + QStringLiteral("..."); }

// Decoding replaces invalid UTF-8 with U+FFFD, so encoding the text again shows whether anything
// was lost. A lone byte FF comes back as EF BF BD, differs from the body, and the fixed message is
// returned instead of garbled text.
QString coverBodyText(const QByteArray& body) {
  const QString text = QString::fromUtf8(body);
  return text.toUtf8() == body ? text : QStringLiteral("无法解析错误响应");
}

// Owns copies of what the callers need from a reply, so it can be moved onward after the core's
// callback has returned. The url is the one requested.
struct Fetched {
  bool transportOk = false;
  int status = 0;
  QByteArray body;
  QString errorString;
  QUrl url;
};

// One GET through the shared request core, with the cover's own reply cap
// and the core's deadline.
void get(QNetworkRequest request, QObject* context, std::function<void(Fetched)> done) {
  // Redirects are not followed, so a 302 arrives as a plain status. Both callers accept only 200
  // to 299 and therefore treat it as a failed download, and the signed headers are not carried on
  // to another address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  const QUrl url = request.url();
  AccountHttp::send(
      request, "GET", {}, context,
      [url, done = std::move(done)](const AccountHttp::Reply& reply) {
        Fetched f;
        f.url = url;
        f.transportOk = reply.transportOk;
        f.status = reply.status;
        // Bytes that came before a transport failure are dropped, so a partial picture cannot
        // reach the decoder.
        f.body = reply.transportOk ? reply.body : QByteArray();
        f.errorString = reply.errorString;
        done(std::move(f));
      },
      RollListCoverImageLoader::kMaxBodyBytes);
}
}  // namespace

// The action is kept by reference and not owned: it must outlive this loader.
RollListCoverImageLoader::RollListCoverImageLoader(RollSynToCosAction& action, QString feature, QObject* parent)
    : QObject(parent), featureName(std::move(feature)), m_action(action) {}

// Created on the first call and never deleted, so the reference stays valid until the process
// ends.
RollListCoverImageLoader& RollListCoverImageLoader::shared() {
  static RollListCoverImageLoader* instance = new RollListCoverImageLoader(RollSynToCosAction::shared());
  return *instance;
}

// The switch is tested only here. Callers have already built their text by then, so costly text
// needs its own test first, as in sizeBlock.
void RollListCoverImageLoader::trace(const QString& line) const {
  if (FeatureLogManager::shared().isEnabled(featureName)) Log::line(line);
}

void RollListCoverImageLoader::sizeBlock(const QString& heading, const QImage& image, qint64 bytes,
                                         const QStringList& ids) const {
  const FeatureLogManager& logs = FeatureLogManager::shared();
  if (!logs.isEnabled(featureName, kSizeSubFeature)) return;
  logs.log(featureName, kSizeSubFeature, heading);
  for (const QString& id : ids) logs.log(featureName, kSizeSubFeature, id);
  const double w = image.width();
  const double h = image.height();
  logs.log(featureName, kSizeSubFeature, QStringLiteral("   原始宽度: %1 pt").arg(w));
  logs.log(featureName, kSizeSubFeature, QStringLiteral("   原始高度: %1 pt").arg(h));
  // The height test avoids a division by zero: 1600 by 1200 prints 1.33, and a height of 0 prints
  // 0.00.
  logs.log(featureName, kSizeSubFeature, QStringLiteral("   原始宽高比: %1").arg(h > 0 ? w / h : 0.0, 0, 'f', 2));
  // The size is that of the downloaded body, not of the decoded pixels: 1536 bytes print as 1.50
  // KB.
  logs.log(featureName, kSizeSubFeature,
           QStringLiteral("   文件大小: %1 bytes (%2 KB)").arg(bytes).arg(double(bytes) / 1024.0, 0, 'f', 2));
}

// Both ids take part: roll "r1" with key "a/b.jpg" gives "roll-cover:r1/a/b.jpg". A cover stored
// under a new cosKey misses the cache and is fetched, while new content under the same cosKey
// stays hidden as long as the old entry lives.
QString RollListCoverImageLoader::cacheKey(const QString& rollId, const QString& cosKey) {
  // Not a path: the folders' purges (by path prefix) never take it.
  return QStringLiteral("roll-cover:") + rollId + QLatin1Char('/') + cosKey;
}

// The bytes travel in `encoded`, and the label fills the request's path. Callers pass the link
// without its query or the object key, which keeps signature parameters out of it.
void RollListCoverImageLoader::decode(const QByteArray& body, const QString& label, std::function<void(QImage)> done) {
  ThumbnailService::Request request;
  request.path = label;
  request.shape = ThumbnailShape::rollCover();
  request.encoded = body;
  QPointer<RollListCoverImageLoader> self(this);
  ThumbnailService::shared().request(request, [self, done](const ThumbnailService::Result& result) {
    // The loader's pointer is only copied on the service's thread and is tested after the hop to
    // the GUI thread, where the loader lives. Testing it earlier could race with its destruction.
    // The image is copied out because `result` is only a reference.
    Dispatch::mainAsync([self, done, image = result.image] { done(self ? image : QImage()); });
  });
}

// A link without "?" is skipped without a request. With a plain url and a cosUrl holding "?", the
// first request goes to cosUrl, and if that fails the credentials path follows.
void RollListCoverImageLoader::loadCoverImage(const RollPic& pic, const QString& rollId, Done done) {
  // Needed even when the record has a signed url, because cosKey also forms the cache key and
  // names the object for the last fallback.
  if (pic.cosKey.isEmpty()) {
    trace(QStringLiteral("⚠️ [CoverImageLoader] cosKey 为空，无法加载封面图"));
    trace(QStringLiteral("   ROLL ID: ") + rollId);
    trace(QStringLiteral("   PIC ID: ") + pic.picId);
    return done(std::nullopt);
  }
  const QString cached = cacheKey(rollId, pic.cosKey);
  // A hit calls `done` before this method returns, so callers must be ready for the callback
  // during the call itself.
  if (auto hit = ThumbnailCache::shared().image(cached)) return done(hit->image);
  // The caller's callback is moved into a wrapper that stores the picture first. This must precede
  // the lambdas below, which copy `done`: a copy taken earlier would bypass the cache. Failures
  // are not stored, so the next call tries again.
  done = [cached, done = std::move(done)](std::optional<QImage> image) {
    if (image && !image->isNull()) ThumbnailCache::shared().setImage(*image, cached);
    done(std::move(image));
  };
  trace(QStringLiteral("📸 [CoverImageLoader] 开始加载封面图"));
  trace(QStringLiteral("   ROLL ID: ") + rollId);
  trace(QStringLiteral("   PIC ID: ") + pic.picId);
  trace(QStringLiteral("   cosKey: ") + pic.cosKey);
  trace(QStringLiteral("   url: ") + pic.url.value_or(QStringLiteral("nil")));
  trace(QStringLiteral("   cosUrl: ") + pic.cosUrl.value_or(QStringLiteral("nil")));

  QPointer<RollListCoverImageLoader> self(this);
  // Copied because `pic` is a reference that may be gone when the later callbacks run.
  const QString key = pic.cosKey;
  const std::optional<QString> cosUrl = pic.cosUrl;
  auto viaStore = [self, rollId, key, done](bool) {
    if (!self) return done(std::nullopt);
    self->downloadWithSTS(rollId, key, done);
  };
  auto viaCosUrl = [self, cosUrl, viaStore, done]() {
    if (!self) return done(std::nullopt);
    if (cosUrl && !cosUrl->isEmpty()) {
      // The test is on the text alone: any "?" counts as signed. If the signature has expired, the
      // download fails and the credentials path takes over.
      if (cosUrl->contains(QLatin1Char('?'))) {
        self->trace(QStringLiteral("📸 [CoverImageLoader] 服务器返回的 cosUrl 包含签名参数，尝试使用"));
        self->trace(QStringLiteral("   URL 预览: ") + firstChars(*cosUrl, 150));
        return self->downloadDirect(*cosUrl, [self, viaStore, done](std::optional<QImage> image) {
          if (image) {
            if (self) self->trace(QStringLiteral("✅ [CoverImageLoader] 使用 cosUrl（带签名）加载成功"));
            return done(image);
          }
          if (self) self->trace(QStringLiteral("⚠️ [CoverImageLoader] cosUrl（带签名）下载失败，降级到 STS Token"));
          viaStore(true);
        });
      }
      self->trace(QStringLiteral(
          "📸 [CoverImageLoader] 服务器返回的 cosUrl 不包含签名参数（自定义域名），直接使用 STS Token + bucket 域名"));
      self->trace(QStringLiteral("   服务器 URL: ") + firstChars(*cosUrl, 100));
      return viaStore(true);
    }
    self->trace(QStringLiteral("📸 [CoverImageLoader] 服务器未返回 cosUrl，使用 STS Token + bucket 域名"));
    viaStore(true);
  };

  if (pic.url && !pic.url->isEmpty()) {
    trace(QStringLiteral("📸 [CoverImageLoader] 服务器返回了 url 字段，优先使用"));
    trace(QStringLiteral("   URL 预览: ") + firstChars(*pic.url, 150));
    if (pic.url->contains(QLatin1Char('?'))) {
      trace(QStringLiteral("📸 [CoverImageLoader] url 包含签名参数，尝试直接下载"));
      return downloadDirect(*pic.url, [self, viaCosUrl, done](std::optional<QImage> image) {
        if (image) {
          if (self) self->trace(QStringLiteral("✅ [CoverImageLoader] 使用 url（带签名）加载成功"));
          return done(image);
        }
        if (self) self->trace(QStringLiteral("⚠️ [CoverImageLoader] url（带签名）下载失败，尝试 cosUrl"));
        viaCosUrl();
      });
    }
    trace(QStringLiteral("📸 [CoverImageLoader] url 不包含签名参数，尝试 cosUrl 或使用 STS Token"));
  }
  // Reached directly when url is absent, empty or without "?"; otherwise the failed download above
  // calls it.
  viaCosUrl();
}

void RollListCoverImageLoader::downloadDirect(const QString& text, Done done) {
  // Strict parsing rejects a malformed link, where the tolerant mode would try to repair it and
  // could change the text.
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  // Only web schemes pass, so a "file" link from the record cannot open something local. A refusal
  // calls `done` at once, and loadCoverImage then moves to its next source.
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
    trace(QStringLiteral("⚠️ [CoverImageLoader] 无效的 URL: ") + text.left(100));
    return done(std::nullopt);
  }
  QNetworkRequest request(url);
  // This limits the time without any transferred bytes to 60 seconds; it does not limit the whole
  // download.
  request.setTransferTimeout(kTimeoutMs);
  trace(QStringLiteral("📸 [CoverImageLoader] 直接下载（服务器 URL）"));
  // Signed links carry their credentials in the query: never traced whole.
  trace(QStringLiteral("   请求 URL: ") + firstChars(url.adjusted(QUrl::RemoveQuery).toString(), 150));
  QPointer<RollListCoverImageLoader> self(this);
  get(request, this, [self, done](Fetched f) {
    if (!self) return done(std::nullopt);
    if (!f.transportOk) {
      self->trace(QStringLiteral("⚠️ [CoverImageLoader] 直接下载异常: ") + f.errorString);
      return done(std::nullopt);
    }
    const qint64 n = f.body.size();
    self->trace(QStringLiteral("   HTTP 状态码: %1, 数据大小: %2 bytes").arg(f.status).arg(n));
    if (f.status < 200 || f.status > 299) {
      self->trace(QStringLiteral("⚠️ [CoverImageLoader] 直接下载失败: HTTP ") + QString::number(f.status));
      self->trace(QStringLiteral("   错误响应: ") + coverBodyText(f.body).left(300));
      return done(std::nullopt);
    }
    // A 204, or a 200 without content, passes the status test and has to be stopped here, before
    // decoding.
    if (f.body.isEmpty()) {
      self->trace(QStringLiteral("⚠️ [CoverImageLoader] 响应数据为空"));
      return done(std::nullopt);
    }
    // Decoded by the image layer: a small body stating a huge picture is refused.
    const QString label = f.url.adjusted(QUrl::RemoveQuery).toString();
    // Only the byte count is kept for the trace, so this callback does not hold the body.
    self->decode(f.body, label, [self, n, done](QImage image) {
          if (!self) return done(std::nullopt);
          if (image.isNull()) {
            self->trace(QStringLiteral("⚠️ [CoverImageLoader] 无法从数据创建图片（数据大小: %1 bytes）").arg(n));
            return done(std::nullopt);
          }
          self->trace(QStringLiteral("✅ [CoverImageLoader] 直接下载成功（大小: %1 bytes）").arg(n));
          self->sizeBlock(QStringLiteral("📐 图片原始尺寸（直接下载）"), image, n, {});
          done(image);
        });
  });
}

// Works in a fixed order: credentials, object URL, signature, GET, decode. Each step needs the
// result of the one before. The empty-key test is repeated because this method is public and can
// be called without loadCoverImage.
void RollListCoverImageLoader::downloadWithSTS(const QString& rollId, const QString& cosKey, Done done) {
  // The id goes into a request path: a bad one is refused before any request.
  if (!RollIds::isValid(rollId) || cosKey.isEmpty()) return done(std::nullopt);
  trace(QStringLiteral("📸 [CoverImageLoader] 步骤 1: 获取 STS Token"));
  QPointer<RollListCoverImageLoader> self(this);
  auto failureBlock = [self](const QString& description, const std::optional<RollSyncError>& error) {
    if (!self) return;
    self->trace(QStringLiteral("⚠️ [CoverImageLoader] STS Token 下载失败"));
    self->trace(QStringLiteral("   错误: ") + description);
    if (error) self->trace(QStringLiteral("   错误类型: ") + error->errorDescription());
  };
  m_action.fetchSTSToken(rollId, [self, rollId, cosKey, done, failureBlock](RollResult<STSToken> sts) {
    if (!self) return done(std::nullopt);
    if (!sts.ok()) {
      failureBlock(sts.failure().localizedDescription(), sts.failure().error);
      return done(std::nullopt);
    }
    const STSToken token = sts.value();
    self->trace(QStringLiteral("   ✅ STS Token 获取成功"));
    self->trace(QStringLiteral("   SecretId: ") + CosSigner::masked(token.secretId));
    self->trace(QStringLiteral("   Token: ") + CosSigner::masked(token.token));
    self->trace(QStringLiteral("   过期时间: ") + QString::number(token.expiresAt));

    const auto url = self->m_action.objectUrl(cosKey);
    if (!url) {
      self->trace(QStringLiteral("⚠️ [CoverImageLoader] 无效的 COS URL: ") + cosKey);
      return done(std::nullopt);
    }
    // The host is taken from the same URL the request uses, because the signature covers the Host
    // header. Deriving it elsewhere, or changing the URL after signing, would make the two
    // disagree and the storage refuse the request.
    const QString host = ObjectStoreConfig::hostHeader(*url);
    const CosSigner signer(host);
    const QString authorization = signer.signCOSRequestDebugGET(cosKey, token);
    QNetworkRequest request(*url);
    request.setTransferTimeout(kTimeoutMs);
    request.setRawHeader("Authorization", authorization.toUtf8());
    // This header is part of the signature, so it must carry the same token that was passed to the
    // signer.
    request.setRawHeader("x-cos-security-token", token.token.toUtf8());
    self->trace(QStringLiteral("📸 [CoverImageLoader] 步骤 2: 构建 COS 请求"));
    self->trace(QStringLiteral("   COS Key: ") + cosKey);
    self->trace(QStringLiteral("   请求 URL（bucket 域名）: ") + url->toString());
    self->trace(QStringLiteral("   签名 Host（bucket 域名）: ") + host);
    self->trace(QStringLiteral("   Authorization 长度: %1 字符").arg(authorization.size()));
    self->trace(QStringLiteral("📸 [CoverImageLoader] 步骤 3: 发送请求"));
    get(request, self, [self, rollId, cosKey, done, failureBlock](Fetched f) {
      if (!self) return done(std::nullopt);
      if (!f.transportOk) {
        failureBlock(f.errorString, std::nullopt);
        return done(std::nullopt);
      }
      const qint64 n = f.body.size();
      self->trace(QStringLiteral("📸 [CoverImageLoader] 步骤 4: 检查响应"));
      self->trace(QStringLiteral("   HTTP 状态码: ") + QString::number(f.status));
      self->trace(QStringLiteral("   数据大小: %1 bytes").arg(n));
      if (f.status < 200 || f.status > 299) {
        self->trace(QStringLiteral("⚠️ [CoverImageLoader] COS 请求失败: HTTP ") + QString::number(f.status));
        self->trace(QStringLiteral("   错误响应: ") + coverBodyText(f.body));
        // The two statuses differ only in the trace. Both end without an image, and no new token
        // is requested.
        if (f.status == 403) {
          self->trace(QStringLiteral("   ❌ 403 Forbidden: 签名验证失败"));
          self->trace(QStringLiteral("   - COS Key: ") + cosKey);
        } else if (f.status == 401) {
          self->trace(QStringLiteral("   ❌ 401 Unauthorized: 可能是 STS Token 无效或已过期"));
        }
        return done(std::nullopt);
      }
      if (f.body.isEmpty()) {
        self->trace(QStringLiteral("⚠️ [CoverImageLoader] 响应数据为空（HTTP %1）").arg(f.status));
        return done(std::nullopt);
      }
      self->trace(QStringLiteral("📸 [CoverImageLoader] 步骤 5: 解析图片数据"));
      // The body is kept until decoding ends because the failure trace prints its first bytes.
      // QByteArray shares its data, so the copy is cheap.
      self->decode(f.body, cosKey, [self, rollId, cosKey, body = f.body, done](QImage image) {
            if (!self) return done(std::nullopt);
            const qint64 n = body.size();
            if (image.isNull()) {
              QStringList hex;
              // The cast prevents sign extension where char is signed: byte FF prints as "ff"
              // instead of "ffffffff". A JPEG would start with "ff d8", which helps tell a damaged
              // picture from an error text.
              for (char c : body.left(100)) hex << QString::asprintf("%02x", uchar(c));
              self->trace(QStringLiteral("⚠️ [CoverImageLoader] 无法从数据创建图片"));
              self->trace(QStringLiteral("   数据大小: %1 bytes").arg(n));
              self->trace(QStringLiteral("   数据前 100 字节（hex）: ") + hex.join(QLatin1Char(' ')));
              return done(std::nullopt);
            }
            self->trace(QStringLiteral("✅ [CoverImageLoader] 图片加载成功"));
            self->trace(QStringLiteral("   图片大小: %1 bytes").arg(n));
            self->trace(QStringLiteral("   图片尺寸: (%1, %2)").arg(image.width()).arg(image.height()));
            self->sizeBlock(QStringLiteral("📐 图片原始尺寸"), image, n,
                            {QStringLiteral("   ROLL ID: ") + rollId, QStringLiteral("   COS Key: ") + cosKey});
            // Storing in the cache happens in loadCoverImage's wrapper, so a direct call to this
            // method delivers the picture without caching it.
            done(image);
          });
    });
  });
}
