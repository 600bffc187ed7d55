#pragma once

// Reading a tool's output as it arrives: bytes of a pipe decoded as UTF-8
// piece by piece (a character split between two reads is decoded whole,
// malformed bytes become U+FFFD), and JSON object lines taken out of the
// decoded pieces.

#include "support/json.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringView>

#include <functional>

namespace orvane::agent {

class Utf8Pieces {
public:
    QString decode(const QByteArray &bytes) { return m_decoder.decode(bytes); }

private:
    QStringDecoder m_decoder{QStringDecoder::Utf8};
};

// Splits pieces into lines; each line is trimmed, skipped unless it starts
// with "{", decoded as JSON (silently skipped when that fails) and handed on
// when it is an object.  Text after the last line feed waits for the next
// piece.  A line longer than maxLineChars is dropped whole.
class JsonLineReader {
public:
    using ObjectHandler = std::function<void(const Json &object)>;
    static constexpr qsizetype maxLineChars = 64 * 1024 * 1024;

    void addChunk(QStringView chunk, const ObjectHandler &onObject);
    // Text after the last line feed.
    const QString &buffer() const { return m_buffer; }

    // One line by the rules above; nothing unless it is a JSON object.
    static bool parseLine(QStringView line, Json &object);

private:
    QString m_buffer;
    bool m_skipping = false; // inside an over-long line, until its line feed
};

} // namespace orvane::agent
