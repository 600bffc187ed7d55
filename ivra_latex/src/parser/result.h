#pragma once

// The result of one parse: the source, the root row, the diagnostics in the
// order they were reported, the formula-level tag and tag form, and stable
// node identifiers built on the first request.

#include "ivra_latex/src/ast/nodes.h"
#include "ivra_latex/src/diagnostics.h"
#include "ivra_latex/src/source/source_text.h"

#include <QHash>

#include <memory>
#include <optional>
#include <stdexcept>

namespace ivra::latex {

class ParseResult {
public:
    ParseResult(std::shared_ptr<const SourceText> source, RowPtr root, QList<Diagnostic> diagnostics,
                std::shared_ptr<const TagNode> tag, std::optional<TagForm> tagForm);

    const SourceText &source() const { return *m_source; }
    const RowPtr &root() const { return m_root; }
    const QList<Diagnostic> &diagnostics() const { return m_diagnostics; }
    const std::shared_ptr<const TagNode> &tag() const { return m_tag; }
    const std::optional<TagForm> &tagForm() const { return m_tagForm; }

    // At least one diagnostic is an error.
    bool hasErrors() const;
    // The identifier of a node of this tree: kind "@" start ":" depth, with
    // "#n" for the n-th node of the same text.  Throws
    // std::invalid_argument("node is not part of this tree") otherwise.
    QString idOf(const MathNode *node) const;
    QString idOf(const NodePtr &node) const { return idOf(node.get()); }
    SourceSpan originalSpan(SourceSpan span) const { return m_source->originalSpan(span); }

private:
    void assignIds() const;

    std::shared_ptr<const SourceText> m_source;
    RowPtr m_root;
    QList<Diagnostic> m_diagnostics;
    std::shared_ptr<const TagNode> m_tag;
    std::optional<TagForm> m_tagForm;
    // Shared so that copies of a result fill one map.
    std::shared_ptr<QHash<const MathNode *, QString>> m_ids;
};

} // namespace ivra::latex
