// Paragraphs: the word cutter of text groups, the line breaker (an optimal
// fit over all candidate breaks) and the paragraph box of an array cell.

#include "ivra_latex/src/layout/engine_p.h"
#include "ivra_latex/src/layout/hyphenation.h"
#include "ivra_latex/src/layout/linebreak.h"

#include <QHash>
#include <QMutex>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ivra::latex {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The items a paragraph's list has room for beyond its own.
constexpr qsizetype kParagraphRoom = 32;

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// White space that ends a word: the space of a segment is trimmed off it.
bool isTrailingSpace(char16_t u)
{
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680
           || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F
           || u == 0x3000 || u == 0xFEFF;
}

// White space or a word character (ASCII letters, digits, underscore).
bool isSpaceOrWord(QChar c)
{
    const char16_t u = c.unicode();
    return c.isSpace() || isAsciiLetter(c) || (u >= u'0' && u <= u'9') || u == u'_';
}

// The hyphenation points of a word of letters, each moved by `offset`,
// appended to `points`.  They are kept for every layout of the process: a
// word's points never change, and a paragraph laid out again (at another
// width, or another formula with the same words) finds them at once.  The
// store is emptied when it holds kMaxHyphenWords words; longer words than
// kMaxKeptHyphenWord are found afresh each time, so that what the store
// keeps stays small whatever the texts laid out.
constexpr qsizetype kMaxHyphenWords = 20000;
constexpr qsizetype kMaxKeptHyphenWord = 64;

void appendHyphenPoints(const QString &letters, int offset, std::vector<int> &points)
{
    static QMutex mutex;
    static QHash<QString, std::vector<int>> known;
    {
        const QMutexLocker lock(&mutex);
        if (const auto it = known.constFind(letters); it != known.cend()) {
            for (int p : *it)
                points.push_back(p + offset);
            return;
        }
    }
    std::vector<int> found = hyphenationPoints(letters);
    for (int p : found)
        points.push_back(p + offset);
    if (letters.size() > kMaxKeptHyphenWord)
        return;
    const QMutexLocker lock(&mutex);
    if (known.size() >= kMaxHyphenWords)
        known.clear();
    known.insert(letters, std::move(found));
}

// The distinct words of a text node by their text, each with a number: an
// open table of their hashes, seeded as QHash's are, where a word is found
// in a probe or two.  The words' text must outlive the table.
class WordIndex {
public:
    static size_t hashOf(QStringView word) { return qHash(word, QHashSeed::globalSeed()); }
    // The number given to the word, or -1.
    int find(QStringView word, size_t hash) const
    {
        if (m_slots.empty())
            return -1;
        for (size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            const Slot &slot = m_slots[i];
            if (slot.number < 0)
                return -1;
            if (slot.hash == hash && slot.word == word)
                return slot.number;
        }
    }
    // Gives a word not in the table its number.
    void insert(QStringView word, size_t hash, int number)
    {
        if (2 * (m_count + 1) > m_slots.size())
            grow();
        place(Slot{word, hash, number});
        ++m_count;
    }

private:
    struct Slot {
        QStringView word;
        size_t hash = 0;
        int number = -1;
    };
    void place(const Slot &slot)
    {
        size_t i = slot.hash & m_mask;
        while (m_slots[i].number >= 0)
            i = (i + 1) & m_mask;
        m_slots[i] = slot;
    }
    // Twice the room (at least 16 slots), so that at most half are taken.
    void grow()
    {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(std::max<size_t>(16, 2 * old.size()), Slot{});
        m_mask = m_slots.size() - 1;
        for (const Slot &slot : old) {
            if (slot.number >= 0)
                place(slot);
        }
    }
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    size_t m_count = 0;
};

// Indices of the chunks from `from` to `to` in drawing order: each run of
// one right-to-left text run reversed in place.
std::vector<int> visualIndices(const std::vector<Chunk> &chunks, int from, int to)
{
    std::vector<int> out;
    if (to >= from)
        out.reserve(size_t(to - from + 1));
    int k = from;
    while (k <= to) {
        const std::optional<int> run = chunks[size_t(k)].runId;
        if (!run) {
            out.push_back(k++);
            continue;
        }
        int e = k;
        while (e + 1 <= to && chunks[size_t(e + 1)].runId == run)
            ++e;
        for (int i = e; i >= k; --i)
            out.push_back(i);
        k = e + 1;
    }
    return out;
}

} // namespace

std::vector<Box> Engine::_visualOrder(const std::vector<Chunk> &chunks, int from, int to)
{
    std::vector<Box> boxes;
    for (int k : visualIndices(chunks, from, to))
        boxes.push_back(chunks[size_t(k)].box);
    return boxes;
}

namespace {

// The boxes of the lines of a chunk list broken at a width, each line's in
// drawing order, one line after another: line i ends before ends[i].  The
// chunks' boxes are taken.
struct LineParts {
    std::vector<Box> boxes;
    // For each box, its chunk's word (Chunk::word) or -1.
    std::vector<int> words;
    std::vector<size_t> ends;
};

LineParts breakIntoLines(std::vector<Chunk> &chunks, double width, bool justify)
{
    constexpr int kMaxLineBreaks = Engine::kMaxLineBreaks;
    LineParts parts;
    const int n = int(chunks.size());
    if (n == 0) {
        parts.ends.push_back(0);
        return parts;
    }
    // A width that is not a number counts as none; an endless one as very wide.
    if (!(width >= 0))
        width = 0;
    else if (std::isinf(width))
        width = 1e9;

    // One pass over the chunks gathers all that the programme and the line
    // builder read of them, in compact tables: the candidate breaks B, the
    // prefix sums of the widths P, the chunks with an alternative before
    // each index A (a line without any needs no look at its chunks when it
    // is overfull), and the last kept (not discardable) chunk at or before
    // each index (-1 for none).
    // Per candidate: its penalty, the width of its break box and whether
    // it ends a line whatever follows.  The tables have room for a
    // candidate at every chunk and are cut to the candidates found.
    std::vector<int> B(size_t(n) + 1, -1);
    std::vector<double> penaltyAt(size_t(n) + 1, 0);
    std::vector<double> endWidthAt(size_t(n) + 1, 0);
    std::vector<char> forcedAt(size_t(n) + 1, 0);
    int m = 1;
    std::vector<double> P(size_t(n) + 1, 0);
    std::vector<int> A(size_t(n) + 1, 0);
    std::vector<int> lastKept(size_t(n), -1);
    std::vector<char> stretchable(size_t(n), 0);
    std::vector<std::optional<int>> runs(size_t(n), std::nullopt);
    // Every indent is 0 here; the rule stays for callers that set them.
    const double indents[2] = {0, 0};
    const bool noIndents = indents[0] == 0 && indents[1] == 0;
    // With no alternatives, no negative or NaN widths and no indents, a
    // line only grows as it starts earlier: once it is overfull, so is
    // every longer one, and the search for its start can stop there.
    bool growing = noIndents;
    bool finite = true;
    for (int k = 0; k < n; ++k) {
        const Chunk &ch = chunks[size_t(k)];
        const double breakWidth = ch.breakBox ? ch.breakBox->width : 0.0;
        if (k == n - 1 || (ch.penalty && *ch.penalty < 10000)) {
            const qint64 penalty = ch.penalty.value_or(0);
            B[size_t(m)] = k;
            penaltyAt[size_t(m)] = double(penalty);
            endWidthAt[size_t(m)] = breakWidth;
            forcedAt[size_t(m)] = penalty <= -10000;
            ++m;
        }
        P[size_t(k) + 1] = P[size_t(k)] + ch.box.width;
        A[size_t(k) + 1] = A[size_t(k)] + (ch.alternative ? 1 : 0);
        lastKept[size_t(k)] = ch.discardable ? (k > 0 ? lastKept[size_t(k) - 1] : -1) : k;
        stretchable[size_t(k)] = ch.stretchable;
        runs[size_t(k)] = ch.runId;
        growing = growing && ch.box.width >= 0 && (!ch.breakBox || breakWidth >= 0);
        finite = finite && std::isfinite(ch.box.width) && std::isfinite(breakWidth);
    }
    growing = growing && A[size_t(n)] == 0;
    // Growing lines of finite widths: the starts whose line fits are the
    // latest ones, found by halving; they are tried from the longest line
    // on, and a start whose cost before the line already loses to the best
    // needs no badness.  The same start wins as in the walk from the end:
    // the least total, and of equal totals the start closest to the end.
    const bool sorted = growing && finite;
    B.resize(size_t(m));
    penaltyAt.resize(size_t(m));
    endWidthAt.resize(size_t(m));
    forcedAt.resize(size_t(m));
    // The first kept chunk at or after each index (n for none).
    std::vector<int> nextKept(size_t(n) + 1, n);
    for (int k = n - 1; k >= 0; --k)
        nextKept[size_t(k)] = lastKept[size_t(k)] == k ? k : nextKept[size_t(k) + 1];
    const auto first = [&](int i, int e) {
        const int k = i <= n ? nextKept[size_t(i)] : n;
        return k <= e ? k : e + 1;
    };
    const auto last = [&](int i, int e) {
        const int k = e >= 0 ? lastKept[size_t(e)] : -1;
        return k >= i ? k : i - 1;
    };
    const auto indentAt = [&](int i, bool firstLine) {
        if (firstLine)
            return 0.0;
        const int f = first(i, n - 1);
        return f < n && chunks[size_t(f)].type == AtomType::rel ? indents[0] : indents[1];
    };

    // What a line that starts after candidate i reads of its start: its
    // first kept chunk and the width before that chunk.
    std::vector<int> startKept(size_t(m), 0);
    std::vector<double> startWidth(size_t(m), 0.0);
    for (int i = 0; i < m; ++i) {
        startKept[size_t(i)] = nextKept[size_t(B[size_t(i)]) + 1];
        startWidth[size_t(i)] = P[size_t(startKept[size_t(i)])];
    }

    // The badness of a line of natural width w that fits in avail: none
    // with no room at all; a last line filled to 40 % or more costs nothing
    // (and the only line nothing at all); any other the square of its
    // share of room left.
    const auto fitting = [](double w, double avail, bool isLast, bool afterBreak) {
        if (avail <= 0)
            return 0.0;
        if (isLast) {
            if (!afterBreak)
                return 0.0;
            const double r = (0.4 - w / avail) / 0.4;
            return r > 0 ? 1000 * r * r : 0.0;
        }
        const double r = (avail - w) / avail;
        return 1000 * r * r;
    };

    // The programme.
    std::vector<double> cost(size_t(m), kInfinity);
    std::vector<int> prev(size_t(m), -1);
    cost[0] = 0;
    // The last forced break before the line end: no line passes over it.
    int lastForced = 0;
    // For the growing lines: for each candidate whose cost is known, the
    // next one that costs less (m while none does yet), kept with a stack of
    // those still waiting for one.  No start between the two can win where
    // the first already loses, as the bound a start must pass only falls.
    std::vector<int> cheaper;
    std::vector<int> waiting;
    int waitingCount = 0;
    if (sorted) {
        cheaper.assign(size_t(m), m);
        waiting.assign(size_t(m), 0);
        waitingCount = 1;
    }
    // The first start whose line fits, of the line before: the next line's
    // is found from there, as lines keep their length from one end to the
    // next.
    int lastFits = 0;
    for (int j = 1; j < m; ++j) {
        const bool isLast = j == m - 1;
        const double p = isLast ? 0 : penaltyAt[size_t(j)];
        const double endWidth = isLast ? 0 : endWidthAt[size_t(j)];
        // The line's last kept chunk is the same whatever its start.
        const int lastHere = lastKept[size_t(B[size_t(j)])];
        const double endAt = P[size_t(lastHere) + 1];
        // The best start so far, written back after the search (nothing in
        // it reads cost[j]).
        double best = cost[size_t(j)];
        int bestStart = prev[size_t(j)];
        // A line passes over at most kMaxLineBreaks candidates, so that a
        // huge width cannot make the programme quadratic.
        const int lowest = std::max(lastForced, j - kMaxLineBreaks);
        if (sorted) {
            const auto widthFrom = [&](int i) {
                double w = startKept[size_t(i)] <= lastHere ? endAt - startWidth[size_t(i)] : 0.0;
                if (!isLast)
                    w += endWidth;
                return w;
            };
            // The lines from later starts are no wider: the first start
            // that fits is searched from the one before, either way.
            int fits = std::clamp(lastFits, lowest, j);
            if (fits < j && widthFrom(fits) <= width) {
                while (fits > lowest && widthFrom(fits - 1) <= width)
                    --fits;
            } else {
                while (fits < j && widthFrom(fits) > width)
                    ++fits;
            }
            lastFits = fits;
            if (fits == j) {
                // Nothing fits: only the last segment, overfull, on a line
                // of its own.
                const int i = j - 1;
                if (i >= lowest && !std::isinf(cost[size_t(i)])) {
                    const double t = cost[size_t(i)] + ((widthFrom(i) - width) * 10000 + 1000000) + p + 1000;
                    if (t < best) {
                        best = t;
                        bestStart = i;
                    }
                }
            }
            for (int i = fits; i < j;) {
                const double before = cost[size_t(i)];
                if (std::isinf(before) || before + p + 1000 > best) {
                    // Every start up to the next cheaper one loses too.
                    i = std::min(cheaper[size_t(i)], j);
                    continue;
                }
                const double t = before + fitting(widthFrom(i), width, isLast, i > 0) + p + 1000;
                if (t < best || (t == best && bestStart >= 0)) {
                    best = t;
                    bestStart = i;
                }
                ++i;
            }
            cost[size_t(j)] = best;
            prev[size_t(j)] = bestStart;
            while (waitingCount > 0 && cost[size_t(waiting[size_t(waitingCount - 1)])] > best)
                cheaper[size_t(waiting[size_t(--waitingCount)])] = j;
            waiting[size_t(waitingCount++)] = j;
            if (forcedAt[size_t(j)])
                lastForced = j;
            continue;
        }
        for (int i = j - 1; i >= lowest; --i) {
            const double before = cost[size_t(i)];
            if (std::isinf(before))
                continue;
            // The natural width from the first to the last kept chunk.
            double w = startKept[size_t(i)] <= lastHere ? endAt - startWidth[size_t(i)] : 0.0;
            if (!isLast)
                w += endWidth;
            const int s = B[size_t(i)] + 1;
            const double avail = noIndents ? width : width - indentAt(s, i == 0);
            double b = 0;
            if (w > avail) {
                bool shrinks = false;
                if (A[size_t(B[size_t(j)]) + 1] > A[size_t(s)]) {
                    for (int k = s; k <= B[size_t(j)] && !shrinks; ++k)
                        shrinks = chunks[size_t(k)].alternative && w - chunks[size_t(k)].box.width < 0.8 * avail;
                }
                if (shrinks) {
                    b = 0;
                } else if (j - i > 1) {
                    if (growing || w > 1.5 * width)
                        break;
                    continue;
                } else {
                    b = (w - avail) * 10000 + 1000000;
                }
            } else {
                b = fitting(w, avail, isLast, i > 0);
            }
            const double t = before + b + p + 1000;
            if (t < best) {
                best = t;
                bestStart = i;
            }
        }
        cost[size_t(j)] = best;
        prev[size_t(j)] = bestStart;
        if (forcedAt[size_t(j)])
            lastForced = j;
    }
    std::vector<int> chosen;
    for (int c = m - 1; c > 0; c = prev[size_t(c)])
        chosen.push_back(c);
    std::reverse(chosen.begin(), chosen.end());

    // The lines, each set straight into the list of all lines' boxes.  The
    // lists of one line are kept for the next.
    parts.boxes.reserve(size_t(n) + 2 * chosen.size());
    parts.words.reserve(parts.boxes.capacity());
    const auto put = [&parts](Box &&box, int word) {
        parts.boxes.push_back(std::move(box));
        parts.words.push_back(word);
    };
    parts.ends.reserve(chosen.size());
    bool anyRun = false;
    for (const std::optional<int> &run : runs)
        anyRun = anyRun || run.has_value();
    std::vector<int> order;
    std::vector<size_t> position;
    int a = 0;
    for (size_t ci = 0; ci < chosen.size(); ++ci) {
        const int c = chosen[ci];
        const bool lastLine = ci + 1 == chosen.size();
        const int end = B[size_t(c)];
        const int s = first(B[size_t(a)] + 1, end);
        const int e = last(s, end);
        const double W = e >= s ? P[size_t(e) + 1] - P[size_t(s)] : 0.0;
        const double slack = width - W;
        const double used = std::max(0.0, std::min(indentAt(s, a == 0), slack));
        const double avail = width - used;

        // The indent comes first.
        if (used > 0)
            put(Box::kern(used), -1);
        // The chunks in drawing order: each right-to-left run reversed in
        // place.  Without runs a chunk's box lies at its own offset.
        const size_t at = parts.boxes.size();
        if (anyRun) {
            order.clear();
            for (int k = s; k <= e;) {
                const std::optional<int> run = runs[size_t(k)];
                if (!run) {
                    order.push_back(k++);
                    continue;
                }
                int r = k;
                while (r + 1 <= e && runs[size_t(r) + 1] == run)
                    ++r;
                for (int i = r; i >= k; --i)
                    order.push_back(i);
                k = r + 1;
            }
            position.assign(size_t(std::max(e - s + 1, 0)), 0);
            for (size_t q = 0; q < order.size(); ++q) {
                position[size_t(order[q] - s)] = at + q;
                Chunk &ch = chunks[size_t(order[q])];
                put(std::move(ch.box), ch.word);
            }
        } else {
            for (int k = s; k <= e; ++k) {
                Chunk &ch = chunks[size_t(k)];
                put(std::move(ch.box), ch.word);
            }
        }
        // The chunks' boxes are taken from here on: their widths come from
        // the list's own.
        const auto slotAt = [&](int k) { return anyRun ? position[size_t(k - s)] : at + size_t(k - s); };
        const auto slot = [&](int k) -> Box & { return parts.boxes[slotAt(k)]; };
        // A box put in a chunk's place holds its own items.
        const auto replace = [&](int k, Box &&box) {
            parts.boxes[slotAt(k)] = std::move(box);
            parts.words[slotAt(k)] = -1;
        };
        if (e >= s && A[size_t(e) + 1] > A[size_t(s)] && W > avail) {
            for (int k = s; k <= e; ++k) {
                const Chunk &ch = chunks[size_t(k)];
                if (!ch.alternative)
                    continue;
                const double own = slot(k).width;
                const double room = avail - (W - own);
                if (room > 0) {
                    Box narrower = ch.alternative(room);
                    if (narrower.width < own)
                        replace(k, std::move(narrower));
                }
            }
        }
        double endWidth = 0;
        if (!lastLine && chunks[size_t(end)].breakBox) {
            endWidth = chunks[size_t(end)].breakBox->width;
            put(Box(*chunks[size_t(end)].breakBox), chunks[size_t(end)].breakWord);
        }
        const bool forced = end < n - 1 && forcedAt[size_t(c)];
        if (justify && !lastLine && !forced) {
            int stretches = 0;
            for (int k = s + 1; k <= e - 1; ++k)
                stretches += stretchable[size_t(k)] ? 1 : 0;
            const double extra = avail - W - endWidth;
            if (stretches > 0 && extra > 0) {
                const double each = extra / double(stretches);
                for (int k = s + 1; k <= e - 1; ++k) {
                    if (stretchable[size_t(k)])
                        replace(k, Box::kern(slot(k).width + each));
                }
            }
        }
        parts.ends.push_back(parts.boxes.size());
        a = c;
    }
    return parts;
}

} // namespace

std::vector<Box> Engine::_breakLines(std::vector<Chunk> chunks, const LayoutContext &, double width,
                                     bool justify)
{
    LineParts parts = breakIntoLines(chunks, width, justify);
    std::vector<Box> lines;
    lines.reserve(parts.ends.size());
    std::vector<Box> line;
    size_t from = 0;
    for (const size_t end : parts.ends) {
        line.assign(std::make_move_iterator(parts.boxes.begin() + qsizetype(from)),
                    std::make_move_iterator(parts.boxes.begin() + qsizetype(end)));
        lines.push_back(line.empty() ? Box() : Box::hbox(std::move(line)));
        from = end;
    }
    return lines;
}


Box Engine::_paragraph(const NodePtr &content, const LayoutContext &ctx, const QString &position,
                       const QString &align, double width)
{
    NodeList items;
    if (const auto *r = nodeAs<RowNode>(content))
        items = r->nodes;
    else if (content)
        items.append(content);

    std::vector<Piece> pieces;
    WordItems words;
    {
        struct Restore {
            Engine &e;
            bool breaking, hyphenate;
            int rowDepth;
            WordItems *words;
            ~Restore()
            {
                e.breaking = breaking;
                e.hyphenate = hyphenate;
                e.rowDepth = rowDepth;
                e.paragraphWords = words;
            }
        } restore{*this, breaking, hyphenate, rowDepth, paragraphWords};
        breaking = true;
        rowDepth = 0;
        paragraphWords = &words;
        hyphenate = align == QStringLiteral("j");
        _rowPieces(items, ctx, pieces);
    }
    std::vector<Chunk> chunks = _chunks(pieces, LineBreaking::display);
    // The pieces are spent: their memory goes back before the lines take theirs.
    std::vector<Piece>().swap(pieces);
    LineParts parts = breakIntoLines(chunks, width, align == QStringLiteral("j"));
    // So are the chunks, whose memory the paragraph's items may take.
    std::vector<Chunk>().swap(chunks);

    // The lines are set straight into the paragraph's box: each line's size
    // is the one Box::hbox gives its boxes, and each item moves by its place
    // in the line and then by the line's place, as stacking the lines'
    // boxes would move it.
    const size_t count = parts.ends.size();
    std::vector<double> lineWidth(count, 0), lineHeight(count, 0), lineDepth(count, 0);
    for (size_t i = 0, from = 0; i < count; from = parts.ends[i], ++i) {
        const size_t end = parts.ends[i];
        if (end - from == 1) {
            const Box &only = parts.boxes[from];
            lineWidth[i] = only.width;
            lineHeight[i] = only.height;
            lineDepth[i] = only.depth;
            continue;
        }
        for (size_t k = from; k < end; ++k) {
            const Box &b = parts.boxes[k];
            lineWidth[i] += b.width;
            lineHeight[i] = nanMax(lineHeight[i], b.height);
            lineDepth[i] = nanMax(lineDepth[i], b.depth);
        }
    }

    const double s = ctx.scale();
    std::vector<double> y(count, 0);
    for (size_t i = 1; i < count; ++i)
        y[i] = y[i - 1] + std::max(1.2 * s, lineDepth[i - 1] + lineHeight[i] + 0.1);
    double d = 0;
    if (position == QStringLiteral("b"))
        d = -y.back();
    else if (position == QStringLiteral("m"))
        d = -ctx.c(MathConstant::axisHeight) - (y.back() + lineDepth.back() - lineHeight.front()) / 2;

    Box out;
    qsizetype total = 0;
    for (size_t k = 0; k < parts.boxes.size(); ++k)
        total += parts.words[k] != -1 ? 1 : parts.boxes[k].items.size();
    // With room for the rules and edges of an array around the cell, which
    // then takes this list for its own (_arrayBox).
    out.items.reserve(total + kParagraphRoom);
    for (size_t i = 0, from = 0; i < count; from = parts.ends[i], ++i) {
        const double dx = align == QStringLiteral("c")   ? (width - lineWidth[i]) / 2
                          : align == QStringLiteral("r") ? width - lineWidth[i]
                                                         : 0;
        const double dy = y[i] + d;
        const bool moves = !(dx == 0 && dy == 0);
        double x = 0;
        for (size_t k = from; k < parts.ends[i]; ++k) {
            Box &b = parts.boxes[k];
            const qsizetype at = out.items.size();
            if (const int word = parts.words[k]; word >= 0)
                out.items.append(std::move(words[word]));
            else if (word < -1)
                out.items.append(words.hyphen(word));
            else
                out.items.append(std::move(b.items));
            if (x != 0 || moves) {
                DisplayItem *it = out.items.data() + at;
                for (DisplayItem *stop = out.items.data() + out.items.size(); it != stop; ++it) {
                    if (x != 0)
                        it->shift(x, 0);
                    if (moves)
                        it->shift(dx, dy);
                }
            }
            x += b.width;
        }
        out.height = nanMax(out.height, lineHeight[i] - dy);
        out.depth = nanMax(out.depth, lineDepth[i] + dy);
    }
    out.width = width;
    return out;
}

void Engine::_textWords(const TextGroupNode &node, const LayoutContext &ctx, std::vector<Piece> &pieces)
{
    const QString &source = result().source().normalized();
    const QString hyphen = QStringLiteral("-");

    // The text's runs, through the rows of its groups and its font and
    // colour commands: a group or "\textbf{...}" inside the text only
    // groups, so its words break like the others, in their own font.  A
    // box ("\text{...}", "\mbox{...}") stays whole.  The walk keeps its
    // own stack.
    struct Run {
        NodePtr node;
        LayoutContext ctx;
    };
    std::vector<Run> children;
    std::vector<Run> stack{{node.body, ctx.textModeHere()}};
    while (!stack.empty()) {
        Run run = std::move(stack.back());
        stack.pop_back();
        if (const auto *r = nodeAs<RowNode>(run.node)) {
            for (auto it = r->nodes.crbegin(); it != r->nodes.crend(); ++it)
                stack.push_back({*it, run.ctx});
        } else if (const auto *f = nodeAs<FontNode>(run.node)) {
            stack.push_back({f->body, _withFont(run.ctx, f->font)});
        } else if (const auto *c = nodeAs<ColorNode>(run.node)) {
            stack.push_back({c->body, run.ctx.withColor(c->color)});
        } else if (run.node) {
            children.push_back(std::move(run));
        }
    }

    for (const Run &run : children) {
        const NodePtr &child = run.node;
        const LayoutContext &t = run.ctx;
        const auto *textNode = nodeAs<TextNode>(child);
        if (!textNode) {
            // A \linebreak or \nolinebreak in the text breaks it as one
            // between math atoms does; \newline and \par end the line.
            if (const auto *br = nodeAs<BreakNode>(child))
                pieces.push_back(Piece::mark(br->penalty));
            else if (nodeAs<LineBreakNode>(child))
                pieces.push_back(Piece::mark(-10000));
            else
                pieces.push_back(Piece::atom(_textNode(child, t), AtomType::ord, ctx));
            continue;
        }
        const TextFont font = t.textFont;
        const double space = (m_shaper ? m_shaper->shape(QStringLiteral(" "), font).width : 0) * t.scale();
        // The hyphen of broken words, measured once for the node: the
        // shaper gives the same answer for the same text and face.
        std::optional<ShapedText> hyphenShaped;
        const QString &X = textNode->text;
        std::optional<int> runId;
        if (isRtlText(X))
            runId = ++rtlRunCounter;
        std::vector<int> cuts{0};
        for (const LineBreakOpportunity &o : lineBreaks(X))
            cuts.push_back(o.offset);
        cuts.push_back(int(X.size()));
        // A word, its glue and a hyphenated part or two for each segment;
        // the room grows at least twofold, so that many small nodes do not
        // move the list each time.
        const size_t need = pieces.size() + cuts.size() * (hyphenate ? 4 : 2);
        if (need > pieces.capacity())
            pieces.reserve(std::max(need, 2 * pieces.capacity()));
        WordItems *const words = paragraphWords;

        const SourceSpan span = child->span;
        const bool inside = span.start >= 0 && span.start <= span.end && span.end <= source.size();
        const std::optional<std::vector<int>> map =
            _alignText(X, inside ? QStringView(source).mid(span.start, span.end - span.start) : QStringView());
        const ItemInfo nodeInfo = info(child);
        // The span of the text from a to b: the node's own when the text
        // and its source cannot be aligned.  A part's info is the node's
        // with its span.
        const auto partSpan = [&](int a, int b) -> std::optional<SourceSpan> {
            if (!map)
                return nodeInfo.span;
            return SourceSpan(span.start + (*map)[size_t(a)], span.start + (*map)[size_t(b)]);
        };

        // Each distinct word of the node is cut and measured once: its
        // parts and their measures are the same wherever it stands.
        struct Part {
            int x = 0, y = 0;
            QString text;
            ShapedText shaped;
        };
        std::vector<std::vector<Part>> known;
        WordIndex seen;
        std::vector<int> points;
        const auto partsOf = [&](QStringView word) -> const std::vector<Part> & {
            const size_t hash = WordIndex::hashOf(word);
            if (const int number = seen.find(word, hash); number >= 0)
                return known[size_t(number)];
            points.assign(1, 0);
            if (hyphenate && !runId) {
                qsizetype l0 = 0;
                while (l0 < word.size() && !isAsciiLetter(word[l0]))
                    ++l0;
                if (l0 < word.size()) {
                    qsizetype l1 = l0;
                    while (l1 < word.size() && isAsciiLetter(word[l1]))
                        ++l1;
                    appendHyphenPoints(word.mid(l0, l1 - l0).toString(), int(l0), points);
                }
            }
            points.push_back(int(word.size()));
            std::vector<Part> parts;
            parts.reserve(points.size() - 1);
            for (size_t k = 0; k + 1 < points.size(); ++k) {
                Part part;
                part.x = points[k];
                part.y = points[k + 1];
                if (part.y <= part.x)
                    continue;
                part.text = word.mid(part.x, part.y - part.x).toString();
                part.shaped = m_shaper ? m_shaper->shape(part.text, font) : ShapedText();
                parts.push_back(std::move(part));
            }
            seen.insert(word, hash, int(known.size()));
            known.push_back(std::move(parts));
            return known.back();
        };

        // The hyphens of broken words are kept in blocks that the break marks
        // share, not one allocation each.
        std::shared_ptr<std::vector<Box>> hyphens;
        // In a paragraph their items wait in its list of words, as the
        // words' do; `item` is the place there.  All hyphens of the node
        // share one break box and one item, the first, each with its own
        // span; each counts as an item made, as if made here.
        std::shared_ptr<const Box> sharedHyphen;
        int firstHyphen = -1;
        const auto hyphenBox = [&](std::optional<SourceSpan> hyphenSpan, int &item) -> std::shared_ptr<const Box> {
            if (!hyphenShaped)
                hyphenShaped = m_shaper ? m_shaper->shape(hyphen, font) : ShapedText();
            if (words && firstHyphen >= 0) {
                if (!m_budget.spend(1))
                    return std::make_shared<const Box>();
                item = words->addHyphen(firstHyphen, hyphenSpan);
                return sharedHyphen;
            }
            if (!hyphens || hyphens->size() == hyphens->capacity()) {
                hyphens = std::make_shared<std::vector<Box>>();
                hyphens->reserve(64);
            }
            if (words) {
                const int before = words->size();
                hyphens->push_back(_shapedRunInto(words->next(), hyphen, font, t, nodeInfo, hyphenSpan, *hyphenShaped));
                if (words->size() > before) {
                    firstHyphen = before;
                    sharedHyphen = std::shared_ptr<const Box>(hyphens, &hyphens->back());
                    item = words->addHyphen(firstHyphen, hyphenSpan);
                    return sharedHyphen;
                }
            } else {
                hyphens->push_back(_shapedRun(hyphen, font, t, nodeInfo.withSpan(hyphenSpan), *hyphenShaped));
            }
            return std::shared_ptr<const Box>(hyphens, &hyphens->back());
        };

        // The pieces are made in place at the end of the list, as
        // Piece::atom, glue and mark make them.
        const bool scriptStyle = ctx.isScriptStyle();
        const double scale = ctx.scale();
        const auto add = [&](Piece::Kind kind) -> Piece & {
            Piece &p = pieces.emplace_back();
            p.kind = kind;
            p.runId = runId;
            return p;
        };
        const auto addAtom = [&](Box &&box) -> Piece & {
            Piece &p = add(Piece::Kind::atom);
            p.box = std::move(box);
            p.type = AtomType::ord;
            p.scriptStyle = scriptStyle;
            p.scale = scale;
            return p;
        };
        const auto addGlue = [&](double w, qint64 penalty) {
            Piece &p = add(Piece::Kind::glue);
            p.box = Box::kern(w);
            p.penalty = penalty;
        };
        for (size_t pair = 0; pair + 1 < cuts.size(); ++pair) {
            const int a = cuts[pair];
            const int b = cuts[pair + 1];
            if (b <= a)
                continue;
            int wordEnd = b;
            while (wordEnd > a && isTrailingSpace(X[wordEnd - 1].unicode()))
                --wordEnd;
            const int q = b - wordEnd;
            if (wordEnd > a) {
                for (const Part &part : partsOf(QStringView(X).mid(a, wordEnd - a))) {
                    const std::optional<SourceSpan> partS = partSpan(a + part.x, a + part.y);
                    if (part.x > 0) {
                        Piece &mark = add(Piece::Kind::mark);
                        mark.penalty = 300;
                        mark.breakBox = hyphenBox(partS, mark.word);
                    }
                    if (!words) {
                        addAtom(_shapedRun(part.text, font, t, nodeInfo.withSpan(partS), part.shaped));
                        continue;
                    }
                    // The word's item waits in the paragraph's list, so the
                    // word's box needs no list of its own.
                    const int before = words->size();
                    Piece &atom =
                        addAtom(_shapedRunInto(words->next(), part.text, font, t, nodeInfo, partS, part.shaped));
                    if (words->size() > before)
                        atom.word = before;
                }
            }
            if (q > 0)
                addGlue(double(q) * space, 100);
            else if (pair + 2 < cuts.size())
                addGlue(0, 50);
        }
    }
}

std::optional<std::vector<int>> Engine::_alignText(QStringView T, QStringView U)
{
    const int n = int(T.size());
    const int u = int(U.size());
    std::vector<int> map(size_t(n) + 1, 0);
    if (u == n && U == T) {
        for (int i = 0; i <= n; ++i)
            map[size_t(i)] = i;
        return map;
    }
    // Every read of the source is bounded by its end: a command, quote run or
    // brace search that reaches it stops there.
    const auto at = [&](int k) -> QChar { return k < u ? U[k] : QChar(); };
    int i = 0;
    int k = 0;
    while (i < n) {
        if (k >= u)
            return std::nullopt;
        const QChar c = U[k];
        if (c == T[i]) {
            map[size_t(i)] = k;
            ++k;
            ++i;
            continue;
        }
        const int start = k;
        const char16_t cu = c.unicode();
        if (cu == u'\\') {
            int j = k + 1;
            if (j < u && isAsciiLetter(U[j])) {
                while (j < u && isAsciiLetter(U[j]))
                    ++j;
                while (j < u && U[j] == QLatin1Char(' '))
                    ++j;
            } else if (j < u) {
                ++j;
            }
            if (at(j) == QLatin1Char('{')) {
                int r = j;
                while (r < u && U[r] != QLatin1Char('}'))
                    ++r;
                k = r < u && j < r && r - j <= 4 ? r + 1 : j;
            } else {
                k = j;
                if (j < u && U[j] != T[i] && isAsciiLetter(U[j]))
                    k = j + 1;
            }
        } else if (cu == u'-' || cu == u'`' || cu == u'\'') {
            while (k < u && U[k] == c)
                ++k;
        } else if (cu == u'~') {
            ++k;
        } else if (cu == u'{' || cu == u'}' || cu == u' ') {
            ++k;
            continue;
        } else {
            return std::nullopt;
        }
        map[size_t(i)] = start;
        ++i;
        while (i < n && (k >= u || T[i] != U[k]) && !isSpaceOrWord(T[i])) {
            map[size_t(i)] = start;
            ++i;
        }
    }
    map[size_t(n)] = u;
    return map;
}

} // namespace ivra::latex
