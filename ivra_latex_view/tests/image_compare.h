#pragma once

// Comparison of a painted image with a committed reference: a pixel differs
// when no pixel of the reference within one pixel of it is close, since
// anti-aliased edges may move by a pixel with the state of Qt's font
// caches, while a lost or changed glyph may not.

#include <QImage>

#include <cstdlib>

namespace ivra::latex::test {

inline bool close(QRgb p, QRgb q, int channel)
{
    return std::abs(qRed(p) - qRed(q)) <= channel && std::abs(qGreen(p) - qGreen(q)) <= channel &&
           std::abs(qBlue(p) - qBlue(q)) <= channel;
}

inline bool differsAt(const QImage &a, const QImage &b, int x, int y, int channel)
{
    const QRgb p = a.pixel(x, y);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int u = x + dx, v = y + dy;
            if (u >= 0 && v >= 0 && u < b.width() && v < b.height() && close(p, b.pixel(u, v), channel))
                return false;
        }
    return true;
}

inline double differingShare(const QImage &a, const QImage &b, int channel)
{
    if (a.size() != b.size())
        return 1;
    qint64 differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (differsAt(a, b, x, y, channel))
                ++differing;
    return double(differing) / double(a.width() * a.height());
}

// The differing pixels in red over the reference in grey.
inline QImage differenceImage(const QImage &image, const QImage &reference, int channel)
{
    QImage diff(image.size(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb q = reference.pixel(x, y);
            const bool differs = differsAt(image, reference, x, y, channel);
            diff.setPixel(x, y, differs ? qRgb(255, 0, 0) : qRgb(qGray(q), qGray(q), qGray(q)));
        }
    return diff;
}

} // namespace ivra::latex::test
