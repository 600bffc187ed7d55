#include "ivra_latex/src/source/source_text.h"

#include "ivra_latex/src/source/nfc.h"

#include <utility>

namespace ivra::latex {

namespace {

// Every carriage return, alone or followed by a line feed, becomes one line
// feed.  Only CR LF pairs change the length, and each records a pair.
QString normalizeLineBreaks(const QString &in, OffsetMap &map)
{
    if (!in.contains(QChar(u'\r')))
        return in;
    QString out;
    out.reserve(in.size());
    const QChar *d = in.constData();
    const qsizetype n = in.size();
    for (qsizetype i = 0; i < n;) {
        if (d[i] == u'\r') {
            out.append(QChar(u'\n'));
            if (i + 1 < n && d[i + 1] == u'\n') {
                i += 2;
                map.push_back({out.size(), i});
            } else {
                ++i;
            }
            continue;
        }
        out.append(d[i]);
        ++i;
    }
    return out;
}

} // namespace

SourceText::SourceText(QString original) : m_original(std::move(original))
{
    const QString lines = normalizeLineBreaks(m_original, m_lineBreakMap);
    NfcResult nfc = toNfc(lines);
    m_normalized = std::move(nfc.text);
    m_nfcMap = std::move(nfc.map);
}

qsizetype SourceText::originalOffset(qsizetype offset) const
{
    return mapOffset(m_lineBreakMap, mapOffset(m_nfcMap, offset));
}

SourceSpan SourceText::originalSpan(const SourceSpan &span) const
{
    return SourceSpan(originalOffset(span.start), originalOffset(span.end));
}

} // namespace ivra::latex
