/*
 * Builds 26-character ids: ten base-32 digits of milliseconds, then sixteen of 80-bit entropy.
 * Each factory remembers its last time and entropy, so the encoded number rises from call to call:
 * a later millisecond draws fresh entropy, the same one adds 1 to the old. newUlid() callers share
 * one factory, and so one sequence.
 */
#include "_shared/replica/ulid.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>

namespace orvane {

UlidFactory::UlidFactory(TimeSource now) : m_now(now ? std::move(now) : systemTimeSource()) {}

UlidFactory &UlidFactory::instance()
{
    static UlidFactory factory;
    return factory;
}

QString newUlid()
{
    return UlidFactory::instance().next();
}

void UlidFactory::seedEntropy()
{
    QRandomGenerator *random = QRandomGenerator::system();
    for (auto &byte : m_entropy) {
        byte = static_cast<std::uint8_t>(random->bounded(256));
    }
}

bool UlidFactory::bumpEntropy()
{
    // Carries from the last byte towards the first: 01 FF becomes 02 00. On false every byte has
    // wrapped to 0, so the caller must reseed.
    for (int i = int(m_entropy.size()) - 1; i >= 0; --i) {
        if (m_entropy[std::size_t(i)] < 255) {
            ++m_entropy[std::size_t(i)];
            return true;
        }
        m_entropy[std::size_t(i)] = 0;
    }
    return false;
}

QString UlidFactory::next()
{
    // A clock that steps back is held at m_last, so the id still grows through the entropy.
    qint64 ms = std::max(m_now(), m_last);
    if (ms == m_last) {
        if (!bumpEntropy()) {
            // All 80 bits were used up within one millisecond: wait for the
            // system clock to pass it and start from fresh entropy.
            qint64 now = QDateTime::currentMSecsSinceEpoch();
            while (now <= m_last) {
                QThread::usleep(100);
                now = QDateTime::currentMSecsSinceEpoch();
            }
            ms = now;
            seedEntropy();
        }
    } else {
        seedEntropy();
    }
    m_last = ms;
    return encodeInt(quint64(ms), 10) + encodeEntropy(m_entropy);
}

QString UlidFactory::encodeInt(quint64 value, int n)
{
    QString out(n, QLatin1Char('0'));
    for (int i = n - 1; i >= 0; --i) {
        // Fills from the right, five bits a digit: 33 gives alphabet indexes 1, 1 after leading
        // zeros.
        out[i] = QLatin1Char(kUlidAlphabet[value & 31]);
        value >>= 5;
    }
    return out;
}

QString UlidFactory::encodeEntropy(const std::array<std::uint8_t, 10> &entropy)
{
    // 80 bits as a high 16-bit part and a low 64-bit part.
    quint64 high = (quint64(entropy[0]) << 8) | entropy[1];
    quint64 low = 0;
    for (std::size_t i = 2; i < 10; ++i) {
        low = (low << 8) | entropy[i];
    }
    QString out(16, QLatin1Char('0'));
    for (int i = 15; i >= 0; --i) {
        out[i] = QLatin1Char(kUlidAlphabet[low & 31]);
        // The five lowest bits of high enter low as its bits 59 to 63.
        low = (low >> 5) | ((high & 31) << 59);
        high >>= 5;
    }
    return out;
}

} // namespace orvane
