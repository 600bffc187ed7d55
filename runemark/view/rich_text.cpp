/*
 * Turns span trees into paragraphs that can be laid out, painted, tapped and selected. getRich
 * walks a tree once for its code and tap runs and wraps it in a RichText, whose box flattens the
 * same tree into styled pieces and embedded components. Layout sizes the components first, then
 * shapes and breaks the text through a cache shared by all paragraphs, then places the components
 * on the finished lines. Painting, hit tests and selection read those lines, so they need a layout
 * before them. Runs, pieces and selections all use offsets into one plain text in which a
 * component takes one character.
 */
#include "runemark/view/rich_text.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <list>
#include <unordered_map>

namespace runemark {

// ------------------------------------------------------------ run lists

namespace {

// Visits a span after its children, with the range from its own text to the end of its last
// descendant. A link "ab" holding code "cd" reports the code as 2-4 first and then the link as
// 0-4; runAt relies on inner runs coming first. A placeholder takes one offset and is not visited
// itself.
template <class Visit>
void walkRuns(const InlineSpan &span, qsizetype &offset, Visit &visit)
{
    if (span.isPlaceholder()) {
        offset += 1;
        return;
    }
    const auto &t = static_cast<const TextSpan &>(span);
    const qsizetype s = offset;
    offset += t.text.size();
    for (const auto &c : t.children)
        walkRuns(*c, offset, visit);
    visit(span, s, offset);
}

// Looks for one UTF-16 unit in the right-to-left ranges and stops at the first. The early test
// lets plain Latin text pass with a single comparison per character.
bool hasRtl(const QString &text)
{
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x0590)
            continue;
        if ((u >= 0x0590 && u <= 0x05FF) || (u >= 0x0600 && u <= 0x07BF) || (u >= 0x0860 && u <= 0x08FF)
            || (u >= 0xFB1D && u <= 0xFDFF) || (u >= 0xFE70 && u <= 0xFEFF))
            return true;
    }
    return false;
}

// Text is no longer scanned once a right-to-left character was found, but the walk goes on because
// the components still have to be counted.
void countForBidi(const InlineSpan &span, int &components, bool &rtl)
{
    if (span.isPlaceholder()) {
        ++components;
        return;
    }
    const auto &t = static_cast<const TextSpan &>(span);
    if (!rtl && hasRtl(t.text))
        rtl = true;
    for (const auto &c : t.children)
        countForBidi(*c, components, rtl);
}

} // namespace

// Ranges are in the offsets of walkRuns. Empty code spans are left out, so a run here has at least
// one character.
std::vector<InlineCodeRun> collectInlineCodeRuns(const InlineSpan &span)
{
    std::vector<InlineCodeRun> runs;
    qsizetype offset = 0;
    auto visit = [&](const InlineSpan &s, qsizetype start, qsizetype end) {
        if (s.kind() == SpanKind::Code && start < end)
            runs.push_back({start, end, static_cast<const CodeTextSpan &>(s).codeStyle});
    };
    walkRuns(span, offset, visit);
    return runs;
}

std::vector<InlineTapRun> collectInlineTapRuns(const InlineSpan &span)
{
    std::vector<InlineTapRun> runs;
    qsizetype offset = 0;
    auto visit = [&](const InlineSpan &s, qsizetype start, qsizetype end) {
        if ((s.kind() == SpanKind::Tappable || s.kind() == SpanKind::Link) && start < end) {
            const auto &tap = static_cast<const TappableTextSpan &>(s);
            // The last value is the address of the handler inside the span tree, null without a
            // handler. It means something only while that tree is alive.
            runs.push_back({start, end, tap.onTap, tap.hoverStyle, tap.onTap ? static_cast<const void *>(&tap.onTap) : nullptr});
        }
    };
    walkRuns(span, offset, visit);
    return runs;
}

// One component among Hebrew text, or two among Latin text, gives false: both conditions must
// hold.
bool needsBidiPlaceholderFix(const InlineSpan &span)
{
    int components = 0;
    bool rtl = false;
    countForBidi(span, components, rtl);
    return components >= 2 && rtl;
}

// ------------------------------------------------------------- getRich

WidgetPtr getRich(const RunemarkConfig &, const InlineSpanPtr &span, bool ambientScaling, bool isRoot)
{
    // A root paragraph and one that keeps the ambient scaling leave the scale unset, so the box
    // takes it from its build context. The rest are fixed at 1.0 and wrapped below. The root case
    // is handled by the second test, since keepAmbient is false for a root.
    const bool keepAmbient = ambientScaling && !isRoot;
    const std::optional<double> scale = (keepAmbient || isRoot) ? std::nullopt : std::optional<double>(1.0);
    auto codeRuns = collectInlineCodeRuns(*span);
    auto tapRuns = collectInlineTapRuns(*span);
    const bool fix = needsBidiPlaceholderFix(*span);
    // Must be worked out before the run lists are moved into the widget, after which they can no
    // longer be asked whether they are empty.
    const bool bidiText = !codeRuns.empty() || !tapRuns.empty() || fix;
    WidgetPtr rich = std::make_shared<RichText>(span, bidiText, fix, std::move(codeRuns), std::move(tapRuns), scale);
    if (isRoot || keepAmbient)
        return rich;
    return std::make_shared<NoTextScaling>(std::move(rich));
}

WidgetPtr RunemarkConfig::getRich(const InlineSpanPtr &span, bool ambientScaling, bool isRoot) const
{
    return runemark::getRich(*this, span, ambientScaling, isRoot);
}

QString RichText::describe() const
{
    QStringList parts;
    parts << (bidiText ? QStringLiteral("(bidi-text") : QStringLiteral("(rich-text"));
    if (bidiText) {
        parts << QStringLiteral("bidi=") + (bidiEnabled ? QStringLiteral("on") : QStringLiteral("off"));
        QStringList code, taps;
        for (const auto &r : codeRuns)
            code << QStringLiteral("%1-%2").arg(r.start).arg(r.end);
        // A run without a handler is marked: 3 to 7 prints as "3-7" with one and as "3-7!"
        // without.
        for (const auto &r : tapRuns)
            taps << QStringLiteral("%1-%2%3").arg(r.start).arg(r.end).arg(r.onTap ? QString() : QStringLiteral("!"));
        parts << QStringLiteral("code=[") + code.join(u' ') + u']' << QStringLiteral("taps=[") + taps.join(u' ') + u']';
    }
    parts << QStringLiteral("scale=") + (textScale ? QString::number(*textScale) : QStringLiteral("ambient"));
    parts << dumpSpan(*text);
    return parts.join(u' ') + u')';
}

RenderBoxPtr RichText::createBox(const BuildContext &context) const
{
    return std::make_unique<RenderParagraph>(*this, context);
}

// ------------------------------------------------------------ paragraph

namespace {

constexpr int kObjectType = QTextFormat::UserObject + 1;
// Carries a component's index on its text format. shapedAt writes it and resizeInlineObject reads
// it back to find the size.
constexpr int kObjectIndex = QTextFormat::UserProperty + 1;

// A paint device at 96 dots per inch, so the layout does not depend on the
// screen it is shown on.
QPaintDevice *layoutDevice()
{
    // Static because the layouts keep the pointer to it and can outlive the paragraph that made
    // them.
    static QImage image = [] {
        QImage i(1, 1, QImage::Format_ARGB32_Premultiplied);
        // 96 dots per inch divided by 0.0254 metres per inch is about 3779.5, rounded to 3780.
        i.setDotsPerMeterX(3780);
        i.setDotsPerMeterY(3780);
        return i;
    }();
    return &image;
}

// All font properties are set explicitly, so nothing is left to a default font of the layout or
// document. The named family comes before its fallbacks, which are used only when a family is
// named. The decoration colour is applied only with an underline.
QTextCharFormat makeCharFormat(const TextStyle &s, double scale)
{
    QTextCharFormat f;
    QFont font = fontFor(s, scale);
    if (s.fontFamily) {
        QStringList families{resolveFontFamily(*s.fontFamily)};
        if (s.fontFamilyFallback)
            families += *s.fontFamilyFallback;
        font.setFamilies(families);
    }
    f.setFont(font, QTextCharFormat::FontPropertiesAll);
    f.setForeground(s.color.value_or(Qt::black));
    if (s.backgroundColor)
        f.setBackground(*s.backgroundColor);
    if (s.decorationColor && (s.decoration.value_or(0) & int(TextDecoration::Underline)))
        f.setUnderlineColor(*s.decorationColor);
    return f;
}

// Adding 1 tells a fully transparent black, whose value is 0, from no colour at all. Collisions
// elsewhere cost only a comparison, since the lookups compare the styles themselves.
size_t hashColor(const std::optional<QColor> &c)
{
    return c ? size_t(c->rgba64()) + 1 : 0;
}

template <class T>
size_t hashOptional(const std::optional<T> &v)
{
    return v ? qHash(*v) + 1 : 0;
}

// Equal styles must give equal hashes, or cached entries are not found again. A field of the style
// left out here does no harm beyond more collisions.
size_t hashStyle(const TextStyle &s)
{
    return qHashMulti(0, hashColor(s.color), hashColor(s.backgroundColor), hashOptional(s.fontSize), hashOptional(s.fontWeight),
                      s.fontStyle ? int(*s.fontStyle) + 1 : 0, hashOptional(s.decoration), hashColor(s.decorationColor),
                      hashOptional(s.decorationThickness), hashOptional(s.fontFamily),
                      s.fontFamilyFallback ? qHashRange(s.fontFamilyFallback->begin(), s.fontFamilyFallback->end()) + 1 : 0,
                      hashOptional(s.letterSpacing), hashOptional(s.height));
}

// The character format of a style: a document has few looks, and making
// the font of one is dear.  Cleared with the layout caches.
struct FormatCache {
    // Two looks can share a hash, hence a multimap; the style and scale are stored beside the
    // format to tell them apart.
    std::unordered_multimap<size_t, std::pair<std::pair<TextStyle, double>, QTextCharFormat>> formats;
};

FormatCache &formatCache()
{
    static FormatCache cache;
    return cache;
}

// The reference points into the cache, and a later call may empty the cache. Copy the format or
// use it at once, as the callers here do.
const QTextCharFormat &charFormat(const TextStyle &s, double scale)
{
    auto &formats = formatCache().formats;
    const size_t hash = qHashMulti(0, hashStyle(s), scale);
    const auto [first, last] = formats.equal_range(hash);
    for (auto it = first; it != last; ++it)
        if (it->second.first.second == scale && it->second.first.first == s)
            return it->second.second;
    // Clearing comes before the insertion, so the entry whose reference is returned is not among
    // those dropped.
    if (formats.size() > 4096)
        formats.clear();
    return formats.emplace(hash, std::make_pair(std::make_pair(s, scale), makeCharFormat(s, scale)))->second.second;
}

// The width the unwrapped text is laid out at.
constexpr double kUnwrapped = 1e6;

// Counts the runs of breakLines. A paragraph served from the cache leaves it unchanged, which
// makes cache hits observable through lineBreakings().
quint64 &lineBreakCounter()
{
    static quint64 count = 0;
    return count;
}

// What a paragraph's lines depend on: its text, the look of each run, the
// size of each component, the text scale and the width.
struct ShapedKey {
    // The place of each component is covered by the text, which holds a replacement character
    // there, so the objects need to list sizes only.
    QString text;
    std::vector<std::pair<qsizetype, TextStyle>> runs;  // length, style
    std::vector<std::array<double, 3>> objects;         // width, ascent, descent
    double scale = 1, width = 0;
    // Has to be set again whenever another field changes; shapedAt does so when it swaps the
    // width.
    size_t hash = 0;
    friend bool operator==(const ShapedKey &a, const ShapedKey &b)
    {
        // Cheap comparisons come first, so most unequal keys are rejected before the texts and
        // styles are compared.
        return a.hash == b.hash && a.width == b.width && a.scale == b.scale && a.text == b.text && a.runs == b.runs
            && a.objects == b.objects;
    }
};

struct ShapedKeyHash {
    size_t operator()(const ShapedKey &k) const { return k.hash; }
};

// The base direction stays left to right whatever the text starts with, and a word too long for a
// line is broken inside. The document branch of shapedAt sets the same two values on its own
// option; change both together, or paragraphs with and without components wrap differently.
QTextOption paragraphOption()
{
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Breaks a text into lines of `width` the way the paragraph does.  The
// glyphs stay with the lines, so painting and hit tests do not shape the
// text again.
void breakLines(QTextLayout &layout, double width)
{
    ++lineBreakCounter();
    layout.setCacheEnabled(true);
    layout.beginLayout();
    double y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Setting the width is what fills the line, so its height is known only afterwards and y
        // can grow only then.
        line.setLineWidth(width);
        line.setPosition({0, y});
        y += line.height();
    }
    layout.endLayout();
}

// The shaped and broken paragraphs, shared by every paragraph showing the
// same text in the same look at the same width (a comment shown again, a
// segment built again, equal cells).  Bounded by the characters held (some
// 20 MB at most); a layout still shown outlives its entry.  UI thread only.
class ShapedLayoutCache {
public:
    static constexpr qsizetype kMaxCharacters = 400'000;
    static constexpr size_t kMaxEntries = 8'000;

    static ShapedLayoutCache &instance()
    {
        static ShapedLayoutCache cache;
        return cache;
    }

    // A hit becomes the most recently used entry. Splicing moves the list node without
    // invalidating iterators, so the index stays correct. The caller gets a copy that shares the
    // layout.
    std::optional<RenderParagraph::Shaped> find(const ShapedKey &key)
    {
        const auto it = index_.find(key);
        if (it == index_.end())
            return std::nullopt;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }

    // What an entry holds, in characters of text: a document costs about
    // as much as 300 characters of laid-out text besides its own.
    static qsizetype weight(const ShapedKey &key, const RenderParagraph::Shaped &shaped)
    {
        return key.text.size() + (shaped.document ? 300 : 0);
    }

    void insert(ShapedKey key, RenderParagraph::Shaped shaped)
    {
        const qsizetype size = weight(key, shaped);
        // One text may take at most a quarter of the room, 100,000 characters. A longer one is
        // still shown but laid out anew at each request, instead of pushing out many small
        // entries.
        if (size > kMaxCharacters / 4)
            return;
        if (auto it = index_.find(key); it != index_.end()) {
            // The key is equal, so the text length is too; the weight can differ only by the share
            // of a document.
            characters_ += size - weight(it->second->first, it->second->second);
            it->second->second = std::move(shaped);
            return;
        }
        order_.emplace_front(std::move(key), std::move(shaped));
        index_.emplace(order_.front().first, order_.begin());
        characters_ += size;
        // Drops the least recently used entries from the back until both bounds hold. The index
        // entry goes first, because its key is read from the list node that pop_back destroys. The
        // new entry is safe at the front: alone, it weighs no more than a quarter of the bound.
        while (!order_.empty() && (characters_ > kMaxCharacters || order_.size() > kMaxEntries)) {
            characters_ -= weight(order_.back().first, order_.back().second);
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

    // The formats go as well, since they hold fonts too. References obtained from charFormat are
    // invalid after this.
    void clear()
    {
        index_.clear();
        order_.clear();
        characters_ = 0;
        formatCache().formats.clear();
    }

private:
    ShapedLayoutCache()
    {
        // Installed fonts change what a family resolves to.
        if (qGuiApp)
            QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, qGuiApp, [] { instance().clear(); });
        // The layouts hold fonts, which must go before the application.
        if (qGuiApp)
            QObject::connect(qGuiApp, &QCoreApplication::aboutToQuit, qGuiApp, [] { instance().clear(); });
        // aboutToQuit comes when the main event loop ends, while a post routine runs when the
        // application object is destroyed. This covers a program that never entered the loop.
        qAddPostRoutine([] { instance().clear(); });
    }

    using Entry = std::pair<ShapedKey, RenderParagraph::Shaped>;
    // Most recently used first. index_ holds iterators into this list and characters_ the sum of
    // the weights, so the three must change together.
    std::list<Entry> order_;
    std::unordered_map<ShapedKey, std::list<Entry>::iterator, ShapedKeyHash> index_;
    qsizetype characters_ = 0;
};

} // namespace

quint64 RenderParagraph::lineBreakings()
{
    return lineBreakCounter();
}

// Paragraphs already laid out keep their lines through their own shared pointers; the next shaping
// starts from an empty cache.
void RenderParagraph::clearLayoutCache()
{
    ShapedLayoutCache::instance().clear();
}

// Settled lines have their own boxes, because a QTextLine still reports the height it had before
// settling. Without boxes the line's own values hold.
double RenderParagraph::Shaped::lineTop(int line) const
{
    if (lineBoxes && line >= 0 && size_t(line) < lineBoxes->size())
        return (*lineBoxes)[size_t(line)].first;
    return lines()->lineAt(line).y();
}

double RenderParagraph::Shaped::lineBottom(int line) const
{
    if (lineBoxes && line >= 0 && size_t(line) < lineBoxes->size())
        return (*lineBoxes)[size_t(line)].second;
    const QTextLine l = lines()->lineAt(line);
    return l.y() + l.height();
}

// The document branch needs just its first block: collect turns line feeds into line separators,
// so the text never splits into a second one. Before any layout an empty one is returned, and
// callers see zero lines instead of a null pointer.
const QTextLayout *RenderParagraph::Shaped::lines() const
{
    if (layout)
        return layout.get();
    if (document)
        return document->begin().layout();
    static const QTextLayout empty;
    return &empty;
}

// Pieces are in text order and their texts joined give text_. A component has a piece of its own,
// one character long, so it is never merged with neighbouring text.
struct RenderParagraph::Piece {
    QString text;
    TextStyle style;
    int tapRun = -1;  // index into tapContexts_ of the innermost tappable span
    int object = -1;  // index into objects_ for a component
};

// position is the component's offset in text_ and offset its top left corner within the paragraph.
// Width, ascent and descent are those of the last layout and serve to notice a change.
struct RenderParagraph::Object {
    RenderBoxPtr box;
    PlaceholderAlignment alignment = PlaceholderAlignment::Baseline;
    TextStyle style;
    qsizetype position = 0;
    double width = 0, ascent = 0, descent = 0;
    QPointF offset;
};

namespace {

// The document layout of a paragraph with components: it only sizes the
// inline objects (from the sizes it was made with, so documents can be
// shared); the paragraph lays out and paints the block's text layout itself.
class ParagraphDocumentLayout final : public QAbstractTextDocumentLayout {
public:
    // Uses the same device as the plain text layouts, so a font measures the same in paragraphs
    // with components and without.
    ParagraphDocumentLayout(QTextDocument *doc, std::vector<std::array<double, 3>> sizes)
        : QAbstractTextDocumentLayout(doc), sizes_(std::move(sizes))
    {
        setPaintDevice(layoutDevice());
    }
    void draw(QPainter *, const PaintContext &) override {}
    int hitTest(const QPointF &, Qt::HitTestAccuracy) const override { return -1; }
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override { return {}; }
    QRectF frameBoundingRect(QTextFrame *) const override { return {}; }
    QRectF blockBoundingRect(const QTextBlock &) const override { return {}; }

protected:
    void documentChanged(int, int, int) override {}
    // Called by Qt while it breaks lines, so the sizes must be there before breakLines runs. An
    // index out of range leaves the object's size as it is.
    void resizeInlineObject(QTextInlineObject item, int, const QTextFormat &format) override
    {
        const int index = format.intProperty(kObjectIndex);
        if (index < 0 || size_t(index) >= sizes_.size())
            return;
        const auto &o = sizes_[size_t(index)];
        item.setWidth(o[0]);
        item.setAscent(o[1]);
        item.setDescent(o[2]);
    }
    void positionInlineObject(QTextInlineObject, int, const QTextFormat &) override {}
    void drawInlineObject(QPainter *, const QRectF &, QTextInlineObject, int, const QTextFormat &) override {}

private:
    std::vector<std::array<double, 3>> sizes_;
};

} // namespace

// Holds the range of a tap run as walkRuns would report it, because shownStyle finds the hovered
// span by comparing ranges.
struct RenderParagraph::TapContext {
    qsizetype start, end;
    TextStyle hover;
};

RenderParagraph::RenderParagraph(const RichText &widget, const BuildContext &context)
    : context_(context), codeRuns_(widget.codeRuns), tapRuns_(widget.tapRuns)
{
    scale_ = widget.textScale.value_or(context.textScale);
    selectionColor_ = context.selectionColor.value_or(QColor::fromRgba(0x80808080));
    TextStyle root = context.defaultTextStyle;
    if (widget.bidiText && context.boldText)
        root.fontWeight = 700;
    BuildContext childContext = context;
    childContext.textScale = scale_;
    // Has to happen before collect, which builds the components with context_: they then use the
    // scale of this paragraph and not the ambient one.
    context_ = childContext;
    collect(*widget.text, root, -1);
}

RenderParagraph::~RenderParagraph() = default;

// Flattens the tree in text order. Style and tap index are handed down by value, so a span affects
// its descendants but not its siblings.
void RenderParagraph::collect(const InlineSpan &span, const TextStyle &style, int tapRun)
{
    if (span.isPlaceholder()) {
        const auto &p = static_cast<const PlaceholderSpan &>(span);
        Object o;
        o.box = p.child->createBox(context_);
        o.alignment = p.alignment;
        o.style = style.merge(p.style);
        o.position = textLength_;
        objects_.push_back(std::move(o));
        pieces_.push_back({QString(QChar(QChar::ObjectReplacementCharacter)), style, tapRun});
        pieces_.back().object = int(objects_.size()) - 1;
        textLength_ += 1;
        text_ += QChar(QChar::ObjectReplacementCharacter);
        return;
    }
    const auto &t = static_cast<const TextSpan &>(span);
    const TextStyle own = style.merge(t.style);
    if (span.kind() == SpanKind::Tappable || span.kind() == SpanKind::Link) {
        const auto &tap = static_cast<const TappableTextSpan &>(span);
        // The end is computed ahead, since the children are not collected yet. plainLength has to
        // count as walkRuns does, with one per component, or the hover range will not match.
        tapContexts_.push_back({textLength_, textLength_ + plainLength(span), tap.hoverStyle});
        tapRun = int(tapContexts_.size()) - 1;
    }
    if (!t.text.isEmpty()) {
        QString text = t.text;
        // One character replaces one, so offsets stay the same. A line feed would start a new
        // block in a document, and lines() reads only the first block.
        text.replace(u'\n', QChar(QChar::LineSeparator));
        textLength_ += text.size();
        text_ += text;
        // Neighbouring runs of one look are one piece: fewer formats to
        // make and fewer insertions into the document.
        if (!pieces_.empty() && pieces_.back().object < 0 && pieces_.back().tapRun == tapRun
            && pieces_.back().style == own)
            pieces_.back().text += text;
        else
            pieces_.push_back({text, own, tapRun});
    }
    for (const auto &c : t.children)
        collect(*c, own, tapRun);
}

// Only the innermost tap span of a piece counts. With a link at 0-10 around a tappable at 2-5,
// hovering the link changes the look of its own text and leaves 2-5 alone. Where both cover the
// same range, the inner one matches as well.
TextStyle RenderParagraph::shownStyle(const Piece &piece) const
{
    if (piece.tapRun >= 0 && hovered_) {
        const TapContext &tc = tapContexts_[size_t(piece.tapRun)];
        if (tc.start == hovered_->first && tc.end == hovered_->second)
            return piece.style.merge(tc.hover);
    }
    return piece.style;
}

const QTextLayout *RenderParagraph::textLayout() const
{
    return shaped_.lines();
}

QString RenderParagraph::text() const
{
    QString t = text_;
    t.replace(QChar(QChar::LineSeparator), u'\n');
    return t;
}

// The same node is updated and returned each time there is text. A paragraph made up only of
// components or white space gives null.
std::shared_ptr<SemanticsNode> RenderParagraph::semantics()
{
    QString spoken = text();
    spoken.remove(QChar(QChar::ObjectReplacementCharacter));
    spoken = spoken.trimmed();
    if (spoken.isEmpty())
        return nullptr;
    if (!semantics_)
        semantics_ = std::make_shared<SemanticsNode>();
    semantics_->label = spoken;
    semantics_->rect = QRectF(QPointF(0, 0), size_);
    return semantics_;
}

// With pieces of 3 and 4 characters, offset 2 is in the first and 3 in the second. Offsets at or
// past the end get the last piece's style, and an empty paragraph a default one.
TextStyle RenderParagraph::styleAt(qsizetype offset) const
{
    qsizetype start = 0;
    for (const Piece &piece : pieces_) {
        if (offset < start + piece.text.size())
            return shownStyle(piece);
        start += piece.text.size();
    }
    return pieces_.empty() ? TextStyle{} : shownStyle(pieces_.back());
}

// Reads the shown styles, so a hovered link yields another key than the same text at rest.
// Component sizes come from their boxes, which performLayout lays out before it calls this through
// layoutText.
RenderParagraph::Shaped RenderParagraph::shapedAt(double width) const
{
    ShapedKey key;
    key.text = text_;
    key.scale = scale_;
    key.width = width;
    key.runs.reserve(pieces_.size());
    size_t hash = qHashMulti(0, text_, scale_);
    for (const Piece &piece : pieces_) {
        TextStyle style = shownStyle(piece);
        hash = qHashMulti(hash, piece.text.size(), hashStyle(style));
        key.runs.emplace_back(piece.text.size(), std::move(style));
    }
    for (const Object &o : objects_) {
        key.objects.push_back({o.box->size().width(), o.ascent, o.descent});
        hash = qHashMulti(hash, key.objects.back()[0], o.ascent, o.descent);
    }
    // The hash so far leaves the width out, so it can be completed for this width and again for
    // the unbounded one below.
    key.hash = qHashMulti(hash, width);
    ShapedLayoutCache &cache = ShapedLayoutCache::instance();
    if (auto found = cache.find(key))
        return *found;
    if (width < kUnwrapped) {
        // Where the unwrapped text fits, its lines are those of the
        // unbounded layout (made for the intrinsic width of a cell).
        key.width = kUnwrapped;
        key.hash = qHashMulti(hash, kUnwrapped);
        if (auto found = cache.find(key)) {
            const QTextLayout *tl = found->lines();
            double natural = 0;
            for (int i = 0; i < tl->lineCount(); ++i)
                natural = std::max(natural, tl->lineAt(i).naturalTextWidth());
            // With a widest line of 120, a width of 200 reuses the unbounded layout, while 100
            // goes on to break the text. The reused result is not stored under the narrower width;
            // the next request takes this way again.
            if (natural <= width)
                return *found;
        }
        // Puts the real width back, as the key is used for the insertion at the end.
        key.width = width;
        key.hash = qHashMulti(hash, width);
    }
    Shaped shaped;
    if (objects_.empty()) {
        auto layout = std::make_shared<QTextLayout>(text_, QFont(), layoutDevice());
        QList<QTextLayout::FormatRange> formats;
        formats.reserve(qsizetype(key.runs.size()));
        int start = 0;
        for (const auto &[length, style] : key.runs) {
            formats.append({start, int(length), charFormat(style, scale_)});
            start += int(length);
        }
        layout->setFormats(formats);
        layout->setTextOption(paragraphOption());
        breakLines(*layout, width);
        shaped.layout = std::move(layout);
    } else {
        // Components are inline objects, which only a document's layout
        // sizes.
        auto doc = std::make_shared<QTextDocument>();
        doc->setUndoRedoEnabled(false);
        // The layout takes its own copy of the sizes, so the document does not depend on this
        // paragraph and can be shared. The document is its parent and deletes it.
        doc->setDocumentLayout(new ParagraphDocumentLayout(doc.get(), key.objects));
        QTextCursor cursor(doc.get());
        QTextBlockFormat block;
        block.setLineHeight(100, QTextBlockFormat::SingleHeight);
        cursor.setBlockFormat(block);
        // key.runs has one entry per piece in the same order, so index i fits both.
        for (size_t i = 0; i < pieces_.size(); ++i) {
            const Piece &piece = pieces_[i];
            if (piece.object >= 0) {
                // A copy, because the object type and index must not get into the cached format,
                // which text of the same look uses too.
                QTextCharFormat f = charFormat(key.runs[i].second, scale_);
                f.setObjectType(kObjectType);
                f.setProperty(kObjectIndex, piece.object);
                cursor.insertText(piece.text, f);
            } else {
                cursor.insertText(piece.text, charFormat(key.runs[i].second, scale_));
            }
        }
        QTextLayout *tl = doc->begin().layout();
        QTextOption option = tl->textOption();
        option.setTextDirection(Qt::LeftToRight);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        tl->setTextOption(option);
        breakLines(*tl, width);
        // Works on finished lines and moves them, so it has to come after the breaking and before
        // the result is shared through the cache.
        shaped.lineBoxes = settleWrappedComponents(*tl, key.runs, key.objects);
        shaped.document = std::move(doc);
    }
    cache.insert(std::move(key), shaped);
    return shaped;
}

std::shared_ptr<const std::vector<std::pair<double, double>>> RenderParagraph::settleWrappedComponents(
    QTextLayout &layout, const std::vector<std::pair<qsizetype, TextStyle>> &runs,
    const std::vector<std::array<double, 3>> &objects) const
{
    // Qt gives a line the height of a component that did not fit on it and
    // went to the next line (it measures the component before it finds
    // that the line is full), growing the line above and below its text.
    // Such a line gets the height of what it holds here: its baseline is
    // moved up to where its own text and components put it, and the lines
    // below follow.
    struct Extent {
        qsizetype start, end;
        double ascent, descent;
        bool object;
    };
    // One entry per piece that takes up text, in text offsets: components with their laid-out
    // sizes, text with its font's metrics. Empty pieces add no height.
    std::vector<Extent> extents;
    extents.reserve(pieces_.size());
    qsizetype at = 0;
    for (size_t i = 0; i < pieces_.size(); ++i) {
        const Piece &piece = pieces_[i];
        const qsizetype length = piece.text.size();
        if (piece.object >= 0 && size_t(piece.object) < objects.size()) {
            const auto &o = objects[size_t(piece.object)];
            extents.push_back({at, at + length, o[1], o[2], true});
        } else if (length > 0) {
            const QFontMetricsF m(charFormat(runs[i].second, scale_).font());
            extents.push_back({at, at + length, m.ascent(), m.descent(), false});
        }
        at += length;
    }
    auto objectAt = [&](qsizetype position) {
        for (const Extent &e : extents)
            if (e.start <= position && position < e.end)
                return e.object;
        return false;
    };
    std::vector<std::pair<double, double>> boxes;
    bool settled = false;
    double top = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        QTextLine line = layout.lineAt(i);
        const qsizetype ls = line.textStart(), le = ls + line.textLength();
        double ascent = 0, descent = 0;
        bool any = false;
        for (const Extent &e : extents) {
            if (e.end <= ls || e.start >= le)
                continue;
            ascent = std::max(ascent, e.ascent);
            descent = std::max(descent, e.descent);
            any = true;
        }
        // le is the first character of the next line, so a component there is the one that was
        // pushed on. Say the text here has ascent 12 and descent 4, and the component 30 and 10:
        // Qt's line measures 40 against the 16 it holds and counts as grown. The 0.01 absorbs
        // rounding.
        const bool grown = any && le < text_.size() && objectAt(le) &&
                           line.ascent() + line.descent() > ascent + descent + 0.01;
        if (grown) {
            // In the same example the line moves to top - 18, which puts its baseline, 30 below
            // its own top, at top + 12. The box recorded for it runs from top to top + 16.
            line.setPosition({0, top + ascent - line.ascent()});
            boxes.emplace_back(top, top + std::ceil(ascent + descent));
            settled = true;
        } else {
            // Lines that did not grow are placed again too, since a line above may have become
            // lower.
            line.setPosition({0, top});
            boxes.emplace_back(top, top + line.height());
        }
        top = boxes.back().second;
    }
    // Null tells lineTop and lineBottom that the lines' own positions and heights are right.
    if (!settled)
        return nullptr;
    return std::make_shared<const std::vector<std::pair<double, double>>>(std::move(boxes));
}

void RenderParagraph::layoutText(double width)
{
    lastWidth_ = width;
    shaped_ = shapedAt(width);
}

double RenderParagraph::naturalWidthAt(double width) const
{
    // Measured on a layout of its own: the one shown stays as it is.
    const Shaped shaped = shapedAt(width);
    const QTextLayout *tl = shaped.lines();
    double natural = 0;
    for (int i = 0; i < tl->lineCount(); ++i)
        natural = std::max(natural, tl->lineAt(i).naturalTextWidth());
    // Rounded up, so that the text still fits when it is laid out at the width reported: 40.2
    // gives 41.
    return std::ceil(natural);
}

// Measured at width 0, where each line takes as little as it can. The wrap mode may break inside
// words, so this can be less than the longest word.
double RenderParagraph::minIntrinsicWidth(double)
{
    // Component sizes can change from one layout to the next, so with components the width is
    // asked for each time; the shaping cache still catches repeats.
    if (!objects_.empty())
        return naturalWidthAt(0);
    if (!minIntrinsic_)
        minIntrinsic_ = naturalWidthAt(0);
    return *minIntrinsic_;
}

// This also puts the unbounded layout into the cache, where shapedAt finds it when the paragraph
// is later laid out at a width that holds it.
double RenderParagraph::maxIntrinsicWidth(double)
{
    if (!objects_.empty())
        return naturalWidthAt(kUnwrapped);
    if (!maxIntrinsic_)
        maxIntrinsic_ = naturalWidthAt(kUnwrapped);
    return *maxIntrinsic_;
}

// The order matters: components are laid out first because the lines need their sizes, then the
// text is shaped, and the components are placed last from the lines' positions.
void RenderParagraph::performLayout(const BoxConstraints &c)
{
    const double maxWidth = c.hasBoundedWidth() ? c.maxWidth : kUnwrapped;
    bool objectsMoved = false;
    for (Object &o : objects_) {
        o.box->layout(BoxConstraints::loose(maxWidth));
        const QSizeF s = o.box->size();
        const QFontMetricsF m(fontFor(o.style, scale_));
        double ascent = 0, descent = 0;
        switch (o.alignment) {
        // The box's baseline meets the text's. A box 20 high with its baseline at 15 has ascent 15
        // and descent 5; without a baseline its bottom edge stands in, giving 20 and 0.
        case PlaceholderAlignment::Baseline: {
            const double b = o.box->baseline().value_or(s.height());
            ascent = b;
            descent = s.height() - b;
            break;
        }
        // The lower edge lines up with the font's descent: height 20 and descent 4 give ascent 16.
        case PlaceholderAlignment::Bottom:
            ascent = s.height() - m.descent();
            descent = m.descent();
            break;
        // Centres the box on the font's extent. With font ascent 12 and descent 4 the middle lies
        // 4 above the baseline, so a box of height 20 gets ascent 14 and descent 6.
        case PlaceholderAlignment::Middle: {
            const double mid = (m.ascent() - m.descent()) / 2;
            ascent = mid + s.height() / 2;
            descent = s.height() / 2 - mid;
            break;
        }
        }
        if (ascent != o.ascent || descent != o.descent || s.width() != o.width)
            objectsMoved = true;
        o.ascent = ascent;
        o.descent = descent;
        o.width = s.width();
    }
    // The lines stay when nothing they depend on changed (another part of
    // the document asked for the layout).
    if (!shaped_.layout && !shaped_.document)
        objectsMoved = true;
    // The flag also covers the first layout, so lines are shaped at least once. An unchanged width
    // with unchanged components keeps them.
    if (objectsMoved || maxWidth != lastWidth_)
        layoutText(maxWidth);
    const QTextLayout *tl = textLayout();
    double natural = 0, height = 0;
    for (int i = 0; i < tl->lineCount(); ++i) {
        natural = std::max(natural, tl->lineAt(i).naturalTextWidth());
        height = shaped_.lineBottom(i);
    }
    // A paragraph without lines keeps the height of one line in the default style.
    if (tl->lineCount() == 0)
        height = QFontMetricsF(fontFor(context_.defaultTextStyle, scale_)).height();
    for (Object &o : objects_) {
        const QTextLine line = tl->lineForTextPosition(int(o.position));
        if (!line.isValid())
            continue;
        // In right-to-left text the position after the component lies to its left, so the smaller
        // of the two is its left edge.
        const double x1 = line.cursorToX(int(o.position));
        const double x2 = line.cursorToX(int(o.position + 1));
        // The baseline less the component's ascent. This holds for settled lines too, whose
        // position was shifted so that y plus ascent is the true baseline.
        o.offset = {std::min(x1, x2), line.y() + line.ascent() - o.ascent};
    }
    size_ = c.constrain({std::ceil(std::min(natural, maxWidth)), std::ceil(height)});
}

std::optional<double> RenderParagraph::baseline() const
{
    const QTextLayout *tl = textLayout();
    if (tl->lineCount() == 0)
        return std::nullopt;
    const QTextLine line = tl->lineAt(0);
    return line.y() + line.ascent();
}

QColor RenderParagraph::colorAt(qsizetype offset) const
{
    return styleAt(offset).color.value_or(Qt::black);
}

int RenderParagraph::lineCount() const
{
    return textLayout()->lineCount();
}

void RenderParagraph::visitChildren(const std::function<void(RenderBox &, QPointF)> &f)
{
    for (Object &o : objects_)
        f(*o.box, o.offset);
}

std::vector<QRectF> RenderParagraph::rangeBoxes(qsizetype start, qsizetype end, bool tight) const
{
    std::vector<QRectF> boxes;
    const QTextLayout *tl = textLayout();
    for (int i = 0; i < tl->lineCount(); ++i) {
        const QTextLine line = tl->lineAt(i);
        const qsizetype ls = line.textStart(), le = ls + line.textLength();
        const qsizetype a = std::max(start, ls), b = std::min(end, le);
        if (a >= b)
            continue;
        const double x1 = line.cursorToX(int(a)), x2 = line.cursorToX(int(b));
        double top = shaped_.lineTop(i), bottom = shaped_.lineBottom(i);
        if (tight) {
            // The box of the run's own font, on the line's baseline.
            const QFont font = charFormat(styleAt(a), scale_).font();
            const QFontMetricsF m(font);
            top = line.y() + line.ascent() - m.ascent();
            bottom = line.y() + line.ascent() + m.descent();
        }
        boxes.emplace_back(QPointF(std::min(x1, x2), top), QPointF(std::max(x1, x2), bottom));
    }
    return boxes;
}

namespace {
// Boxes that overlap vertically are taken to be on the same line and joined. The comparisons are
// strict, so boxes at 0-20 and 20-40, which only touch, stay apart. Boxes without width are
// dropped.
std::vector<QRectF> mergeByLine(const std::vector<QRectF> &boxes)
{
    std::vector<QRectF> kept;
    for (const QRectF &b : boxes) {
        if (b.width() <= 0)
            continue;
        bool merged = false;
        for (QRectF &k : kept) {
            if (b.top() < k.bottom() && b.bottom() > k.top()) {
                k = k.united(b);
                merged = true;
                break;
            }
        }
        if (!merged)
            kept.push_back(b);
    }
    return kept;
}
} // namespace

// Returns one list per code run, in order and possibly empty, since paint pairs them by index. A
// run broken over two lines has its left padding on the first box and its right padding on the
// second, with the top and bottom padding on both.
std::vector<std::vector<QRectF>> RenderParagraph::inlineCodeRects() const
{
    std::vector<std::vector<QRectF>> all;
    for (const InlineCodeRun &run : codeRuns_) {
        std::vector<QRectF> rects = mergeByLine(rangeBoxes(run.start, run.end, run.style.heightStyle.value_or(BoxHeightStyle::Tight) == BoxHeightStyle::Tight));
        const EdgeInsets pad = run.style.padding.value_or(EdgeInsets{});
        for (size_t i = 0; i < rects.size(); ++i) {
            QRectF &r = rects[i];
            r.setLeft(i == 0 ? r.left() - pad.left : r.left());
            r.setRight(i + 1 == rects.size() ? r.right() + pad.right : r.right());
            r.setTop(r.top() - pad.top);
            r.setBottom(r.bottom() + pad.bottom);
        }
        all.push_back(std::move(rects));
    }
    return all;
}

namespace {
// Draws the outline clockwise from the top left. Only the first box of a run has round corners on
// the left and only the last on the right, so a run broken across lines looks cut open at the
// break. Qt measures angles counter-clockwise, hence the negative sweeps.
QPainterPath codeBoxPath(const QRectF &r, double radius, bool first, bool last)
{
    const double rl = first ? radius : 0, rr = last ? radius : 0;
    QPainterPath path;
    path.moveTo(r.left() + rl, r.top());
    path.lineTo(r.right() - rr, r.top());
    if (rr > 0)
        path.arcTo(QRectF(r.right() - 2 * rr, r.top(), 2 * rr, 2 * rr), 90, -90);
    path.lineTo(r.right(), r.bottom() - rr);
    if (rr > 0)
        path.arcTo(QRectF(r.right() - 2 * rr, r.bottom() - 2 * rr, 2 * rr, 2 * rr), 0, -90);
    path.lineTo(r.left() + rl, r.bottom());
    if (rl > 0)
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * rl, 2 * rl, 2 * rl), 270, -90);
    path.lineTo(r.left(), r.top() + rl);
    if (rl > 0)
        path.arcTo(QRectF(r.left(), r.top(), 2 * rl, 2 * rl), 180, -90);
    path.closeSubpath();
    return path;
}
} // namespace

// Paints from back to front: code boxes, the fill of selected components, the text with its
// selection, then the components. The painter's state is restored before the components paint, so
// the antialiasing set here does not reach them.
void RenderParagraph::paint(QPainter &p, QPointF offset)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const auto rects = inlineCodeRects();
    for (size_t r = 0; r < codeRuns_.size(); ++r) {
        const InlineCodeStyle &style = codeRuns_[r].style;
        const double radius = style.radius.value_or(0);
        const auto &list = rects[r];
        for (size_t i = 0; i < list.size(); ++i) {
            const QRectF box = list[i].translated(offset);
            const bool first = i == 0, last = i + 1 == list.size();
            if (style.backgroundColor && style.backgroundColor->alpha() > 0)
                p.fillPath(codeBoxPath(box, radius, first, last), *style.backgroundColor);
            const double bw = style.borderWidth.value_or(0);
            if (bw > 0 && style.borderColor && style.borderColor->alpha() > 0) {
                // A pen draws half its width to each side of the path. Moving the path in by half
                // the border keeps the stroke inside the box: width 2 and radius 6 give an inset
                // of 1 and radius 5.
                const QRectF inner = box.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
                p.strokePath(codeBoxPath(inner, std::max(0.0, radius - bw / 2), first, last), QPen(*style.borderColor, bw));
            }
        }
    }
    // The text layout highlights the selected text; a component's place
    // it would fill twice with the translucent colour, so each selected
    // component is filled here, once, over its line's height.
    QList<QTextLayout::FormatRange> selections;
    const auto select = [&](qsizetype from, qsizetype to) {
        // Empty stretches occur where a component begins or ends the selection or follows another
        // directly.
        if (to <= from)
            return;
        QTextLayout::FormatRange range;
        range.start = int(from);
        range.length = int(to - from);
        range.format.setBackground(selectionColor_);
        selections << range;
    };
    // Cuts the selection at each component: 2-9 with a component at 5 becomes the text ranges 2-5
    // and 6-9. This needs objects_ in text order, which collect provides.
    qsizetype from = selStart_;
    for (const Object &o : objects_) {
        if (o.position < selStart_ || o.position >= selEnd_)
            continue;
        select(from, o.position);
        from = o.position + 1;
        const QTextLine line = textLayout()->lineForTextPosition(int(o.position));
        if (line.isValid()) {
            const double top = shaped_.lineTop(line.lineNumber());
            p.fillRect(QRectF(offset.x() + o.offset.x(), offset.y() + top, o.box->size().width(),
                              shaped_.lineBottom(line.lineNumber()) - top),
                       selectionColor_);
        }
    }
    select(from, selEnd_);
    textLayout()->draw(&p, offset, selections);
    p.restore();
    for (Object &o : objects_)
        o.box->paint(p, offset + o.offset);
}

// Points above the first line count as on it and points below the last as on the last, so a drag
// outside the paragraph still selects. The result is the nearest gap between characters, not the
// character under the point.
qsizetype RenderParagraph::offsetAt(QPointF pos) const
{
    const QTextLayout *tl = textLayout();
    for (int i = 0; i < tl->lineCount(); ++i) {
        if (pos.y() < shaped_.lineBottom(i) || i + 1 == tl->lineCount())
            return tl->lineAt(i).xToCursor(pos.x());
    }
    return 0;
}

const InlineTapRun *RenderParagraph::runAt(QPointF pos, bool requireHandler) const
{
    if (tapRuns_.empty())
        return nullptr;
    const qsizetype t = offsetAt(pos);
    const InlineTapRun *best = nullptr;
    for (const InlineTapRun &run : tapRuns_) {
        // The end is included, as the right half of a run's last character already rounds to the
        // offset after it. The boxes below then decide whether the point is really on the run.
        if (run.start > t || t > run.end || (requireHandler && !run.onTap))
            continue;
        for (const QRectF &box : rangeBoxes(run.start, run.end, false)) {
            if (pos.x() >= box.left() && pos.x() < box.right() && pos.y() >= box.top() && pos.y() < box.bottom()) {
                // The shortest run wins, which is the innermost of nested ones. At equal length
                // the first one stays, and walkRuns lists inner runs first.
                if (!best || run.end - run.start < best->end - best->start)
                    best = &run;
                break;
            }
        }
    }
    return best;
}

// A component under the point is asked first, then a run with a handler; only a press on neither
// starts a selection, which clears the previous one. A component that declines the press lets it
// fall through to the text.
bool RenderParagraph::pointerDown(QPointF pos)
{
    pressedRun_ = nullptr;
    pressedChild_ = nullptr;
    for (Object &o : objects_) {
        if (QRectF(o.offset, o.box->size()).contains(pos) && o.box->pointerDown(pos - o.offset)) {
            pressedChild_ = o.box.get();
            return true;
        }
    }
    // Points into tapRuns_, and pointerUp compares that address, so the list must not change
    // during a press.
    pressedRun_ = runAt(pos, true);
    if (pressedRun_)
        return true;
    selectionAnchor_ = offsetAt(pos);
    setSelection(*selectionAnchor_, *selectionAnchor_);
    return true;
}

// Does nothing unless the press began on plain text, so dragging from a link or a component
// selects nothing.
void RenderParagraph::pointerMove(QPointF pos)
{
    if (selectionAnchor_)
        setSelection(*selectionAnchor_, offsetAt(pos));
}

// A press taken by a component ends there, even if the pointer has left it by now. A tap counts
// only when the release is on the run that was pressed.
void RenderParagraph::pointerUp(QPointF pos)
{
    if (pressedChild_) {
        for (Object &o : objects_)
            if (o.box.get() == pressedChild_)
                o.box->pointerUp(pos - o.offset);
        pressedChild_ = nullptr;
        return;
    }
    selectionAnchor_.reset();
    const InlineTapRun *run = pressedRun_;
    // Cleared before the handler is called, and nothing of the paragraph is read after it.
    pressedRun_ = nullptr;
    if (run && runAt(pos, true) == run && run->onTap)
        run->onTap();
}

Qt::CursorShape RenderParagraph::hover(QPointF pos)
{
    for (Object &o : objects_)
        if (QRectF(o.offset, o.box->size()).contains(pos))
            return o.box->hover(pos - o.offset);
    const InlineTapRun *run = runAt(pos, false);
    // Hover is kept as a range, the form that shownStyle compares. A run without a handler can be
    // hovered too.
    std::optional<std::pair<qsizetype, qsizetype>> key;
    if (run)
        key = std::make_pair(run->start, run->end);
    // The hover look may change the font, so the text is shaped again, at the same width; going
    // back to an earlier look usually finds its lines in the cache.
    if (key != hovered_) {
        hovered_ = key;
        if (lastWidth_ >= 0)
            layoutText(lastWidth_);
        requestRepaint();
    }
    return hovered_ ? Qt::PointingHandCursor : Qt::IBeamCursor;
}

void RenderParagraph::hoverExit()
{
    if (!hovered_)
        return;
    hovered_.reset();
    if (lastWidth_ >= 0)
        layoutText(lastWidth_);
    requestRepaint();
}

// Takes the two ends in either order and keeps them within the text: anchor 8 and position 3 in a
// text of 6 characters select 3-6. An unchanged range asks for no repaint.
void RenderParagraph::setSelection(qsizetype anchor, qsizetype position)
{
    const qsizetype start = std::clamp(std::min(anchor, position), qsizetype(0), textLength_);
    const qsizetype end = std::clamp(std::max(anchor, position), qsizetype(0), textLength_);
    if (start == selStart_ && end == selEnd_)
        return;
    selStart_ = start;
    selEnd_ = end;
    requestRepaint();
}

QString RenderParagraph::selectedText() const
{
    // Components inside the selection give their own text, if any.
    const QString all = text();
    QString t;
    // The offsets fit text() as well, because it swaps line separators back one for one. A
    // component that gives no text is skipped.
    for (qsizetype i = selStart_; i < selEnd_ && i < all.size(); ++i) {
        if (all.at(i) != QChar(QChar::ObjectReplacementCharacter)) {
            t += all.at(i);
            continue;
        }
        for (const Object &o : objects_)
            if (o.position == i) {
                if (const auto own = o.box->selectionText())
                    t += *own;
                break;
            }
    }
    return t;
}

// The box pointers stay owned by this paragraph and are valid no longer than it.
std::vector<RenderParagraph::Component> RenderParagraph::components() const
{
    std::vector<Component> out;
    for (const Object &o : objects_)
        out.push_back({o.position, o.offset, o.box.get()});
    return out;
}

std::vector<QRectF> RenderParagraph::componentRects() const
{
    std::vector<QRectF> rects;
    for (const Object &o : objects_)
        rects.emplace_back(o.offset, o.box->size());
    return rects;
}

} // namespace runemark
