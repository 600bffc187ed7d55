#pragma once

// The components of the layer's inline list and the autolink parser.  The
// parser also decides, for the renderer's own autolink scan, whether a
// candidate is a link, where it points and which trailing characters go
// back to the text.

#include "runemark/view/component_layer.h"

#include <optional>

namespace runemark {

struct Autolink {
    QString url;
    QString label;
    QString trailing;
    friend bool operator==(const Autolink &, const Autolink &) = default;
};

namespace autolink {
std::optional<Autolink> parseBare(const QString &text);
std::optional<Autolink> parseAngle(const QString &text);
bool isValidDomain(QStringView text);
// The case-insensitive expression of the six autolink forms.
const orvane::EcmaRegex &expression();
} // namespace autolink

// The inline list in its order: directive, link, image, autolink, table
// (when given), strike, bold, italic, underline, inline formula, display
// formula, inline code, source tag.
std::vector<MarkdownComponentPtr> makeInlineComponents(const MarkdownComponentPtr &table);

// The shared components by name ("AutolinkMd", "BoldMd", ...), for the
// renderer's plain-text list and for tests.
MarkdownComponentPtr inlineComponent(const QString &name);

} // namespace runemark
