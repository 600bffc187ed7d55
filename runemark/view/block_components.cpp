/*
 * Defines the block-level markdown components, which pair an expression that finds a construct
 * with a span method that renders the matched text. Most derive from BlockMd, whose span calls the
 * subclass's build and wraps the widget it returns; BlockQuote and NewLines make their spans
 * directly. A component is handed only the text, so one that needs the groups runs its expression
 * again. Nested text goes back to the markdown renderer through MdWidget or generate. One shared
 * list holds the components, and the two functions at the end give access to it.
 */
#include "runemark/view/block_components.h"

#include "runemark/view/builders.h"
#include "runemark/view/components.h"
#include "runemark/view/document_renderer.h"
#include "runemark/view/inline_components.h"
#include "runemark/view/styles.h"
#include "runemark/view/table.h"

namespace runemark {

using orvane::EcmaRegex;
using orvane::RegexMatch;

namespace {

// A component with an expression written the usual way: "^\ *?" in front,
// "$" behind, multi-line and dot-all.  The span is the built component in a
// shrinking row; a text indented by two or more spaces gets a small black
// bullet in front.
class BlockMd : public MarkdownComponent {
public:
    // Several subclass expressions already end in "$"; the one added here matches at the same
    // place and changes nothing. With the m flag both anchors also match at line breaks.
    BlockMd(QString name, const QString &expString)
        : name_(std::move(name)), exp_(QStringLiteral("^\\ *?") + expString + u'$', u"ms")
    {
    }
    const EcmaRegex &exp() const override { return exp_; }
    QString name() const override { return name_; }

    virtual WidgetPtr build(const BuildContext &context, const QString &text, const RunemarkConfig &config) const = 0;

    InlineSpanPtr span(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        // Has no multi-line flag, so "^" is the start of the text and only the first line's indent
        // counts.
        static const EcmaRegex spaces(QStringLiteral(R"(^(?<spaces>\ \ +).*)"));
        qsizetype indent = 0;
        if (auto m = spaces.exec(text))
            indent = m->capturedLength(QStringView(u"spaces"));
        WidgetPtr component = build(context, text, config);
        // The indent handed on is capped at 4: one leading space leaves indent at 0 and adds no
        // bullet, three give 3, and six give 4.
        if (indent > 0)
            component = std::make_shared<UnorderedListView>(std::move(component), 4, std::min<qsizetype>(indent, 4), 12,
                                                            std::nullopt, false);
        return scaledWidgetSpan(std::make_shared<ShrinkRow>(std::move(component)));
    }

protected:
    // Trimming drops white space around the construct before matching. IndentMd has to use onText
    // instead, as its expression needs the leading spaces.
    std::optional<RegexMatch> onTrimmed(const QString &text) const { return exp_.exec(text.trimmed(), 0); }
    std::optional<RegexMatch> onText(const QString &text) const { return exp_.exec(text, 0); }

private:
    QString name_;
    EcmaRegex exp_;
};

// Wraps inner text in a markdown widget of its own. The two list components pass true for the
// flag; table cells, radio buttons and check boxes pass false.
WidgetPtr markdownBody(const QString &text, const RunemarkConfig &config, bool includeGlobalComponents)
{
    return std::make_shared<MdWidget>(text, config, includeGlobalComponents);
}

class CodeBlockMd final : public BlockMd {
public:
    CodeBlockMd()
        : BlockMd(QStringLiteral("CodeBlockMd"), QStringLiteral(R"(```(.*?)\n((.*?)(:?\n\s*?```)|(.*)(:?\n```)?)$)"))
    {
    }
    WidgetPtr build(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        const auto m = onText(text);
        // Group 2 takes in the closing fence as well, so the fence is cut out afterwards. For a
        // block marked cpp with the one line "int x;", group 1 is "cpp" and group 2 is "int x;", a
        // line break and the fence; removing the fence and then the break leaves "int x;".
        QString code = capturedGroup(m, 2);
        code.remove(QStringLiteral("```"));
        // The expression also accepts a block without its closing fence, so the end of the text is
        // what tells the two cases apart for codeBlockWidget.
        const bool closed = text.endsWith(QLatin1String("```"));
        // The line break before the closing fence is not part of the code.
        if (closed && code.endsWith(u'\n'))
            code.chop(1);
        return codeBlockWidget(context, config, closed, code, capturedGroup(m, 1));
    }
};

class TableMd final : public BlockMd {
public:
    // A row starts with a bar and closes its cells with bars. The group for the rows after the
    // first repeats with "+", so a single line is not a table.
    TableMd()
        : BlockMd(QStringLiteral("TableMd"),
                  QStringLiteral(R"((((\|[^\n\|]+\|)((([^\n\|]+\|)+)?)\ *)(\n\ *(((\|[^\n\|]+\|)(([^\n\|]+\|)+)?))\ *)+)$)"))
    {
    }
    bool inScope(MarkdownScope scope) const override { return scope != MarkdownScope::LinkLabel; }

    WidgetPtr build(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        resolvedStyleSheet(context);
        // cellPadding and overflow are dereferenced below without a check, so resolve has to leave
        // both set; borderColor may stay empty and falls back to the onSurface colour.
        const TableStyle style = TableStyle{}.resolve(context.colors());
        std::vector<QStringList> rows;
        for (const QString &line : text.split(u'\n')) {
            QStringList cells;
            // The bars at both ends of a line give empty pieces, which are dropped: "| a | b |"
            // becomes two cells. A cell holding just spaces is not empty at this point and stays,
            // so the cells after it keep their columns.
            for (const QString &piece : line.trimmed().split(u'|'))
                if (!piece.isEmpty())
                    cells << piece;
            rows.push_back(cells);
        }
        const bool header = rows.size() > 1;
        std::vector<TableCellPlacement> placements;
        if (header) {
            // The second row sets the alignment by its colons: ":-:" centres, "--:" goes right,
            // and ":--" or "---" goes left.
            for (const QString &raw : rows[1]) {
                const QString cell = raw.trimmed();
                if (cell.startsWith(u':') && cell.endsWith(u':'))
                    placements.push_back(TableCellPlacement::Center);
                else if (cell.endsWith(u':'))
                    placements.push_back(TableCellPlacement::Right);
                else
                    placements.push_back(TableCellPlacement::Left);
            }
        }
        // The widest row sets the number of columns; shorter rows are filled up with empty boxes
        // below, so the grid rows have equal length.
        qsizetype columns = 0;
        for (const auto &row : rows)
            columns = std::max(columns, row.size());
        if (columns == 0)
            return std::make_shared<PlainText>(QString(), config.style);
        // Grows the list when the second row has fewer cells than the widest one, so placements[i]
        // exists for each column; the added ones are Left.
        placements.resize(std::max<size_t>(placements.size(), size_t(columns)), TableCellPlacement::Left);

        // Two or more hyphens with an optional colon at either end. A cell like this is drawn
        // empty in whichever row it stands, while a single "-" is shown as text.
        static const EcmaRegex dashes(QStringLiteral("^:?--+:?$"));
        RunemarkConfig::Changes cellChanges;
        cellChanges.scope = MarkdownScope::TableCell;
        const RunemarkConfig cellConfig = config.copyWith(cellChanges);
        std::vector<TableGridRow> gridRows;
        for (size_t r = 0; r < rows.size(); ++r) {
            // This row was read for the alignments above and is not drawn.
            if (header && r == 1)
                continue;
            TableGridRow row;
            if (header && r == 0)
                row.background = style.headerBackground;
            for (qsizetype i = 0; i < columns; ++i) {
                const QString cell = i < rows[r].size() ? rows[r][i].trimmed() : QString();
                if (cell.isEmpty() || dashes.exec(cell)) {
                    row.cells.push_back(std::make_shared<SizedBox>(0, 0));
                    continue;
                }
                row.cells.push_back(placeTableCell(
                    std::make_shared<Padding>(*style.cellPadding, markdownBody(cell, cellConfig, false)),
                    placements[size_t(i)]));
            }
            gridRows.push_back(std::move(row));
        }
        // style.overflow only helps to choose the column width here; the viewport below is set to
        // scroll whatever its value.
        auto grid = std::make_shared<TableGrid>(std::move(gridRows), defaultTableColumnWidth(*style.overflow, int(columns)),
                                                style.borderColor.value_or(context.colors().onSurface), 1.0);
        return std::make_shared<TableViewport>(std::move(grid), TableOverflow::Scroll);
    }
};

// The number is taken from the source and not counted, so an item written "7. Text" keeps the
// marker "7." wherever it stands in a list.
class OrderedList final : public BlockMd {
public:
    OrderedList() : BlockMd(QStringLiteral("OrderedList"), QStringLiteral(R"(([0-9]+)\.\ ([^\n]+)$)")) {}
    WidgetPtr build(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        const auto m = onText(text);
        // The marker reads as in the document renderer: the number and a
        // full stop.
        const QString number = capturedGroup(m, 1).trimmed() + u'.';
        return orderedListItem(context, config, number, markdownBody(capturedGroup(m, 2).trimmed(), config, true));
    }
};

class UnOrderedList final : public BlockMd {
public:
    // The group around the marker does not capture, so the item's text is group 1, not group 2 as
    // in OrderedList.
    UnOrderedList() : BlockMd(QStringLiteral("UnOrderedList"), QStringLiteral(R"((?:\-|\*)\ ([^\n]+)$)")) {}
    WidgetPtr build(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        const auto m = onText(text);
        return unorderedListItem(context, config, markdownBody(capturedGroup(m, 1).trimmed(), config, true));
    }
};

class RadioButtonMd final : public BlockMd {
public:
    // Group 1 is a small x or a space, and the label must begin right after one space: "(x) Yes"
    // gives true and "Yes", "( ) No" gives false and "No", and "(X) Yes" does not match.
    RadioButtonMd() : BlockMd(QStringLiteral("RadioButtonMd"), QStringLiteral(R"(\(((?:\x|\ ))\)\ (\S[^\n]*)$)")) {}
    WidgetPtr build(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        const auto m = onTrimmed(text);
        return radioWidget(context, config, markdownBody(capturedGroup(m, 2), config, false), capturedGroup(m, 1) == QLatin1String("x"));
    }
};

class CheckBoxMd final : public BlockMd {
public:
    // Reads the state as RadioButtonMd does, but from square brackets: "[ ] Buy milk" gives false
    // and the label "Buy milk".
    CheckBoxMd() : BlockMd(QStringLiteral("CheckBoxMd"), QStringLiteral(R"(\[((?:\x|\ ))\]\ (\S[^\n]*?)$)")) {}
    WidgetPtr build(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        const auto m = onTrimmed(text);
        // The layer keeps no source positions: the box reports none.
        return checkboxWidget(context, config, capturedGroup(m, 1) == QLatin1String("x"), markdownBody(capturedGroup(m, 2), config, false),
                              SourcePosition{});
    }
};

class HrLine final : public BlockMd {
public:
    // Takes the single character U+2E3B or a row of hyphens; "--" must be followed by at least one
    // more, so "---" is the shortest.
    HrLine() : BlockMd(QStringLiteral("HrLine"), QString(QChar(0x2E3B)) + QStringLiteral("|((--)[-]+)$")) {}
    WidgetPtr build(const BuildContext &context, const QString &, const RunemarkConfig &config) const override
    {
        return hrWidget(context, config);
    }
};

class HTag final : public BlockMd {
public:
    // A space must follow the hashes, so seven hashes in a row are no heading: at most six can
    // match, and the next character is then not a space.
    HTag() : BlockMd(QStringLiteral("HTag"), QStringLiteral(R"((?<hash>#{1,6})\ (?<data>[^\n]+?)$)")) {}
    WidgetPtr build(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        const auto m = onTrimmed(text);
        const QString hash = capturedGroup(m, u"hash");
        // The number of hashes is the level, so "### Title" gives 3; without a captured hash the
        // level falls back to 1.
        const int level = hash.isEmpty() ? 1 : int(hash.size());
        // Made before the spans, because generate has to build the inner text with the heading's
        // configuration and not with the surrounding one.
        const RunemarkConfig heading = headingConfig(context, config, level);
        return headingWidget(context, config, generate(context, capturedGroup(m, u"data"), heading, false), level);
    }
};

class IndentMd final : public BlockMd {
public:
    // The second "^" forces the optional spaces that BlockMd puts in front to match nothing, so
    // group 1 takes the whole indent and group 2 begins at the first other character. One leading
    // space is not enough.
    IndentMd() : BlockMd(QStringLiteral("IndentMd"), QStringLiteral(R"(^(\ \ +)([^\n]+)$)")) {}
    WidgetPtr build(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        const auto m = onText(text);
        const InlineSpanList spans = generate(context, capturedGroup(m, 2).trimmed(), config.copyWith(), false);
        // BlockMd::span sees the same leading spaces in the text and sets its bullet in front of
        // this row.
        return std::make_shared<ShrinkRow>(config.getRich(textSpan(QString(), std::nullopt, spans)));
    }
};

// Block quotes and alerts; the body is generated again with the
// block-level list.
class BlockQuote final : public MarkdownComponent {
public:
    // The first line needs a ">" with at least one character behind it, and the lines after it
    // join only while they start with ">" too. A line without the marker ends the quote.
    BlockQuote() : exp_(QStringLiteral(R"((?:(?:^)\ *>[^\n]+)(?:(?:\n)\ *>[^\n]+)*)"), u"ms") {}
    const EcmaRegex &exp() const override { return exp_; }
    QString name() const override { return QStringLiteral("BlockQuote"); }

    InlineSpanPtr span(const BuildContext &context, const QString &text, const RunemarkConfig &config) const override
    {
        const auto m = exp_.exec(text, 0);
        const QString matched = m ? m->text() : QString();
        // Removes one level of quoting and at most one space: "> > inner" becomes "> inner", which
        // is found as a nested quote when the body is generated again.
        static const EcmaRegex marker(QStringLiteral(R"(^\s*>\ ?)"));
        QString body;
        for (const QString &line : matched.split(u'\n')) {
            if (auto lead = marker.exec(line))
                body += line.mid(lead->end());
            else
                body += line;
            body += u'\n';
        }
        body = body.trimmed();
        const qsizetype firstBreak = body.indexOf(u'\n');
        // A body of a single line has no break and is itself the first line; if that line is an
        // alert marker, the alert's content is empty.
        const QString firstLine = firstBreak < 0 ? body : body.left(firstBreak);
        // Context and content are captured by value, so the returned function can still run after
        // span has returned and its locals are gone. The configuration comes in as an argument,
        // which lets the caller choose the one the body is built with.
        const auto builderOf = [context](QString content) {
            return [context, content](const RunemarkConfig &c) {
                return c.getRich(textSpan(QString(), std::nullopt, generate(context, content, c, true)));
            };
        };
        // For an alert the marker line only picks the type and is left out of the content;
        // otherwise the whole body, first line included, becomes an ordinary quote.
        if (const auto type = fromMarker(firstLine)) {
            const QString content = firstBreak < 0 ? QString() : body.mid(firstBreak + 1).trimmed();
            return alertSpan(context, config, builderOf(content), *type);
        }
        return blockQuoteSpan(context, config, builderOf(body));
    }

private:
    EcmaRegex exp_;
};

class NewLines final : public MarkdownComponent {
public:
    // Takes a run of line breaks as one match, so two or five of them give a single paragraph
    // break. A lone line break is not matched.
    NewLines() : exp_(QStringLiteral("\n\n+"), u"") {}
    const EcmaRegex &exp() const override { return exp_; }
    QString name() const override { return QStringLiteral("NewLines"); }
    InlineSpanPtr span(const BuildContext &context, const QString &, const RunemarkConfig &config) const override
    {
        return paragraphBreakSpan(context, config);
    }

private:
    EcmaRegex exp_;
};

// Built on the first call and shared from then on, so the expressions are set up once. The
// multi-line formula comes from the inline components by name; the others are the classes above.
const std::vector<MarkdownComponentPtr> &allBlockComponents()
{
    static const std::vector<MarkdownComponentPtr> all{
        std::make_shared<CodeBlockMd>(),   inlineComponent(QStringLiteral("LatexMathMultiLine")),
        std::make_shared<NewLines>(),      std::make_shared<BlockQuote>(),
        std::make_shared<TableMd>(),       std::make_shared<HTag>(),
        std::make_shared<UnOrderedList>(), std::make_shared<OrderedList>(),
        std::make_shared<RadioButtonMd>(), std::make_shared<CheckBoxMd>(),
        std::make_shared<HrLine>(),        std::make_shared<IndentMd>(),
    };
    return all;
}

} // namespace

// Returns a copy of the list: a caller may reorder or drop entries without touching the shared
// one, but the components themselves are the same objects.
std::vector<MarkdownComponentPtr> makeBlockComponents()
{
    return allBlockComponents();
}

// Compares names exactly, upper and lower case included, and returns null if none fits, so callers
// must check the result.
MarkdownComponentPtr blockComponent(const QString &name)
{
    for (const auto &c : allBlockComponents())
        if (c->name() == name)
            return c;
    return nullptr;
}

} // namespace runemark
