#include "ivra_latex/src/parser/result.h"

#include <vector>

namespace ivra::latex {

ParseResult::ParseResult(std::shared_ptr<const SourceText> source, RowPtr root, QList<Diagnostic> diagnostics,
                         std::shared_ptr<const TagNode> tag, std::optional<TagForm> tagForm)
    : m_source(std::move(source)), m_root(std::move(root)), m_diagnostics(std::move(diagnostics)),
      m_tag(std::move(tag)), m_tagForm(std::move(tagForm)), m_ids(std::make_shared<QHash<const MathNode *, QString>>())
{
}

bool ParseResult::hasErrors() const
{
    for (const Diagnostic &d : m_diagnostics) {
        if (d.severity == Severity::error)
            return true;
    }
    return false;
}

void ParseResult::assignIds() const
{
    QHash<QString, int> counts;
    auto &ids = *m_ids;
    // Pre-order, depth first, with an explicit stack.
    std::vector<std::pair<const MathNode *, int>> stack;
    auto walk = [&](const MathNode *start) {
        stack.emplace_back(start, 0);
        while (!stack.empty()) {
            const auto [node, d] = stack.back();
            stack.pop_back();
            // A node is identified once.  Row tags are children of their
            // array too, so the extra visit of the tags would walk each
            // tag's subtree again, and tags holding tagged arrays would
            // double the walk at every level.
            if (ids.contains(node))
                continue;
            const QString base = node->kind() + u'@' + QString::number(node->span.start) + u':' + QString::number(d);
            int &n = counts[base];
            ids.insert(node, n == 0 ? base : base + u'#' + QString::number(n + 1));
            ++n;
            // Pushed in reverse so that they are visited in order: first the
            // children, then (for an array) the row tags.
            std::vector<const MathNode *> next;
            for (const NodePtr &c : node->children())
                next.push_back(c.get());
            if (const auto *array = nodeAs<ArrayNode>(node)) {
                for (const ArrayRow &row : array->f.rows) {
                    if (row.tag)
                        next.push_back(row.tag.get());
                }
            }
            for (auto it = next.rbegin(); it != next.rend(); ++it)
                stack.emplace_back(*it, d + 1);
        }
    };
    walk(m_root.get());
    if (m_tag)
        walk(m_tag.get());
}

QString ParseResult::idOf(const MathNode *node) const
{
    if (m_ids->isEmpty())
        assignIds();
    auto it = m_ids->constFind(node);
    if (it == m_ids->constEnd())
        throw std::invalid_argument("node is not part of this tree");
    return *it;
}

} // namespace ivra::latex
