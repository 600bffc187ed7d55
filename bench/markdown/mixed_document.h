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

// The same constructs with the unit's number in every paragraph, item, cell
// and code line, so no two units have a paragraph in common (a cache of
// laid-out paragraphs finds nothing to share inside one document).
inline QString variedDocument(qsizetype size)
{
    const QString unit = QStringLiteral(
        "# Release notes %1\n\n"
        "Paragraph %1 has **bold**, *italic*, ~~struck~~ and `inline code` text, a "
        "[link to the docs](https://example.com/docs/p_(1)) and a formula \\(e^{i\\pi}+1=0\\). "
        "It goes on for a while so that plain runs dominate, as they do in real comments; "
        "prices like $5 and 3*4 stay plain.\n"
        "A second line of paragraph %1 with <u>underlined</u> words and a source [12].\n\n"
        "- first item %1 with ***both*** styles\n"
        "- [x] a finished task %1\n"
        "- [ ] an open task %1\n"
        "  - nested item one of %1\n"
        "  - nested item two of %1\n\n"
        "1. ordered %1\n2. list %1\n3) items %1\n\n"
        "> [!NOTE]\n> Note %1 with *emphasis* inside an alert.\n> Lazy continuation line %1.\n\n"
        "| Name %1 | Value | Notes |\n|:-----|------:|:-----:|\n| a%1 | 1 | `x|y` |\n| b%1 | 2 | \\(n^2\\) |\n\n"
        "```cpp\nint main%1() {\n    return %1;\n}\n```\n\n"
        "\\[\n\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}\n\\]\n\n"
        "![300x200](https://example.com/pic.png) and text after image %1.\n\n---\n\n");
    QString doc;
    doc.reserve(size + 2 * unit.size());
    for (int k = 1; doc.size() < size; ++k)
        doc += unit.arg(k);
    doc.truncate(size);
    return doc;
}

} // namespace runemark::bench
