#pragma once

// Styled text spans of a whole highlight result, for a rich-text view: one
// span per run segment and one line-break span between lines.

#include "ivra_highlight/src/result.h"
#include "ivra_highlight_view/src/code_styles.h"

#include <QList>
#include <QString>
#include <QTextCharFormat>

#include <optional>

namespace ivra::highlight {

struct CodeSpan {
    QString text;
    std::optional<QTextCharFormat> style;  // none: the surrounding style
};

QList<CodeSpan> documentSpans(const HighlightResult &result, CodeStyles &styles);

} // namespace ivra::highlight
