#pragma once

// Where the images of rendered markdown come from.  A data: URL is decoded
// from the text itself (through a process-wide byte cache of 32 entries or
// 32 MiB); anything else is fetched only over https from the tracker's own
// hosts, within a size and a time cap.  Images from anywhere else (other
// hosts, file:, loopback or private addresses) are not fetched and show the
// error placeholder.

#include <QByteArray>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace runemark {

// At least 6 characters, the first five "data:" in any case.
bool isDataUrl(const QString &url);

// The decoded bytes of an image data URL; empty for a malformed URL or one
// whose media type is not an image.
QByteArray dataUrlBytes(const QString &url);

struct DataUrlCacheStats {
    int entries = 0;
    qint64 bytes = 0;
};
DataUrlCacheStats dataUrlCacheStats();
bool dataUrlCached(const QString &url);
void clearDataUrlCache();

inline constexpr int kDataUrlCacheEntries = 32;
inline constexpr qint64 kDataUrlCacheBytes = 32 * 1024 * 1024;

inline constexpr qint64 kMaxImageDownloadBytes = 16 * 1024 * 1024;
inline constexpr int kImageTransferTimeoutMs = 15000;
inline constexpr int kImageTotalTimeoutMs = 30000;
inline constexpr int kMaxImageRedirects = 3;
inline constexpr int kMaxImageSide = 8192;

// Which network image URLs may be fetched: https, no user information, the
// default port, a host of the allowed list (compared without case), and
// never an address literal of the loopback, private, link-local or
// unspecified ranges.
struct ImageFetchPolicy {
    QStringList allowedHosts;
    bool allows(const QUrl &url) const;
};

// Decodes image bytes, refusing pictures larger than kMaxImageSide on a side.
QImage decodeImage(const QByteArray &bytes);

// One image being fetched.  Emits progress while bytes arrive, then exactly
// one of loaded or failed.
class ImageFetch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool done() const { return done_; }
    const QImage &image() const { return image_; }
    double progress() const { return progress_; }

signals:
    void progressChanged(double fraction);
    void loaded();
    void failed();

private:
    friend class ImageLoader;
    void finish(QImage image);
    bool done_ = false;
    QImage image_;
    double progress_ = 1;
};

// The process-wide fetcher of network images.  Its network access manager
// and policy can be replaced (tests, the application's tracker hosts).
class ImageLoader : public QObject {
    Q_OBJECT
public:
    static ImageLoader &instance();

    void setPolicy(ImageFetchPolicy policy) { policy_ = std::move(policy); }
    const ImageFetchPolicy &policy() const { return policy_; }
    void setNetworkAccessManager(QNetworkAccessManager *manager) { manager_ = manager; }

    // The caps of one fetch: bytes, the transfer time-out (no data for that
    // long) and the whole fetch's time.
    struct Limits {
        qint64 maxBytes = kMaxImageDownloadBytes;
        int transferTimeoutMs = kImageTransferTimeoutMs;
        int totalTimeoutMs = kImageTotalTimeoutMs;
    };
    void setLimits(Limits limits) { limits_ = limits; }
    const Limits &limits() const { return limits_; }

    // Starts a fetch.  When the policy refuses the URL the fetch is failed
    // (done, no image) before it is returned.
    std::shared_ptr<ImageFetch> fetch(const QUrl &url);

private:
    void start(const std::shared_ptr<ImageFetch> &fetch, const QUrl &url, int redirects);
    QNetworkAccessManager *manager();

    ImageFetchPolicy policy_;
    Limits limits_;
    QPointer<QNetworkAccessManager> manager_;
    std::unique_ptr<QNetworkAccessManager> own_;
};

} // namespace runemark
