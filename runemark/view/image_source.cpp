/*
 * Gets the bytes or the picture behind an image URL by two separate routes. A data: URL is parsed
 * in place by dataUrlBytes, which keeps results in a process-wide cache ordered by last use. A
 * network URL goes to ImageLoader::fetch, has to pass the policy, and is downloaded by start,
 * which calls itself for an accepted redirect and otherwise ends in ImageFetch::finish. The
 * loader's handlers hold the ImageFetch weakly, so the caller must keep it, and must look at
 * done() before waiting for a signal.
 */
#include "runemark/view/image_source.h"

#include <QBuffer>
#include <QHostAddress>
#include <QImageReader>
#include <QNetworkReply>
#include <QTimer>

#include <list>
#include <unordered_map>

namespace runemark {

bool isDataUrl(const QString &url)
{
    return url.size() >= 6 && url.left(5).compare(QLatin1String("data:"), Qt::CaseInsensitive) == 0;
}

namespace {

// The list owns the entries and index points into it, which works because list iterators survive
// moves and the removal of other nodes. All three members must change together, or index would
// dangle.
struct DataUrlCache {
    std::list<std::pair<QString, QByteArray>> order;  // most recent last
    std::unordered_map<QString, std::list<std::pair<QString, QByteArray>>::iterator> index;
    qint64 total = 0;
};

DataUrlCache &cache()
{
    static DataUrlCache c;
    return c;
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// RFC 2397: "data:" [mediatype] [";base64"] "," data.  Nothing on a format
// error.
std::optional<QByteArray> parseDataUrl(const QString &url, QString *mediaType)
{
    const qsizetype comma = url.indexOf(u',');
    if (!isDataUrl(url) || comma < 0)
        return std::nullopt;
    const QStringList params = url.mid(5, comma - 5).split(u';');
    *mediaType = params.first().trimmed().toLower();
    if (mediaType->isEmpty())
        *mediaType = QStringLiteral("text/plain");
    // The flag counts only as the last of several parameters: "data:image/png;base64,..." sets it,
    // while in "data:base64,..." the word is the media type and the data stays undecoded.
    const bool base64 = params.size() > 1 && params.last().trimmed().compare(QLatin1String("base64"), Qt::CaseInsensitive) == 0;
    // The data part is percent-decoded first (a base64 payload may carry
    // escapes too); only ASCII is valid in a URL.
    QByteArray raw;
    const QStringView data = QStringView(url).mid(comma + 1);
    const bool escaped = data.contains(u'%');
    if (!escaped) {
        raw = data.toLatin1();
        for (char ch : std::as_const(raw))
            if (static_cast<unsigned char>(ch) > 0x7F)
                return std::nullopt;
    } else {
        raw.reserve(data.size());
    }
    for (qsizetype i = 0; escaped && i < data.size(); ++i) {
        const QChar c = data[i];
        if (c.unicode() > 0x7F)
            return std::nullopt;
        if (c == u'%') {
            // An escape needs two characters after the "%"; "%2B" gives 2 * 16 + 11 = 43, which is
            // "+".
            if (i + 2 >= data.size())
                return std::nullopt;
            const int hi = hexValue(data[i + 1]);
            const int lo = hexValue(data[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            raw.append(char(hi * 16 + lo));
            i += 2;
        } else {
            raw.append(char(c.unicode()));
        }
    }
    if (!base64)
        return raw;
    raw = raw.trimmed();
    auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

QByteArray dataUrlBytes(const QString &url)
{
    DataUrlCache &c = cache();
    if (auto it = c.index.find(url); it != c.index.end()) {
        c.order.splice(c.order.end(), c.order, it->second);
        return it->second->second;
    }
    QString mediaType;
    QByteArray bytes;
    if (auto parsed = parseDataUrl(url, &mediaType); parsed && mediaType.startsWith(QLatin1String("image/")))
        bytes = *parsed;
    // A malformed or refused URL is stored too, with empty bytes, so asking again costs no second
    // parse.
    c.order.emplace_back(url, bytes);
    c.index[url] = std::prev(c.order.end());
    c.total += bytes.size();
    // Evicts the least recently used first, so a 33rd entry pushes out the oldest. The byte cap
    // needs two entries to act: a single 40 MiB image stays until another URL is added.
    while (int(c.order.size()) > kDataUrlCacheEntries || (c.total > kDataUrlCacheBytes && c.order.size() >= 2)) {
        c.total -= c.order.front().second.size();
        c.index.erase(c.order.front().first);
        c.order.pop_front();
    }
    return bytes;
}

DataUrlCacheStats dataUrlCacheStats()
{
    return {int(cache().order.size()), cache().total};
}

bool dataUrlCached(const QString &url)
{
    return cache().index.count(url) > 0;
}

void clearDataUrlCache()
{
    cache() = DataUrlCache{};
}

// ---------------------------------------------------------------- policy

static bool isPrivateAddress(const QHostAddress &a)
{
    if (a.isLoopback() || a.isNull() || a.isLinkLocal() || a.isSiteLocal() || a.isUniqueLocalUnicast()
        || a.isMulticast() || a.isBroadcast() || a == QHostAddress(QHostAddress::AnyIPv4) || a == QHostAddress(QHostAddress::AnyIPv6))
        return true;
    bool ok = false;
    // This also succeeds for an IPv4 address mapped into IPv6, which therefore meets the range
    // test below; other IPv6 addresses end here.
    const quint32 v4 = a.toIPv4Address(&ok);
    if (!ok)
        return false;
    const quint8 first = quint8(v4 >> 24), second = quint8(v4 >> 16);
    // The masks keep the top bits of the second byte: after 172 they match 16 to 31 (31 & 0xF0 is
    // 16), after 100 they match 64 to 127 (100 & 0xC0 is 64).
    return first == 0 || first == 10 || first == 127 || (first == 169 && second == 254)
        || (first == 172 && (second & 0xF0) == 16) || (first == 192 && second == 168)
        || (first == 100 && (second & 0xC0) == 64);
}

bool ImageFetchPolicy::allows(const QUrl &url) const
{
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return false;
    if (!url.userInfo().isEmpty() || (url.port() != -1 && url.port() != 443))
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    QHostAddress literal;
    // setAddress fails for a host name, so this concerns address literals. It runs before the
    // list, so listing a private literal does not admit it.
    if (literal.setAddress(host) && isPrivateAddress(literal))
        return false;
    for (const QString &allowed : allowedHosts)
        if (host == allowed.toLower())
            return true;
    return false;
}

QImage decodeImage(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size comes from the image header, so an oversized picture is refused before its pixels
    // take memory. If no size is known in advance, the check after read() applies.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxImageSide || size.height() > kMaxImageSide))
        return {};
    QImage image = reader.read();
    if (image.width() > kMaxImageSide || image.height() > kMaxImageSide)
        return {};
    return image;
}

// ----------------------------------------------------------------- loader

void ImageFetch::finish(QImage image)
{
    if (done_)
        return;
    // State and image are set before the signal, so a slot sees the final result; a second call
    // stops at the guard above.
    done_ = true;
    image_ = std::move(image);
    if (image_.isNull())
        emit failed();
    else
        emit loaded();
}

ImageLoader &ImageLoader::instance()
{
    static ImageLoader *loader = new ImageLoader;
    return *loader;
}

QNetworkAccessManager *ImageLoader::manager()
{
    if (manager_)
        return manager_;
    if (!own_)
        own_ = std::make_unique<QNetworkAccessManager>();
    return own_.get();
}

std::shared_ptr<ImageFetch> ImageLoader::fetch(const QUrl &url)
{
    auto f = std::make_shared<ImageFetch>();
    if (!policy_.allows(url)) {
        f->finish({});
        return f;
    }
    start(f, url, 0);
    return f;
}

void ImageLoader::start(const std::shared_ptr<ImageFetch> &fetch, const QUrl &url, int redirects)
{
    QNetworkRequest request(url);
    // Redirects are followed by hand in the finished handler, so that each new target has to pass
    // the policy too.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(limits_.transferTimeoutMs);
    QNetworkReply *reply = manager()->get(request);
    std::weak_ptr<ImageFetch> weak = fetch;
    // The transfer time-out starts over when data arrives, so a slow trickle is stopped by this
    // timer instead. As a child of the reply it is deleted with it.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    deadline->start(limits_.totalTimeoutMs);
    const qint64 maxBytes = limits_.maxBytes;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, weak, maxBytes](qint64 received, qint64 total) {
        // An unknown total is -1, and then the received count alone can pass the cap. abort()
        // leads to the finished handler with an error, which fails the fetch.
        if (received > maxBytes || total > maxBytes) {
            reply->abort();
            return;
        }
        if (auto f = weak.lock()) {
            f->progress_ = total > 0 ? double(received) / double(total) : 1.0;
            emit f->progressChanged(f->progress_);
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, weak, url, redirects] {
        reply->deleteLater();
        auto f = weak.lock();
        if (!f)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status >= 300 && status < 400) {
            const QUrl target = url.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
            // redirects is 0 for the first request, so three hops are followed and a fourth
            // redirect fails the fetch.
            if (redirects < kMaxImageRedirects && policy_.allows(target)) {
                start(f, target, redirects + 1);
                return;
            }
            f->finish({});
            return;
        }
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            f->finish({});
            return;
        }
        // One byte past the cap is enough to tell an oversized body from one that just fits.
        const QByteArray bytes = reply->read(limits_.maxBytes + 1);
        if (bytes.size() > limits_.maxBytes) {
            f->finish({});
            return;
        }
        f->finish(decodeImage(bytes));
    });
}

} // namespace runemark
