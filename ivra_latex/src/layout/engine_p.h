#pragma once

// The layout engine of one prepared formula.  Its operations are spread
// over part files: engine.cpp (entry, lines, tags and the math list with its
// node dispatch and spacing), glyph_lookup.cpp (symbols through the font
// chain), text_layout.cpp (text runs), structures.cpp (delimiters, and the
// constructions laid out so far only as their parts side by side),
// constructions.cpp (fractions, radicals, scripts, operators),
// decorations.cpp (accents, braces, arrows, lines, rules and small boxes),
// arrays.cpp (arrays and alignments), fills.cpp (fills) and breaking.cpp
// (paragraphs and line breaking).
//
// Every layout operation takes a node and a context and returns a box.  The
// walk recurses with the tree, so it counts its depth: past kMaxDepth a
// node draws nothing and the layout reports it.  Items come out of one
// budget per layout.

#include "ivra_latex/src/ast/diagrams.h"
#include "ivra_latex/src/font/math_font.h"
#include "ivra_latex/src/layout/engine.h"
#include "ivra_latex/src/layout/stretchy.h"

#include <QHash>
#include <QSet>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace ivra::latex {

// A value that few elements of a long list hold, kept behind one pointer
// so that the list stays compact: empty until assigned, copied whole, and
// read as an optional of it is.
template <typename T>
class OutOfLine {
public:
    OutOfLine() = default;
    OutOfLine(const OutOfLine &other) : m_value(other.m_value ? std::make_unique<T>(*other.m_value) : nullptr) {}
    OutOfLine(OutOfLine &&) noexcept = default;
    OutOfLine &operator=(const OutOfLine &other)
    {
        if (this != &other)
            m_value = other.m_value ? std::make_unique<T>(*other.m_value) : nullptr;
        return *this;
    }
    OutOfLine &operator=(OutOfLine &&) noexcept = default;
    template <typename U>
        requires(!std::is_same_v<std::remove_cvref_t<U>, OutOfLine> && std::is_constructible_v<T, U &&>)
    OutOfLine &operator=(U &&value)
    {
        m_value = std::make_unique<T>(std::forward<U>(value));
        return *this;
    }

    bool has_value() const { return m_value != nullptr; }
    // Held and, for a value that tests itself (a function), true.
    explicit operator bool() const
    {
        if constexpr (std::is_constructible_v<bool, const T &>)
            return m_value && static_cast<bool>(*m_value);
        else
            return m_value != nullptr;
    }
    const T &operator*() const { return *m_value; }
    const T *operator->() const { return m_value.get(); }
    template <typename U>
    T value_or(U &&fallback) const
    {
        return m_value ? *m_value : T(std::forward<U>(fallback));
    }
    template <typename... Args>
    decltype(auto) operator()(Args &&...args) const
    {
        return (*m_value)(std::forward<Args>(args)...);
    }

private:
    std::unique_ptr<T> m_value;
};

// One element of a row before assembly: an atom, a glue (space) or a break
// mark.
struct Piece {
    enum class Kind : quint8 { atom, glue, mark };
    // Each member is set by its own initialiser: the lists made in place
    // (emplace_back()) are not cleared byte by byte first.
    Piece() {}
    // What the spacing before an atom needs of its context, first, as a
    // row's atoms are read for their spacing before anything else: its
    // type and scale, and whether it is in a script style.
    double scale = 1;
    AtomType type = AtomType::ord;
    Kind kind = Kind::atom;
    bool scriptStyle = false;
    bool addItalic = false;
    // A word of a paragraph: the place of its item in the paragraph's list
    // of words, which holds it instead of the box (of a break mark, the
    // place of its hyphen there, instead of the break box); -1 for any
    // other piece.
    int word = -1;
    int delimStep = 0;
    Box box;
    // Glue (a breakable space) and break marks; the box drawn at the end
    // of a line broken here, shared by the chunk made from it.
    std::optional<qint64> penalty;
    std::shared_ptr<const Box> breakBox;
    std::optional<int> runId;
    // Atoms.
    OutOfLine<QString> symbolText;
    OutOfLine<std::function<Box(double)>> alternative;

    static Piece atom(Box box, AtomType type, const LayoutContext &ctx)
    {
        Piece p;
        p.box = std::move(box);
        p.type = type;
        p.scriptStyle = ctx.isScriptStyle();
        p.scale = ctx.scale();
        return p;
    }
    static Piece glue(Box box, std::optional<qint64> penalty = std::nullopt)
    {
        Piece p;
        p.kind = Kind::glue;
        p.box = std::move(box);
        p.penalty = penalty;
        return p;
    }
    static Piece mark(qint64 penalty, std::optional<Box> breakBox = std::nullopt)
    {
        Piece p;
        p.kind = Kind::mark;
        p.penalty = penalty;
        if (breakBox)
            p.breakBox = std::make_shared<const Box>(std::move(*breakBox));
        return p;
    }
};

// One element of an assembled list.
struct Chunk {
    // As Piece's.
    Chunk() {}
    Box box;
    std::optional<qint64> penalty;
    std::shared_ptr<const Box> breakBox;
    std::optional<AtomType> type;
    std::optional<int> runId;
    OutOfLine<std::function<Box(double)>> alternative;
    OutOfLine<QString> symbolText;
    int delimStep = 0;
    // As the piece's, and the same for the break box (a hyphen's item).
    int word = -1;
    int breakWord = -1;
    bool discardable = false;
    bool noBreak = false;
    bool stretchable = false;
};

// The items of a paragraph's words, by place, in blocks of a fixed size:
// no block moves or grows as more are added, and none is large.
class WordItems {
public:
    // The list the next item goes to (its place is size()).
    std::vector<DisplayItem> &next()
    {
        if (m_blocks.empty() || m_blocks.back().size() == kBlock) {
            m_blocks.emplace_back();
            m_blocks.back().reserve(kBlock);
        }
        return m_blocks.back();
    }
    int size() const { return m_blocks.empty() ? 0 : int((m_blocks.size() - 1) * kBlock + m_blocks.back().size()); }
    DisplayItem &operator[](int i) { return m_blocks[size_t(i) / kBlock][size_t(i) % kBlock]; }

    // A hyphen where a word may break: the item at place `first` (its text
    // node's first hyphen, which stays in the list) with the hyphen's own
    // span.  Few lines end at a hyphen, so its item is made only by hyphen().
    // Hyphens have places below -1.
    int addHyphen(int first, std::optional<SourceSpan> span)
    {
        m_hyphens.push_back(Hyphen{first, span});
        return -1 - int(m_hyphens.size());
    }
    // The item of a hyphen's place.
    DisplayItem hyphen(int place)
    {
        const Hyphen &h = m_hyphens[size_t(-2 - place)];
        DisplayItem item = (*this)[h.first];
        item.info.span = h.span;
        return item;
    }

private:
    struct Hyphen {
        int first = 0;
        std::optional<SourceSpan> span;
    };
    static constexpr size_t kBlock = 128;
    std::vector<std::vector<DisplayItem>> m_blocks;
    std::vector<Hyphen> m_hyphens;
};

class Engine {
public:
    // Nested rows and nodes laid out inside each other.  Far beyond what the
    // parser's nesting limit lets through, well within the call stack.
    static constexpr int kMaxDepth = 1000;
    // Items one layout may make.
    static constexpr qint64 kMaxItems = 200000;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's red zones make every frame larger: a nested
    // enclosure takes about 16 KB of stack a level there, five times and more
    // what it takes in a plain build, so a budget and a thread four times
    // larger held fewer than 175 levels.  Eight times holds some 300 and
    // keeps 3 MB of the thread beyond the budget.
    static constexpr std::uintptr_t kStackScale = 8;
#else
    static constexpr std::uintptr_t kStackScale = 1;
#endif
    // Stack the nested layouts of one formula may use: well within a
    // thread of 1 MB (kStackScale MB in a sanitized build).
    static constexpr std::uintptr_t kMaxStack = 640 * 1024 * kStackScale;
    // Candidate breaks one line of a paragraph may pass over.
    static constexpr int kMaxLineBreaks = 2048;

    Engine(const ParseResult &result, const LayoutOptions &options, std::shared_ptr<TextShaper> shaper);

    const ParseResult &result() const { return *m_result; }
    const LayoutOptions &options() const { return m_options; }

    std::shared_ptr<const MathLayout> unbroken();

    // Shared with the display of other parts.
    const MathFont &font;
    Stretcher stretcher;
    int equationCounter = 0;
    QList<EquationNumber> numbers;
    bool hyphenate = false;
    int listDepth = 0;
    bool breaking = false;
    int rowDepth = 0;
    int rtlRunCounter = 0;
    // The items of the words of the paragraph being cut into pieces
    // (Piece::word), or none: the words' boxes then hold them.
    WordItems *paragraphWords = nullptr;
    QSet<const ArrayNode *> numberedArrays;
    int islandCounter = 0;
    std::optional<int> subequationNumber;
    int subequationLetter = 0;

    // The item info of a node: its span, and its id computed when read.
    ItemInfo info(const NodePtr &node) const;
    // The same, written into an info without span and id.
    void _setInfo(ItemInfo &info, const NodePtr &node) const;

    // Math lists.
    Box nodeBox(const NodePtr &node, const LayoutContext &ctx);
    Box row(const NodeList &nodes, const LayoutContext &ctx);
    // A glyph of a row of plain glyphs whose item is made where it is
    // placed (_placeGlyph).
    struct PendingGlyph {
        const NodePtr *node = nullptr;
        int glyph = 0;
        bool mirrorable = false;
        double x = 0;
        double size = 1;
        std::optional<LatexColor> color;
    };
    // The box `row` makes of a row of plain glyphs (_plainGlyph), made
    // without pieces and without a box per glyph; none when a node of the
    // row is anything else.  With `into`, the glyphs go to the end of that
    // list instead and the box has no items.
    std::optional<Box> _glyphRow(const NodeList &nodes, const LayoutContext &ctx,
                                 std::vector<PendingGlyph> *into = nullptr);
    // nodeBox of a row node of plain glyphs, its glyphs appended to `into`;
    // none for any other node.
    std::optional<Box> _glyphRowInto(const NodePtr &node, const LayoutContext &ctx, std::vector<PendingGlyph> &into);
    // Appends the item of a glyph, moved by (dx, dy) as Box::shift moves it.
    void _placeGlyph(QList<DisplayItem> &items, const PendingGlyph &glyph, double dx, double dy) const;
    // Both take the pieces' boxes.
    Box _assemble(std::vector<Piece> &pieces, const LayoutContext &ctx);
    std::vector<Chunk> _chunks(std::vector<Piece> &pieces, LineBreaking breaking);
    static void _binToOrd(std::vector<Piece *> &atoms);
    // The math space before an atom after `prev` (none for the first), and
    // an atom's box with its italic correction when it takes one.
    static std::optional<double> _spaceBefore(const Piece *prev, const Piece &p);
    static Box _atomBox(Piece &p);
    void _rowPieces(const NodeList &nodes, const LayoutContext &ctx, std::vector<Piece> &out);
    void _pieces(const NodePtr &node, const LayoutContext &ctx, std::vector<Piece> &out);
    Piece _atomFor(const NodePtr &node, const LayoutContext &ctx);
    static AtomType _typeOf(const MathNode *node);
    Box _space(const SpaceNode &node, const LayoutContext &ctx);
    static double _thick(double x) { return x >= 0 || x != x ? x : 0; }
    Box _centerOnAxis(const Box &box, const LayoutContext &ctx) const;
    Box _incomplete(const LayoutContext &ctx) const;
    Box _unsupported(const NodePtr &node, const SymbolNode &symbol, const LayoutContext &ctx);
    Box _error(const NodePtr &node, const ErrorNode &error, const LayoutContext &ctx);

    // Glyph lookup.
    // A glyph of the main font with the size and mirroring it is drawn with.
    struct MainGlyph {
        int glyph = 0;
        double size = 1;
        bool mirrorable = false;
        // The glyph's metrics (_plainGlyph fills them in).
        const GlyphMetrics *metrics = nullptr;
    };
    // The main font's glyph of a character of a symbol, its script variant
    // in script styles; none when the main font has no glyph for it.
    std::optional<MainGlyph> _mainGlyph(const SymbolNode &symbol, char32_t codePoint, const LayoutContext &ctx) const;
    // The glyph of a symbol of one character that the main font draws on
    // its own (no drawn glyph, fallback font or text, nothing invisible or
    // wide); none for any other node.
    std::optional<MainGlyph> _plainGlyph(const MathNode &node, const LayoutContext &ctx) const;
    Box _symbol(const NodePtr &node, const LayoutContext &ctx);
    std::optional<Box> _glyphOf(const NodePtr &node, char32_t codePoint, const LayoutContext &ctx);
    Box _composite(const NodePtr &node, const std::vector<char32_t> &codePoints, const LayoutContext &ctx);
    Box _dots(const NodePtr &node, char32_t codePoint, const LayoutContext &ctx);
    static bool _invisible(const QString &text);
    static bool _hasDirection(char32_t codePoint, AtomType atom);
    static AtomType _symbolAtom(const SymbolNode &node);
    static LayoutContext _withFont(const LayoutContext &ctx, const QString &command);
    double _classScale(const QString &classes) const;
    static void _decorateFrom(std::vector<Piece> &pieces, size_t from, const std::optional<QString> &addClass,
                              const std::optional<QString> &link);
    // Drawn glyphs (synthetic.cpp, drawn_symbols.cpp), the drawn dingbats
    // and substitutes for characters no font has (substitutes.cpp).
    std::optional<Box> _synthetic(char32_t codePoint, const NodePtr &node, const LayoutContext &ctx);
    std::optional<Box> _dingbat(char32_t codePoint, const NodePtr &node, const LayoutContext &ctx);
    std::optional<Box> _substitute(char32_t codePoint, const NodePtr &node, const LayoutContext &ctx);
    // A base with combining marks, and an enclosing mark drawn around a box
    // (marked_symbols.cpp).
    Box _marked(const NodePtr &node, const std::vector<char32_t> &codePoints, const LayoutContext &ctx);
    Box _enclosed(const Box &box, char32_t mark, const NodePtr &node, const LayoutContext &ctx);

    // Text runs.
    Box _shapeText(const QString &text, const TextFont &font, const LayoutContext &ctx, const ItemInfo &info);
    Box _shapedRun(const QString &text, const TextFont &font, const LayoutContext &ctx, ItemInfo info,
                   const ShapedText &shaped);
    Box _textGroup(const NodePtr &row, const LayoutContext &ctx);
    Box _textNode(const NodePtr &node, const LayoutContext &ctx);

    // Delimiters.
    Box _delimiter(const QString &delim, const LayoutContext &ctx, const ItemInfo &info, double target);
    Box _delimSize(const NodePtr &node, const DelimSizeNode &d, const LayoutContext &ctx);
    Box _leftRight(const LeftRightNode &node, const NodePtr &owner, const LayoutContext &ctx);
    std::vector<Piece> _leftRightPieces(const LeftRightNode &node, const NodePtr &owner, const LayoutContext &ctx);
    std::optional<Box> _stretchedGlyph(const MathFont &font, int glyph, const LayoutContext &ctx,
                                       const ItemInfo &info, double target);
    static Box _stretchPaths(const Box &box, double target);

    // Constructions whose own layout is not built yet: their parts side by
    // side, reported once per kind.
    Box _pending(const NodePtr &node, const LayoutContext &ctx);

    // The context of an upper script or label: script style from display or
    // text, scriptscript otherwise, crampedness kept.
    static LayoutContext _upper(const LayoutContext &ctx);
    // The box of a script or accent base: a symbol's own glyph box, with
    // its italic correction and top-accent point and no italic kern.
    Box _baseBox(const NodePtr &node, const LayoutContext &ctx);

    // Fractions and radicals.
    Box _frac(const NodePtr &node, const FracNode &f, const LayoutContext &ctx,
              std::optional<Box> numerator = std::nullopt, std::optional<Box> denominator = std::nullopt);
    // The contexts of a fraction (its style forced when it has one) and of
    // its parts.
    struct FracContexts {
        LayoutContext fraction, numerator, denominator;
    };
    static FracContexts _fracContexts(const FracNode &f, const LayoutContext &ctx);
    // The fraction with its parts broken into centred lines to fit `width`:
    // the alternative a line breaker takes for a fraction that is too wide.
    Box _fracFit(const NodePtr &node, const FracNode &f, const LayoutContext &ctx, double width);
    // The node on one line when it fits or cannot be broken, else broken
    // into lines no wider than `width`, centred, the last on the baseline.
    Box _brokenCentred(const NodePtr &node, const LayoutContext &ctx, double width);
    // The stack, rule and delimiters of laid-out parts; kept out of _frac so
    // that nested fractions take little stack per level.
    [[gnu::noinline]] Box _fracStack(const NodePtr &node, const FracNode &f, const LayoutContext &ctx,
                                     const Box &num, const Box &den);
    Box _sqrt(const NodePtr &node, const SqrtNode &r, const LayoutContext &ctx);

    // Scripts; a big operator with limits and a labelled brace are handed on.
    Piece _scripts(const NodePtr &node, const ScriptsNode &s, const LayoutContext &ctx,
                   std::optional<Box> baseBox = std::nullopt);
    double _mathKern(const SymbolNode &symbol, MathKernCorner corner, const LayoutContext &ctx, double height);
    static bool _isPrime(const MathNode *node);
    // The superscript with each run of two to four apostrophes made one
    // double, triple or quadruple prime (where the font has it).
    NodePtr _joinedPrimes(const NodePtr &sup);

    // Big and named operators.
    Box _op(const NodePtr &node, const OpNode &op, const LayoutContext &ctx);
    static bool _limitsApply(const OpNode &op, const LayoutContext &ctx);
    Box _limits(const ScriptsNode &s, const NodePtr &opNode, const OpNode &op, const LayoutContext &ctx);
    Box _stackLimits(const Box &base, const std::optional<Box> &upper, const std::optional<Box> &lower,
                     const LayoutContext &ctx, double italic = 0);
    static bool _isArabic(const QString &text);

    // Accents.
    Box _accent(const NodePtr &node, const AccentNode &a, const LayoutContext &ctx);
    Box _overStretch(const AccentNode &a, const Box &base, const LayoutContext &ctx, const ItemInfo &info);
    Box _underAccent(const AccentNode &a, const Box &base, const LayoutContext &ctx, const ItemInfo &info);
    Box _segment(const LayoutContext &ctx, const ItemInfo &info, double width);
    Box _triangle(const LayoutContext &ctx, const ItemInfo &info, double width);

    // Braces, extensible arrows, over/under stacks and lines.
    Box _brace(const NodePtr &node, const BraceNode &b, const LayoutContext &ctx);
    Box _braceShape(const NodePtr &node, const BraceNode &b, const LayoutContext &ctx, double width);
    Box _braceWithLabel(const ScriptsNode &s, const NodePtr &braceNode, const BraceNode &brace,
                        const LayoutContext &ctx);
    Box _extArrow(const NodePtr &node, const ExtArrowNode &a, const LayoutContext &ctx);
    Box _arrowShape(const QString &text, const LayoutContext &ctx, const ItemInfo &info, double width);
    Box _stackArrow(const Box &arrow, const std::optional<Box> &above, const std::optional<Box> &below,
                    const LayoutContext &ctx);
    Box _overUnder(const OverUnderNode &o, const LayoutContext &ctx);
    Box _line(const NodePtr &node, const LineNode &l, const LayoutContext &ctx);

    // Enclosures, and the shapes they draw: a line with a filled arrow head
    // at its end (two items), an ellipse of four cubic arcs and a rectangle
    // with rounded corners whose left edge is at x = 0.
    Box _enclose(const NodePtr &node, const EncloseNode &n, const LayoutContext &ctx);
    QList<DisplayItem> _arrowLine(const LayoutContext &ctx, std::optional<LatexColor> color, const ItemInfo &info,
                                  double x1, double y1, double x2, double y2, double thickness);
    static std::vector<PathCommand> _ellipse(double cx, double cy, double rx, double ry);
    static std::vector<PathCommand> _roundedRect(double top, double width, double height, double radius);

    // Arrays and alignments.
    Box _array(const NodePtr &owner, const ArrayNode &node, const LayoutContext &ctx);
    Box _arrayBox(const NodePtr &owner, const ArrayNode &node, const LayoutContext &ctx, bool hang = false);
    static MathStyle _arrayStyle(const ArrayNode &node);
    static QString _defaultAlign(const ArrayNode &node, int column, const QStringList &given);
    Box _autoNumber(const LayoutContext &ctx, const ArrayNode &node, const NodePtr &owner);

    // amscd diagrams, and one of their arrows with its labels: `length` is
    // a horizontal arrow's length or the room a vertical one is given (it
    // takes 90 % of it).  Labels already laid out may be handed in.
    Box _cd(const ArrayNode &node, const LayoutContext &ctx);
    Box _cdArrow(const NodePtr &node, const CdArrowNode &arrow, const LayoutContext &ctx, double length,
                 const std::optional<Box> &above = std::nullopt, const std::optional<Box> &below = std::nullopt);

    // Proof trees (proof_trees.cpp) and commutative diagrams (diagrams.cpp),
    // drawn with the geometry of diagram_geometry.h.
    Box _proofTree(const NodePtr &node, const ProofTreeNode &n, const LayoutContext &ctx);
    Box _diagram(const NodePtr &node, const DiagramNode &n, const LayoutContext &ctx);

    // Paragraphs: the words of a text group as pieces, the alignment of a
    // text with its source, the line breaker and the paragraph box.
    void _textWords(const TextGroupNode &node, const LayoutContext &ctx, std::vector<Piece> &pieces);
    // _shapedRun with the run's item appended to `items` instead of held by
    // the box; its info is `info` with the span `span`, copied straight into
    // the item.
    Box _shapedRunInto(std::vector<DisplayItem> &items, const QString &text, const TextFont &font,
                       const LayoutContext &ctx, const ItemInfo &info, std::optional<SourceSpan> span,
                       const ShapedText &shaped);
    // For each position of text (and its end), the source offset it starts
    // at; none when the two cannot be aligned.
    static std::optional<std::vector<int>> _alignText(QStringView text, QStringView source);
    // The lines take the chunks' boxes.
    std::vector<Box> _breakLines(std::vector<Chunk> chunks, const LayoutContext &ctx, double width,
                                 bool justify = false);
    static std::vector<Box> _visualOrder(const std::vector<Chunk> &chunks, int from, int to);
    // position: "b" bottom, "m" middle, else top; align: "c", "r", "j"
    // (justified and hyphenated), else flush left.
    Box _paragraph(const NodePtr &content, const LayoutContext &ctx, const QString &position, const QString &align,
                   double width);

    // Fills: counted, replaced by concrete nodes of a width in em, and the
    // 2 em box of a fill outside an array.
    static int _countFills(const NodePtr &node);
    static NodePtr _withFills(const NodePtr &node, double x);
    Box _fillBox(const NodePtr &node, const LayoutContext &ctx);

    // Rules, phantoms, laps, reflections, images and references.
    Box _rule(const NodePtr &node, const RuleNode &r, const LayoutContext &ctx);
    Box _phantom(const PhantomNode &p, const LayoutContext &ctx);
    Box _lap(const LapNode &l, const LayoutContext &ctx);
    static Box _reflect(const Box &box);
    static PathCommand _mirrorCommand(const PathCommand &command, double width);
    Box _graphics(const NodePtr &node, const GraphicsNode &g, const LayoutContext &ctx);
    Box _ref(const NodePtr &node, const RefNode &r, const LayoutContext &ctx);

    // The top level.
    MathLayout _layoutUnbroken();
    Box _rowWithNumbers(const NodeList &nodes, const LayoutContext &ctx);
    static QSet<const ArrayNode *> _topLevelArrays(const NodeList &nodes);
    // The lines one below the other; each line's baseline offset goes to
    // `offsets` when given.
    Box _stackLines(const std::vector<Box> &boxes, const std::vector<std::optional<Dimension>> &gaps,
                    const LayoutContext &ctx, std::vector<double> *offsets = nullptr) const;
    double _vspaceIn(const NodeList &nodes) const;
    Box _tagBox(const std::shared_ptr<const TagNode> &tag, const LayoutContext &ctx);
    Box _formed(const RowPtr &body, const LayoutContext &ctx, const NodePtr &owner);

    const LayoutContext &_ctx() const { return m_ctx; }
    ItemBudget &budget() { return m_budget; }
    void report(const QString &code, const QString &message, SourceSpan span);

private:
    // Raises the nesting depth for one nested layout; false past kMaxDepth
    // or once the nested layouts use more than kMaxStack bytes of stack
    // (constructions take more stack per level than plain rows).
    class DepthGuard {
    public:
        explicit DepthGuard(Engine &e) : m_engine(e)
        {
            const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
            if (e.m_depth++ == 0)
                e.m_stackBase = here;
            const std::uintptr_t used = e.m_stackBase > here ? e.m_stackBase - here : here - e.m_stackBase;
            m_ok = e.m_depth <= kMaxDepth && used <= kMaxStack;
        }
        ~DepthGuard() { --m_engine.m_depth; }
        bool ok() const { return m_ok; }

    private:
        Engine &m_engine;
        bool m_ok = false;
    };
    bool tooDeep(const MathNode &node);

    std::shared_ptr<const ParseResult> m_result;
    // The node ids of the items, made in blocks that hold the result once:
    // an item's id shares its block's ownership, so making one allocates
    // nothing most of the time.  Blocks grow from 16 to 1024 ids.
    struct IdBlock {
        std::shared_ptr<const ParseResult> result;
        std::vector<DeferredId> ids;
    };
    mutable std::shared_ptr<IdBlock> m_ids;
    LayoutOptions m_options;
    std::shared_ptr<TextShaper> m_shaper;
    LayoutContext m_ctx;
    ItemBudget m_budget{kMaxItems};
    int m_depth = 0;
    std::uintptr_t m_stackBase = 0;
    bool m_reportedDepth = false;
    QSet<QString> m_reportedKinds;
    QList<Diagnostic> m_diagnostics;
    std::shared_ptr<const MathLayout> m_unbroken;
    std::vector<NodeList> m_lines;
    // The atoms and boxes of the row `_assemble` is joining, kept between
    // rows.
    std::vector<Piece *> m_atomScratch;
    std::vector<Box> m_boxScratch;
    // The glyphs and atom types of the row `_glyphRow` is joining.
    struct RowGlyph {
        const NodePtr *node = nullptr;
        AtomType type = AtomType::ord;
        MainGlyph glyph;
    };
    std::vector<RowGlyph> m_glyphScratch;
    // The glyphs of plain symbols outside math alphabets, as looked up
    // (_plainGlyph), by character, style and atom class: a small table
    // where a newer glyph takes the place of an older one.
    struct CachedGlyph {
        quint32 key = 0;
        int glyph = 0;
        bool mirrorable = false;
        const GlyphMetrics *metrics = nullptr;
    };
    mutable std::array<CachedGlyph, 256> m_glyphCache{};
    double m_naturalWidth = 0;
};

// The code point a delimiter text draws: "∣" draws "|", "∥" draws "‖".
char32_t delimiterCodePoint(const QString &delim);
// The writing-system code of a code point (0 for none).
int scriptOf(char32_t codePoint);
bool isCombiningMark(char32_t codePoint);
// The atom class of a wide (CJK) form, or none.
std::optional<AtomType> wideAtom(char32_t codePoint);
// The narrow equivalent of a full-width form, or none.
std::optional<char32_t> wideForm(char32_t codePoint);
// The code points of a text; a lone surrogate stands for itself.
std::vector<char32_t> codePointsOf(const QString &text);

} // namespace ivra::latex
