#pragma once

// The benchmark's mixed document: every construct the parsers know.

#include <QString>

namespace runemark::bench {

// A document of every construct the parsers know, repeated to `size`.
inline QString mixedDocument(qsizetype size)
{
    const QString unit = QStringLiteral(
        "# Release notes\n\n"
        "This paragraph has **bold**, *italic*, ~~struck~~ and `inline code` text, a "
        "[link to the docs](https://example.com/docs/p_(1)) and a formula \\(e^{i\\pi}+1=0\\). "
        "It goes on for a while so that plain runs dominate, as they do in real comments; "
        "prices like $5 and 3*4 stay plain.\n"
        "A second line of the same paragraph with <u>underlined</u> words and a source [12].\n\n"
        "- first item with ***both*** styles\n"
        "- [x] a finished task\n"
        "- [ ] an open task\n"
        "  - nested item one\n"
        "  - nested item two\n\n"
        "1. ordered\n2. list\n3) items\n\n"
        "> [!NOTE]\n> A note with *emphasis* inside an alert.\n> Lazy continuation line.\n\n"
        "| Name | Value | Notes |\n|:-----|------:|:-----:|\n| a | 1 | `x|y` |\n| b | 2 | \\(n^2\\) |\n\n"
        "```cpp\nint main() {\n    return 0;\n}\n```\n\n"
        "\\[\n\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}\n\\]\n\n"
        "![300x200](https://example.com/pic.png) and text after the image.\n\n---\n\n");
    QString doc;
    doc.reserve(size + unit.size());
    while (doc.size() < size)
        doc += unit;
    doc.truncate(size);
    return doc;
}

} // namespace runemark::bench
