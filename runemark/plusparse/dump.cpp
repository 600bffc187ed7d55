/*
 * Turns a markdown tree into one line of text by recursive descent. A switch on the node's kind
 * picks the form to write, and all helpers append to one QString passed down by reference, so
 * nothing is joined from partial results. Child lists lead back into the same switch, which makes
 * the recursion as deep as the tree. Spacing follows one rule: the separator goes before each
 * child, so a head is written without a trailing space and an empty list adds nothing.
 */
#include "runemark/plusparse/dump.h"

namespace runemark {

namespace {

// Escaping the backslash as well keeps the output unambiguous: a line feed becomes \n, while a
// backslash followed by the letter n becomes \\n. Other characters, tabs included, go out
// unchanged.
void quote(QString &out, const QString &s)
{
    out.append(u'"');
    for (QChar c : s) {
        if (c == u'"' || c == u'\\') {
            out.append(u'\\');
            out.append(c);
        } else if (c == u'\n') {
            out.append(u"\\n");
        } else {
            out.append(c);
        }
    }
    out.append(u'"');
}

// Declared ahead because list() and node() call each other.
void node(QString &out, const MdNode &n);

void list(QString &out, const MdNodeList &nodes)
{
    for (const auto &n : nodes) {
        out.append(u' ');
        node(out, *n);
    }
}

// The head may carry a state word after a space, as in "check x". With no children the result is
// just the head in parentheses, such as (p).
void form(QString &out, const char *head, const MdNodeList &children)
{
    out.append(u'(');
    out.append(QLatin1String(head));
    list(out, children);
    out.append(u')');
}

// Seventeen significant digits are enough to tell any two doubles apart; whole sizes stay short,
// so 300 is written as 300. A missing value becomes a dash, which keeps its place in the pair.
QString number(std::optional<double> v)
{
    return v ? QString::number(*v, 'g', 17) : QStringLiteral("-");
}

// Each case must ask as<> for the type that belongs to its kind, since the pointer is used without
// a check. There is no default: a kind without a case would write nothing.
void node(QString &out, const MdNode &n)
{
    switch (n.kind()) {
    case MdNodeKind::Paragraph:
        form(out, "p", n.as<MdParagraph>()->children);
        break;
    case MdNodeKind::Heading: {
        const auto *h = n.as<MdHeading>();
        out.append(QStringLiteral("(h%1").arg(h->level));
        list(out, h->children);
        out.append(u')');
        break;
    }
    case MdNodeKind::HorizontalRule:
        out.append(u"(hr)");
        break;
    case MdNodeKind::CodeBlock: {
        const auto *c = n.as<MdCodeBlock>();
        out.append(u"(fence ");
        quote(out, c->language);
        out.append(u' ');
        quote(out, c->code);
        out.append(c->closed ? u")" : u" open)");
        break;
    }
    case MdNodeKind::BlockLatex:
        out.append(u"(math ");
        quote(out, n.as<MdBlockLatex>()->tex);
        out.append(u')');
        break;
    case MdNodeKind::BlockQuote: {
        const auto *q = n.as<MdBlockQuote>();
        out.append(u"(quote");
        list(out, q->children);
        if (q->alert) {
            out.append(u" (alert ");
            out.append(alertTypeName(q->alert->type));
            list(out, q->alert->children);
            out.append(u')');
        }
        out.append(u')');
        break;
    }
    case MdNodeKind::OrderedList: {
        const auto *l = n.as<MdOrderedList>();
        out.append(QStringLiteral("(ol %1").arg(l->start));
        for (const auto &item : l->items) {
            // An item without a number is written as 0, so it reads the same as one numbered 0.
            out.append(QStringLiteral(" (li %1").arg(item.number.value_or(0)));
            list(out, item.children);
            out.append(u')');
        }
        out.append(u')');
        break;
    }
    case MdNodeKind::UnorderedList: {
        out.append(u"(ul");
        for (const auto &item : n.as<MdUnorderedList>()->items) {
            out.append(u" (li");
            list(out, item.children);
            out.append(u')');
        }
        out.append(u')');
        break;
    }
    case MdNodeKind::Checkbox: {
        const auto *c = n.as<MdCheckbox>();
        form(out, c->checked ? "check x" : "check _", c->children);
        break;
    }
    case MdNodeKind::Radio: {
        const auto *r = n.as<MdRadio>();
        form(out, r->selected ? "radio x" : "radio _", r->children);
        break;
    }
    case MdNodeKind::Table: {
        const auto *t = n.as<MdTable>();
        out.append(u"(table [");
        // The column count comes from the alignments alone; rows write however many cells they
        // hold.
        for (size_t i = 0; i < t->aligns.size(); ++i) {
            if (i > 0)
                out.append(u' ');
            const MdAlign a = t->aligns[i];
            out.append(a == MdAlign::Left ? u"l" : a == MdAlign::Center ? u"c" : a == MdAlign::Right ? u"r" : u"-");
        }
        out.append(u']');
        // Rows and cells are plain structs, not nodes, so they cannot go through list() and write
        // their own separators.
        auto row = [&](const MdTableRow &r) {
            out.append(u" (tr");
            for (const auto &cell : r.cells) {
                out.append(u' ');
                form(out, "td", cell.children);
            }
            out.append(u')');
        };
        row(t->header);
        for (const auto &r : t->rows)
            row(r);
        out.append(u')');
        break;
    }
    case MdNodeKind::Text:
        quote(out, n.as<MdText>()->text);
        break;
    case MdNodeKind::Bold:
        form(out, "b", n.as<MdBold>()->children);
        break;
    case MdNodeKind::Italic:
        form(out, "i", n.as<MdItalic>()->children);
        break;
    case MdNodeKind::Strike:
        form(out, "s", n.as<MdStrike>()->children);
        break;
    case MdNodeKind::Underline:
        form(out, "u", n.as<MdUnderline>()->children);
        break;
    case MdNodeKind::InlineCode:
        out.append(u"(c ");
        quote(out, n.as<MdInlineCode>()->code);
        out.append(u')');
        break;
    case MdNodeKind::InlineLatex:
        out.append(u"(imath ");
        quote(out, n.as<MdInlineLatex>()->tex);
        out.append(u')');
        break;
    case MdNodeKind::Link: {
        const auto *l = n.as<MdLink>();
        out.append(u"(link ");
        quote(out, l->url);
        list(out, l->children);
        out.append(u')');
        break;
    }
    case MdNodeKind::Image: {
        const auto *i = n.as<MdImage>();
        out.append(u"(img ");
        quote(out, i->url);
        out.append(u' ');
        quote(out, i->alt);
        // Tests presence, not value: a width of 0 is still shown. One given side brings out both,
        // so a width of 300 alone gives "300 -".
        if (i->width || i->height)
            out.append(u' ' + number(i->width) + u' ' + number(i->height));
        out.append(u')');
        break;
    }
    case MdNodeKind::SourceTag:
        out.append(u"(tag ");
        quote(out, n.as<MdSourceTag>()->tag);
        out.append(u')');
        break;
    }
}

} // namespace

QString dumpNode(const MdNode &n)
{
    QString out;
    node(out, n);
    return out;
}

QString dumpNodes(const MdNodeList &nodes)
{
    QString out;
    list(out, nodes);
    // list() puts a space before the first node too; it is cut off here. The empty check is needed
    // because sliced(1) requires at least one character.
    return out.isEmpty() ? out : out.sliced(1);
}

QString dumpDocument(const MdDocument &doc)
{
    return dumpNodes(doc.blocks);
}

} // namespace runemark
