#include "runemark/plusparse/block_parser.h"

#include "runemark/plusparse/inline_parser.h"
#include "runemark/plusparse/node_arena.h"
#include "runemark/plusparse/scanner.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

namespace runemark {

namespace {

// The lines a parse reads (views into its own lines or a buffer of them),
// and a buffer of lines.
using Lines = std::span<const QStringView>;
using LineBuffer = std::vector<QStringView>;

// Lists are collected in scratch vectors, one per nesting depth and kind,
// reused by this thread's parses, and copied into arena lists of their
// exact size: a list that grew step by step in the arena would leave every
// smaller step behind.
template <class T>
std::vector<T> &scratch(int depth)
{
    static thread_local std::array<std::vector<T>, kMaxBlockDepth + 1> lists;
    return lists[static_cast<size_t>(depth)];
}

// The collected elements moved into a list of their exact size.
template <class List, class T>
List exactList(std::vector<T> &collected)
{
    List out;
    out.reserve(collected.size());
    std::move(collected.begin(), collected.end(), std::back_inserter(out));
    collected.clear();
    // A buffer that a very long list grew is not kept for the thread's
    // later parses.
    if (collected.capacity() > 4096)
        std::vector<T>().swap(collected);
    return out;
}

// The inline nodes of a text, parsed in the running parse's arena.
MdNodeList inlines(QStringView text) { return detail::parseInline(text, 0); }

// The lines from..to joined by line feeds, as a node's text.
QString joinLines(Lines lines, qsizetype from, qsizetype to)
{
    qsizetype size = 0;
    for (qsizetype i = from; i < to; ++i)
        size += lines[i].size() + 1;
    detail::TextPool *pool = detail::currentTextPool();
    if (!pool || size == 0) {
        QString out;
        out.reserve(size);
        for (qsizetype i = from; i < to; ++i) {
            if (i > from)
                out.append(u'\n');
            out.append(lines[i]);
        }
        return out;
    }
    char16_t *const begin = pool->reserve(size);
    char16_t *out = begin;
    for (qsizetype i = from; i < to; ++i) {
        if (i > from)
            *out++ = u'\n';
        std::char_traits<char16_t>::copy(out, lines[i].utf16(), static_cast<size_t>(lines[i].size()));
        out += lines[i].size();
    }
    return pool->take(out - begin);
}

// The state of one parseDocument call.  Nested parses (quotes, list items)
// raise the depth; every line a parse loop looks at costs one unit of the
// budget.  The budget is large for real texts (each line is visited once
// per nesting level) but stops the doubling that alerts cause (a quote with
// an alert parses its lines twice) from growing without bound.  Past the
// depth cap or the budget, lines become plain paragraphs.
struct Context {
    qint64 budget;
    QStringView source = {};
    // A buffer of lines per nesting depth: a parse at depth d keeps in
    // buffers[d] the lines of the construct it is reading (a quote, a list
    // item, a paragraph or formula to join) while deeper parses use theirs.
    std::array<LineBuffer, kMaxBlockDepth + 1> &buffers;
    // Whether offsets count each "\r\n" of the source as one line feed (a
    // text split by parseDocument).  Where those stand is found when the
    // first offset is asked for: most texts have no check box.
    bool pairsCountOne = false;
    mutable std::vector<qsizetype> pairedEnds = {};
    mutable bool pairedEndsFound = false;

    // The offset of a view into the source, in the source with its line
    // ends normalised; -1 for text from elsewhere.
    qsizetype offsetOf(QStringView piece) const
    {
        if (source.isEmpty() || piece.data() < source.data() || piece.data() > source.data() + source.size())
            return -1;
        const qsizetype raw = piece.data() - source.data();
        if (!pairsCountOne)
            return raw;
        if (!pairedEndsFound) {
            for (qsizetype at = findChar(source, u'\r'); at >= 0; at = findChar(source, u'\r', at + 1))
                if (at + 1 < source.size() && source[at + 1] == u'\n')
                    pairedEnds.push_back(at);
            pairedEndsFound = true;
        }
        return raw - (std::upper_bound(pairedEnds.begin(), pairedEnds.end(), raw) - pairedEnds.begin());
    }
};

class BlockParser {
public:
    BlockParser(Context &ctx, Lines lines, int depth)
        : ctx_(ctx), lines_(lines), depth_(depth), out_(scratch<MdNodePtr>(depth))
    {
        out_.clear();
    }

    MdNodeList run();

private:
    MdNodeList nested(Lines lines) const
    {
        return BlockParser(ctx_, lines, depth_ + 1).run();
    }
    MdNodeList plainParagraphs();

    void fence(QStringView l);
    void displayMath(QStringView l);
    void blockQuote();
    void paragraph();
    void parseListInner(bool ordered);
    bool tryTable();
    static bool startsBlock(QStringView l);

    LineBuffer &buffer() const { return ctx_.buffers[static_cast<size_t>(depth_)]; }

    Context &ctx_;
    const Lines lines_;
    int depth_;
    size_t i_ = 0;
    std::vector<MdNodePtr> &out_;
};

bool BlockParser::startsBlock(QStringView l)
{
    return startsWithFence(l) || startsWithDisplayOpen(l) || isHeading(l) || isHr(l)
        || (!l.isEmpty() && l[0] == u'>') || checkboxMarker(l) || radioMarker(l) || unorderedMarker(l)
        || orderedMarker(l);
}

MdNodeList BlockParser::plainParagraphs()
{
    std::vector<MdNodePtr> &out = out_;
    size_t i = 0;
    while (i < lines_.size()) {
        if (isBlank(lines_[i])) {
            ++i;
            continue;
        }
        LineBuffer &taken = buffer();
        taken.clear();
        for (; i < lines_.size() && !isBlank(lines_[i]); ++i)
            taken.push_back(trimLeft(lines_[i]));
        out.push_back(detail::makeNode<MdParagraph>(
            detail::listOf(detail::makeNode<MdText>(joinLines(taken, 0, static_cast<qsizetype>(taken.size()))))));
    }
    return exactList<MdNodeList>(out);
}

MdNodeList BlockParser::run()
{
    ctx_.budget -= static_cast<qint64>(lines_.size());
    if (depth_ >= kMaxBlockDepth || ctx_.budget < 0)
        return plainParagraphs();

    while (i_ < lines_.size()) {
        const QStringView raw = lines_[i_];
        const QStringView l = trimLeft(raw);
        if (l.isEmpty()) {
            ++i_;
            continue;
        }
        if (startsWithFence(l)) {
            fence(l);
        } else if (startsWithDisplayOpen(l)) {
            displayMath(l);
        } else if (auto h = isHeading(l)) {
            out_.push_back(detail::makeNode<MdHeading>(h->level, inlines(h->text)));
            ++i_;
        } else if (isHr(l)) {
            out_.push_back(MdHorizontalRule::instance());
            ++i_;
        } else if (l[0] == u'>') {
            blockQuote();
        } else if (tryTable()) {
        } else if (auto cb = checkboxMarker(l)) {
            out_.push_back(detail::makeNode<MdCheckbox>(cb->checked, inlines(cb->text), ctx_.offsetOf(l)));
            ++i_;
        } else if (auto rb = radioMarker(l)) {
            out_.push_back(detail::makeNode<MdRadio>(rb->checked, inlines(rb->text)));
            ++i_;
        } else if (unorderedMarker(l)) {
            parseListInner(false);
        } else if (orderedMarker(l)) {
            parseListInner(true);
        } else {
            paragraph();
        }
    }
    return exactList<MdNodeList>(out_);
}

void BlockParser::fence(QStringView l)
{
    QString language = detail::nodeText(trimBoth(l.sliced(3)));
    const char16_t marker = fenceMarker(l);
    const size_t first = ++i_;
    while (i_ < lines_.size() && !closesFence(trimLeft(lines_[i_]), marker))
        ++i_;
    const bool closed = i_ < lines_.size();
    out_.push_back(detail::makeNode<MdCodeBlock>(std::move(language), joinLines(lines_, first, i_), closed));
    if (closed)
        ++i_;
}

// Takes the lines of a display formula that did not close on its first line:
// the rest of the first line (when not blank), then raw lines up to and
// including the first that holds "\]" (only its part before "\]", when not
// blank).  Moves the index past them.
QString multiLineFormula(Lines lines, size_t &i, QStringView rest, LineBuffer &pieces)
{
    pieces.clear();
    if (!isBlank(rest))
        pieces.push_back(rest);
    ++i;
    while (i < lines.size()) {
        const QStringView line = lines[i++];
        const qsizetype close = findText(line, u"\\]");
        if (close >= 0) {
            const QStringView before = line.first(close);
            if (!isBlank(before))
                pieces.push_back(before);
            break;
        }
        pieces.push_back(line);
    }
    // The pieces joined by line feeds and trimmed: blank pieces at either
    // end go, and the outer pieces are trimmed.
    if (pieces.empty())
        return QString();
    size_t b = 0, e = pieces.size();
    while (b < e && isBlank(pieces[b]))
        ++b;
    while (e > b && isBlank(pieces[e - 1]))
        --e;
    if (b == e)
        return QStringView(u"").toString();
    pieces[b] = trimLeft(pieces[b]);
    pieces[e - 1] = trimRight(pieces[e - 1]);
    return joinLines(pieces, static_cast<qsizetype>(b), static_cast<qsizetype>(e));
}

void BlockParser::displayMath(QStringView l)
{
    const QStringView rest = stripDisplayOpeners(l);
    const qsizetype close = findText(rest, u"\\]");
    if (close >= 0) {
        out_.push_back(detail::makeNode<MdBlockLatex>(detail::nodeText(trimBoth(rest.first(close)))));
        ++i_;
        return;
    }
    out_.push_back(detail::makeNode<MdBlockLatex>(multiLineFormula(lines_, i_, rest, buffer())));
}

void BlockParser::blockQuote()
{
    LineBuffer &inner = buffer();
    inner.clear();
    while (i_ < lines_.size() && !isBlank(lines_[i_])) {
        QStringView l = trimLeft(lines_[i_++]);
        if (!l.isEmpty() && l[0] == u'>') {
            l = l.sliced(1);
            if (!l.isEmpty() && l[0] == u' ')
                l = l.sliced(1);
        }
        inner.push_back(l);
    }
    MdNodeList children = nested(inner);
    std::optional<MdAlert> alert;
    if (auto type = fromMarker(inner.front())) {
        alert = MdAlert{*type, nested(Lines(inner).subspan(1))};
    }
    out_.push_back(detail::makeNode<MdBlockQuote>(std::move(children), std::move(alert)));
}

void BlockParser::paragraph()
{
    const size_t first = i_;
    ++i_;
    while (i_ < lines_.size()) {
        const QStringView l = trimLeft(lines_[i_]);
        if (l.isEmpty() || startsBlock(l))
            break;
        ++i_;
    }
    if (i_ - first == 1) {
        out_.push_back(detail::makeNode<MdParagraph>(inlines(trimLeft(lines_[first]))));
        return;
    }
    // Lines that follow each other in one buffer, one line feed apart and
    // without leading white space, are already joined there: parse them in
    // place.
    bool inPlace = true;
    for (size_t j = first; j < i_ && inPlace; ++j) {
        const QStringView line = lines_[j];
        if (!line.isEmpty() && isMdSpace(line[0].unicode()))
            inPlace = false;
        else if (j > first) {
            const QChar *gap = lines_[j - 1].data() + lines_[j - 1].size();
            inPlace = line.data() == gap + 1 && *gap == u'\n';
        }
    }
    if (inPlace) {
        const QChar *begin = lines_[first].data();
        const QChar *end = lines_[i_ - 1].data() + lines_[i_ - 1].size();
        out_.push_back(detail::makeNode<MdParagraph>(inlines(QStringView(begin, end - begin))));
        return;
    }
    // Otherwise they are joined in a buffer of the thread's: the inline
    // parse copies what its nodes keep, so the joined text need not be a
    // node's string.
    static thread_local std::u16string joined;
    joined.clear();
    for (size_t j = first; j < i_; ++j) {
        if (j > first)
            joined.push_back(u'\n');
        const QStringView line = trimLeft(lines_[j]);
        joined.append(line.utf16(), static_cast<size_t>(line.size()));
    }
    out_.push_back(detail::makeNode<MdParagraph>(inlines(QStringView(joined))));
    if (joined.capacity() > (size_t(1) << 17))
        std::u16string().swap(joined);
}

void BlockParser::parseListInner(bool ordered)
{
    const int width = indentWidth(lines_[i_]);
    std::vector<MdListItem> &items = scratch<MdListItem>(depth_);
    items.clear();
    qint64 start = 1;
    while (i_ < lines_.size()) {
        const QStringView raw = lines_[i_];
        if (indentWidth(raw) != width)
            break;
        const QStringView t = trimLeft(raw);
        QStringView c;
        std::optional<qint64> number;
        if (ordered) {
            const auto m = orderedMarker(t);
            if (!m)
                break;
            c = m->text;
            number = m->number;
        } else {
            const auto m = unorderedMarker(t);
            if (!m)
                break;
            c = *m;
        }
        if (items.empty() && number)
            start = *number;

        MdNodeList children;
        const QStringView cl = trimLeft(c);
        bool formulaLead = false;
        if (startsWithDisplayOpen(cl)) {
            const QStringView rest = stripDisplayOpeners(cl);
            if (!containsText(rest, u"\\]")) {
                children.push_back(detail::makeNode<MdBlockLatex>(multiLineFormula(lines_, i_, rest, buffer())));
                formulaLead = true;
            }
        }
        if (!formulaLead) {
            if (auto cb = checkboxMarker(c))
                children.push_back(detail::makeNode<MdCheckbox>(cb->checked, inlines(cb->text), ctx_.offsetOf(c)));
            else if (auto rb = radioMarker(c))
                children.push_back(detail::makeNode<MdRadio>(rb->checked, inlines(rb->text)));
            else
                children = inlines(c);
            ++i_;
        }

        // Continuation lines: blank lines, and lines indented deeper than
        // the marker, cut at the column where the item's text begins.
        const int strip = width + static_cast<int>(t.size() - c.size());
        LineBuffer &taken = buffer();
        taken.clear();
        while (i_ < lines_.size()) {
            const QStringView line = lines_[i_];
            if (isBlank(line)) {
                taken.push_back(QStringView());
            } else if (indentWidth(line) > width) {
                taken.push_back(stripIndent(line, strip));
            } else {
                break;
            }
            ++i_;
        }
        while (!taken.empty() && taken.back().isEmpty())
            taken.pop_back();
        if (!taken.empty()) {
            MdNodeList more = nested(taken);
            MdNodeList all;
            all.reserve(children.size() + more.size());
            std::move(children.begin(), children.end(), std::back_inserter(all));
            std::move(more.begin(), more.end(), std::back_inserter(all));
            children = std::move(all);
        }
        items.push_back(MdListItem{std::move(children), number});
    }
    if (ordered)
        out_.push_back(detail::makeNode<MdOrderedList>(start, exactList<MdListItems>(items)));
    else
        out_.push_back(detail::makeNode<MdUnorderedList>(exactList<MdListItems>(items)));
}

// ------------------------------------------------------------- tables

// Cells of a line with backticks or backslashes: a "|" inside a code span,
// inside "\(" ... "\)" or after a backslash does not end a cell.  A cell is
// always the text between two separators, so cells are views of the line.
void splitPipesScanning(QStringView s, LineBuffer &cells)
{
    const qsizetype n = s.size();
    qsizetype cellStart = 0;
    bool noBacktickClose = false;
    bool noFormulaClose = false;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = s[i];
        if (c == u'`') {
            const qsizetype close = noBacktickClose ? -1 : findChar(s, u'`', i + 1);
            noBacktickClose = close < 0;
            if (close >= 0)
                i = close;
        } else if (c == u'\\' && i + 1 < n && s[i + 1] == u'(') {
            // Once no "\)" follows, none follows any later "\(" either.
            const qsizetype close = noFormulaClose ? -1 : findText(s, u"\\)", i + 2);
            noFormulaClose = close < 0;
            i = close >= 0 ? close + 1 : i + 1;
        } else if (c == u'\\' && i + 1 < n) {
            ++i;
        } else if (c == u'|') {
            cells.push_back(s.sliced(cellStart, i - cellStart));
            cellStart = i + 1;
        }
    }
    cells.push_back(s.sliced(cellStart));
}

// The cells of a table line, as views into it, into `cells`.
void splitPipes(QStringView line, LineBuffer &cells)
{
    cells.clear();
    QStringView s = trimBoth(line);
    if (s.startsWith(u'|'))
        s = s.sliced(1);
    if (s.endsWith(u'|'))
        s.chop(1);
    if (containsChar(s, u'\\') || containsChar(s, u'`')) {
        splitPipesScanning(s, cells);
        return;
    }
    qsizetype from = 0;
    while (true) {
        const qsizetype bar = findChar(s, u'|', from);
        if (bar < 0) {
            cells.push_back(s.sliced(from));
            break;
        }
        cells.push_back(s.sliced(from, bar - from));
        from = bar + 1;
    }
}

// True when the line is a table's delimiter row; its cells are left in
// `cells`.
bool isTableSeparator(QStringView line, LineBuffer &cells)
{
    const QStringView t = trimBoth(line);
    if (!containsChar(t, u'-') || !containsChar(t, u'|'))
        return false;
    splitPipes(t, cells);
    if (cells.empty())
        return false;
    for (QStringView cell : cells) {
        const QStringView c = trimBoth(cell);
        if (c.isEmpty() || !containsChar(c, u'-'))
            return false;
        for (QChar ch : c)
            if (ch != u'-' && ch != u':')
                return false;
    }
    return true;
}

MdAligns parseAligns(const LineBuffer &cells)
{
    MdAligns aligns;
    aligns.reserve(cells.size());
    for (QStringView cell : cells) {
        const QStringView c = trimBoth(cell);
        const bool left = c.startsWith(u':');
        const bool right = c.endsWith(u':');
        aligns.push_back(left && right ? MdAlign::Center : right ? MdAlign::Right : left ? MdAlign::Left : MdAlign::None);
    }
    return aligns;
}

MdTableRow splitTableRow(QStringView line, LineBuffer &cells)
{
    MdTableRow row;
    splitPipes(line, cells);
    row.cells.reserve(cells.size());
    for (QStringView cell : cells)
        row.cells.push_back(MdTableCell{inlines(trimBoth(cell))});
    return row;
}

bool BlockParser::tryTable()
{
    const QStringView header = trimBoth(lines_[i_]);
    LineBuffer &cells = buffer();
    if (!containsChar(header, u'|') || i_ + 1 >= lines_.size() || !isTableSeparator(lines_[i_ + 1], cells))
        return false;
    MdAligns aligns = parseAligns(cells);
    MdTableRow head = splitTableRow(header, cells);
    std::vector<MdTableRow> &rows = scratch<MdTableRow>(depth_);
    rows.clear();
    i_ += 2;
    while (i_ < lines_.size()) {
        const QStringView t = trimBoth(lines_[i_]);
        if (t.isEmpty() || !containsChar(t, u'|'))
            break;
        rows.push_back(splitTableRow(t, cells));
        ++i_;
    }
    out_.push_back(detail::makeNode<MdTable>(std::move(aligns), std::move(head), exactList<MdTableRows>(rows)));
    return true;
}

constexpr qint64 kBudgetPerLine = 64;
constexpr qint64 kBudgetFloor = 1 << 16;

} // namespace

QString normalizeLineEnds(const QString &text)
{
    qsizetype from = findChar(text, u'\r');
    if (from < 0)
        return text;
    // One pass: the runs between carriage returns copied, each "\r\n" or
    // "\r" written as one line feed.
    const char16_t *const s = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    QString out(n, Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(out.data());
    std::char_traits<char16_t>::copy(begin, s, static_cast<size_t>(from));
    char16_t *o = begin + from;
    while (from < n) {
        *o++ = u'\n';
        qsizetype next = from + 1;
        if (next < n && s[next] == u'\n')
            ++next;
        qsizetype cr = findChar(text, u'\r', next);
        if (cr < 0)
            cr = n;
        std::char_traits<char16_t>::copy(o, s + next, static_cast<size_t>(cr - next));
        o += cr - next;
        from = cr;
    }
    out.truncate(o - begin);
    return out;
}

namespace {

// Splits text into lines at "\n", "\r\n" and "\r"; true when it holds a
// carriage return.
bool splitLinesInto(QStringView text, LineBuffer &lines)
{
    lines.clear();
    lines.reserve(static_cast<size_t>(text.size() / 16) + 1);
    const char16_t *const begin = text.utf16();
    qsizetype from = 0;
    // Inlined at each of the scan's calls, the line feed runs' one above all.
    const bool sawReturn = forEachLineEnd(text, [&](qsizetype end, qsizetype next) __attribute__((always_inline)) {
        lines.emplace_back(begin + from, end - from);
        from = next;
    });
    lines.emplace_back(begin + from, text.size() - from);
    return sawReturn;
}

MdNodeList parseLines(const std::vector<QStringView> &lines, QStringView source, bool pairsCountOne)
{
    qsizetype size = source.size();
    if (size == 0)
        for (QStringView line : lines)
            size += line.size() + 1;
    detail::ArenaScope arena(size);
    // The line buffers are kept for the thread's next parse (a formula that
    // never closes takes every line after it into one), unless one grew
    // large.
    static thread_local std::array<LineBuffer, kMaxBlockDepth + 1> keptBuffers;
    std::array<LineBuffer, kMaxBlockDepth + 1> ownBuffers;
    auto &buffers = arena.outermost() ? keptBuffers : ownBuffers;
    Context ctx{std::max<qint64>(kBudgetFloor, kBudgetPerLine * static_cast<qint64>(lines.size())), source, buffers,
                pairsCountOne};
    MdNodeList blocks = BlockParser(ctx, lines, 0).run();
    for (LineBuffer &buffer : buffers)
        if (buffer.capacity() > (size_t(1) << 17))
            LineBuffer().swap(buffer);
    if (arena.outermost())
        return detail::toHeap(std::move(blocks));
    return blocks;
}

} // namespace

std::vector<QStringView> splitLines(QStringView text)
{
    LineBuffer lines;
    splitLinesInto(text, lines);
    return lines;
}

MdNodeList parseBlocks(const std::vector<QStringView> &lines, QStringView source)
{
    return parseLines(lines, source, false);
}

MdDocument parseDocument(const QString &text)
{
    // The lines are views into the text itself, without their line ends, so
    // a text with carriage returns is not copied; the offsets of task check
    // boxes are those of the text with its line ends normalised.  The line
    // list is kept for the thread's next document unless it grew large.
    static thread_local LineBuffer lines;
    const bool sawReturn = splitLinesInto(text, lines);
    MdDocument doc{parseLines(lines, text, sawReturn)};
    if (lines.capacity() > (size_t(1) << 17))
        LineBuffer().swap(lines);
    return doc;
}

} // namespace runemark
