/*
 * Prints the run directions and judges a text's direction by its first character from a strongly
 * directional range.
 */
#include "ivra_latex/src/layout/shaper.h"

namespace ivra::latex {

QString toString(TextRunDirection direction)
{
    switch (direction) {
    case TextRunDirection::autoDirection:
        return QStringLiteral("TextRunDirection.auto");
    case TextRunDirection::ltr:
        return QStringLiteral("TextRunDirection.ltr");
    case TextRunDirection::rtl:
        return QStringLiteral("TextRunDirection.rtl");
    }
    return {};
}

bool isRtlText(const QString &text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text[i].unicode();
        // A valid pair is joined and its low half skipped; a lone surrogate stays as it is, lies
        // in none of the ranges below and is passed over.
        if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)
            || (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF))
            return true;
        if ((c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || (c >= 0xC0 && c <= 0x24F)
            || (c >= 0x370 && c <= 0x58F) || (c >= 0x900 && c <= 0x1FFF) || (c >= 0x3040 && c <= 0x9FFF)
            || (c >= 0xAC00 && c <= 0xD7AF))
            return false;
    }
    // Digits, spaces and punctuation decide nothing, so "12" ends here as not right-to-left.
    return false;
}

} // namespace ivra::latex
