#pragma once

// A formula's source as the caller gave it and its normalised form (line
// breaks, then NFC), with the offset maps that take positions of the
// normalised text back to the caller's text.

#include "ivra_latex/src/source/offset_map.h"
#include "ivra_latex/src/source/span.h"

#include <QString>

namespace ivra::latex {

class SourceText {
public:
    explicit SourceText(QString original);

    const QString &original() const { return m_original; }
    // The text every span of the engine indexes.
    const QString &normalized() const { return m_normalized; }
    const OffsetMap &lineBreakMap() const { return m_lineBreakMap; }
    const OffsetMap &nfcMap() const { return m_nfcMap; }

    // A position of the normalised text as a position of the original.
    qsizetype originalOffset(qsizetype offset) const;
    SourceSpan originalSpan(const SourceSpan &span) const;

private:
    QString m_original;
    QString m_normalized;
    OffsetMap m_lineBreakMap;
    OffsetMap m_nfcMap;
};

} // namespace ivra::latex
