#pragma once

// The process-wide registry of licence notices of the outside works that
// libraries of this program derive from.  A library adds a source once; the
// registry asks every source for its entries only when somebody collects them
// (an about or licences screen), so nothing is read at start-up.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace orvane {

struct LicenseEntry {
    QStringList packages;  // the libraries of this program the notice is for
    QString text;          // paragraphs separated by blank lines

    // The text's paragraphs, split at blank lines; the line breaks inside a
    // paragraph are kept.
    QStringList paragraphs() const;
};

class LicenseRegistry {
public:
    using Source = std::function<QList<LicenseEntry>()>;

    // Adds a source; sources are collected in the order they were added.
    static void addLicense(Source source);

    // Every entry of every source, in order.
    static QList<LicenseEntry> collect();

    // Forgets every source (tests only).
    static void resetForTests();
};

} // namespace orvane
