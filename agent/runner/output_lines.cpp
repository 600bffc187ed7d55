/*
 * Parses complete lines straight from the incoming piece and joins in the member buffer only those
 * split between pieces, handing over each object before reading on.
 */
#include "agent/runner/output_lines.h"

#include <QStringEncoder>

namespace orvane::agent {

bool JsonLineReader::parseLine(QStringView line, Json &object)
{
    line = line.trimmed();
    if (line.isEmpty() || line.front() != QLatin1Char('{'))
        return false;
    // One buffer for every line: no allocation per line once it is large enough.
    static QByteArray utf8;
    static QStringEncoder encoder(QStringEncoder::Utf8);
    // The encoder outlives the call, so a surrogate half ending one line could otherwise carry
    // into the next.
    encoder.resetState();
    const qsizetype needed = encoder.requiredSpace(line.size());
    if (utf8.size() < needed)
        utf8.resize(needed);
    // The buffer may still hold bytes of a longer earlier line, so parsing stops at this end.
    char *end = encoder.appendToBuffer(utf8.data(), line);
    // With exceptions off, malformed text gives a discarded value, which is not an object.
    object = Json::parse(utf8.constData(), static_cast<const char *>(end), nullptr, false);
    return object.is_object();
}

void JsonLineReader::addChunk(QStringView chunk, const ObjectHandler &onObject)
{
    qsizetype from = 0;
    while (from < chunk.size()) {
        const qsizetype newline = chunk.indexOf(QLatin1Char('\n'), from);
        if (newline < 0) {
            if (!m_skipping) {
                m_buffer.append(chunk.mid(from));
                if (m_buffer.size() > maxLineChars) {
                    m_buffer.clear();
                    m_skipping = true;
                }
            }
            return;
        }
        const QStringView piece = chunk.mid(from, newline - from);
        from = newline + 1;
        if (m_skipping) {
            m_skipping = false;
            continue;
        }
        Json object;
        bool ok;
        if (m_buffer.isEmpty()) {
            ok = parseLine(piece, object);
        } else {
            // After {"a": has waited here, a piece 1} with its line feed completes {"a":1}.
            m_buffer.append(piece);
            ok = parseLine(m_buffer, object);
            m_buffer.clear();
        }
        if (ok)
            onObject(object);
    }
}

} // namespace orvane::agent
