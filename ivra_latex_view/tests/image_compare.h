#pragma once

// Comparison of a painted image with a committed reference: a pixel differs
// when no pixel of the reference within one pixel of it is close, since
// anti-aliased edges may move by a pixel with the state of Qt's font
// caches, while a lost or changed glyph may not.

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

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

// The image matches the reference file at `path` but for at most half a
// percent of its pixels; a mismatch leaves the image and the difference in
// the temporary folder.  ORVANE_UPDATE_REFERENCE=1 writes the reference.
inline void expectMatchesReference(const QImage &image, const QString &path)
{
    if (qEnvironmentVariableIsSet("ORVANE_UPDATE_REFERENCE")) {
        ASSERT_TRUE(image.save(path));
        return;
    }
    const QImage reference = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull()) << path.toStdString();
    ASSERT_EQ(image.size(), reference.size());
    const double share = differingShare(image, reference, 40);
    if (share > 0.005) {
        const QString out = QDir::temp().filePath(QFileInfo(path).fileName());
        image.save(out);
        differenceImage(image, reference, 40)
            .save(QDir::temp().filePath(QStringLiteral("diff_") + QFileInfo(path).fileName()));
        ADD_FAILURE() << "share of differing pixels " << share << "; the image is in " << out.toStdString();
    }
}

} // namespace ivra::latex::test
