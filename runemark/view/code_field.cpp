/*
 * Draws a code block as a box with a header, holding a language chip and a copy button, over
 * syntax-highlighted code that scrolls sideways. A CodeField widget makes a RenderCodeField from a
 * copy of itself; the box asks that copy for coloured spans at its first layout, turns them into
 * one text layout per line, and places the rectangles that painting, pointer handling, tooltips
 * and semantics then read. The copied mark and the span cache sit in a CodeFieldState that passes
 * from an old box to its successor through takeState. installCodeField puts all this behind the
 * code block builder.
 */
#include "runemark/view/code_field.h"

#include "runemark/view/builders.h"

#include "ivra_highlight/languages/catalog.h"
#include "ivra_highlight/src/highlighter.h"
#include "ivra_highlight/src/registry.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace runemark {

namespace hl = ivra::highlight;

namespace {

// Shared by every code field of the process, made at first use: the
// registry (the built-ins, python once more as "python3" and bash as
// "shellscript"), the highlighter over it and the style tables of the two
// themes.  UI thread only.
struct CodeFieldShared {
    std::shared_ptr<hl::LanguageRegistry> languages = std::make_shared<hl::LanguageRegistry>();
    std::unique_ptr<hl::Highlighter> highlighter;
    hl::CodeStyles lightStyles{hl::IvraTheme::lightTheme()};
    hl::CodeStyles darkStyles{hl::IvraTheme::darkTheme()};

    CodeFieldShared()
    {
        if (auto python = hl::languages::builtin(QStringLiteral("python")))
            languages->add(python, {QStringLiteral("python3")});
        if (auto bash = hl::languages::builtin(QStringLiteral("bash")))
            languages->add(bash, {QStringLiteral("shellscript")});
        highlighter = std::make_unique<hl::Highlighter>(languages);
    }
};

CodeFieldShared &shared()
{
    static CodeFieldShared s;
    return s;
}

constexpr char32_t kTerminalIcon = 0xEB8E;  // "terminal"
constexpr char32_t kCodeIcon = 0xE86F;      // "code", where the font has no terminal glyph
constexpr char32_t kCopyIcon = 0xE14D;      // "content_copy"
constexpr char32_t kCheckIcon = 0xE5CA;     // "check"
constexpr double kButtonSize = 32;
constexpr double kCopiedSeconds = 2;

QString glyph(char32_t cp)
{
    return QString::fromUcs4(&cp, 1);
}

} // namespace

QString CodeField::label() const
{
    return language.trimmed().isEmpty() ? QStringLiteral("Code") : language;
}

QString CodeField::describe() const
{
    return QStringLiteral("(code-field %1 %2 %3)")
        .arg(quotedText(language), highlight ? QStringLiteral("highlight") : QStringLiteral("plain"), quotedText(code));
}

QList<hl::CodeSpan> CodeField::highlightedCode(CodeFieldState &state, bool dark) const
{
    // An empty key means plain text, and covers highlighting switched off as well as no language.
    // Trimming and lower case make Python and python share one lookup and one cache entry.
    const QString key = highlight ? language.trimmed().toLower() : QString();
    if (state.cachedSpans && state.cachedCode == code && state.cachedLanguage == key && state.cachedDark == dark)
        return *state.cachedSpans;
    // Plain code in one unstyled span is the starting point, and it is replaced only after
    // highlighting and span building have both succeeded. An unknown language or a thrown error
    // therefore leaves the whole code plain, and that result is cached too, so it is not tried
    // again for the same input.
    QList<hl::CodeSpan> spans{hl::CodeSpan{code, std::nullopt}};
    CodeFieldShared &s = shared();
    if (hl::GrammarPtr grammar = key.isEmpty() ? nullptr : s.languages->lookup(key)) {
        try {
            const hl::HighlightResult result = s.highlighter->highlight(code, *grammar);
            spans = hl::documentSpans(result, dark ? s.darkStyles : s.lightStyles);
        } catch (...) {
            // A faulty grammar leaves the code plain; nothing is shown.
        }
    }
    state.cachedCode = code;
    state.cachedLanguage = key;
    state.cachedDark = dark;
    state.cachedSpans = spans;
    return spans;
}

RenderBoxPtr CodeField::createBox(const BuildContext &context) const
{
    // The fonts come first because the box's constructor resolves font families. The box may
    // outlive this widget, so it gets a shared copy of its own.
    ensureRendererFonts();
    auto self = std::static_pointer_cast<const CodeField>(std::make_shared<CodeField>(*this));
    return std::make_unique<RenderCodeField>(self, blocksRenderDirectly ? context : context.withoutTextScaling());
}

// ------------------------------------------------------------------ box

RenderCodeField::RenderCodeField(std::shared_ptr<const CodeField> field, const BuildContext &context)
    : field_(std::move(field)), state_(std::make_shared<CodeFieldState>())
{
    // Colours, fonts and paddings are fixed here from the context, so a change of theme needs a
    // new box.
    const ColorScheme &scheme = context.colors();
    const CodeBlockStyle &s = field_->style;
    dark_ = scheme.dark;
    showLanguage_ = s.showLanguage.value_or(true);
    showCopy_ = s.showCopyButton.value_or(true);
    radius_ = s.radius.value_or(12);
    background_ = s.backgroundColor.value_or(scheme.surfaceContainer.value_or(scheme.surface));
    border_ = s.borderColor;
    borderWidth_ = s.borderWidth.value_or(1);
    headerPadding_ = s.headerPadding.value_or(EdgeInsets::only(10, 8, 8, 2));
    codePadding_ = s.codePadding.value_or(EdgeInsets::only(16, 10, 16, 16));
    chipColor_ = scheme.surfaceContainerHighest.value_or(scheme.surface);
    iconColor_ = scheme.onSurfaceVariant.value_or(scheme.onSurface);
    onSurface_ = scheme.onSurface;

    const TextStyle ambient = context.defaultTextStyle.merge(context.theme->textTheme.bodyMedium);
    const TextStyle header = ambient.merge(s.headerTextStyle);
    headerFont_ = fontFor(header, context.textScale);
    if (header.fontFamily)
        headerFont_.setFamilies({resolveFontFamily(*header.fontFamily)});
    headerColor_ = header.color.value_or(scheme.onSurface);
    TextStyle mono = ambient;
    mono.fontFamily = QStringLiteral("packages/runemark/JetBrainsMono");
    codeFont_ = fontFor(mono, context.textScale);
    codeFont_.setFamilies({resolveFontFamily(*mono.fontFamily)});
    textColor_ = ambient.color.value_or(scheme.onSurface);
    iconFont_ = QFont(iconFontFamily());

    // The callback holds a plain pointer to this box, so changed and shownBy are set and cleared
    // together: shownBy tells whose callback it is.
    state_->changed = [this] { requestRepaint(); };
    state_->shownBy = this;
}

// If a newer box has taken the state over, shownBy no longer matches and that box's callback is
// left in place.
RenderCodeField::~RenderCodeField()
{
    // A pending timer may still hold the state: it must not reach this box.
    if (state_->shownBy == this) {
        state_->changed = nullptr;
        state_->shownBy = nullptr;
    }
}

// Continues from the previous box when the language is the same. The code may differ, so a block
// that is still growing keeps its scroll position and copied mark. The cache comes along with the
// state, which saves highlighting unchanged code again if this runs before the first layout.
void RenderCodeField::takeState(RenderBox &previous)
{
    auto *old = dynamic_cast<RenderCodeField *>(&previous);
    if (!old || old == this || old->field_->language != field_->language)
        return;
    state_ = old->state_;
    state_->changed = [this] { requestRepaint(); };
    state_->shownBy = this;
    // Clamped by the next layout.  A press under way is not taken: its
    // release goes to the box that was pressed.
    scrollX_ = old->scrollX_;
}

void RenderCodeField::ensureLines() const
{
    // Layout or paint, whichever comes first, builds the lines, and no method here clears the
    // flag, so they are built once per box. Waiting until then lets takeState bring a filled
    // cache.
    if (linesBuilt_)
        return;
    linesBuilt_ = true;
    spans_ = field_->highlightedCode(*state_, dark_);
    buildLines();
}

void RenderCodeField::buildLines() const
{
    // One layout per line of the code, never wrapped; the spans' formats
    // become the line's format ranges.
    QString text;
    QList<QTextLayout::FormatRange> formats;
    // Closes the current line: lays it out at y = codeHeight_, then grows the total width and
    // height. Positions therefore count from the top of the code, and paint needs just one origin
    // for all lines.
    auto flush = [&] {
        auto layout = std::make_unique<QTextLayout>(text, codeFont_);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setTextDirection(Qt::LeftToRight);
        layout->setTextOption(option);
        layout->setFormats(formats);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        if (line.isValid())
            line.setPosition({0, codeHeight_});
        // The line was given no width, so endLayout finishes it over the whole text; height and
        // natural width have to be read after this call.
        layout->endLayout();
        const QFontMetricsF fm(codeFont_);
        const double h = line.isValid() ? line.height() : fm.height();
        codeWidth_ = std::max(codeWidth_, line.isValid() ? line.naturalTextWidth() : 0.0);
        codeHeight_ += h;
        lines_.push_back(std::move(layout));
        text.clear();
        formats.clear();
    };
    // A span may cross line breaks and a line may hold several spans. A piece's format range
    // starts at the text length reached so far, so it must be added before the piece is appended.
    // A styled span of ab, break, c gives a range of length 2 at 0 on the first line and one of
    // length 1 at 0 on the next.
    for (const hl::CodeSpan &span : spans_) {
        qsizetype from = 0;
        for (;;) {
            const qsizetype nl = span.text.indexOf(u'\n', from);
            const QStringView piece = QStringView(span.text).mid(from, nl < 0 ? -1 : nl - from);
            if (!piece.isEmpty()) {
                if (span.style)
                    formats.append({int(text.size()), int(piece.size()), *span.style});
                text += piece;
            }
            if (nl < 0)
                break;
            flush();
            from = nl + 1;
        }
    }
    // The last line has no break after it. Empty code gets its one empty line here.
    flush();
}

void RenderCodeField::performLayout(const BoxConstraints &c)
{
    ensureLines();
    const QFontMetricsF hm(headerFont_);
    const double chipHeight = 5 + std::max(13.0, hm.height()) + 5;
    const bool hasHeader = showLanguage_ || showCopy_;
    const double contentWidth = codePadding_.horizontal() + codeWidth_;
    const double labelWidth = hm.horizontalAdvance(field_->label());
    // A bounded width is filled. Without a bound the box is as wide as the code or the header
    // needs; 9 + 13 + 5 + label + 9 are the chip's margins, icon, gap and label, and 8 is the
    // space before the button.
    double width = c.hasBoundedWidth() ? c.maxWidth
                                       : std::max(contentWidth, headerPadding_.horizontal() + 9 + 13 + 5 + labelWidth + 9 +
                                                                    (showCopy_ ? 8 + kButtonSize : 0));
    width = std::max(width, c.minWidth);
    headerHeight_ = 0;
    // Empty rectangles stand for hidden parts: they contain no point, so pointer handling needs no
    // separate check for the copy button.
    chipRect_ = copyRect_ = QRectF();
    if (hasHeader) {
        const double rowHeight = std::max(showLanguage_ ? chipHeight : 0.0, showCopy_ ? kButtonSize : 0.0);
        headerHeight_ = headerPadding_.vertical() + rowHeight;
        const double innerLeft = headerPadding_.left, innerRight = width - headerPadding_.right;
        if (showCopy_)
            copyRect_ = QRectF(innerRight - kButtonSize, headerPadding_.top + (rowHeight - kButtonSize) / 2, kButtonSize,
                               kButtonSize);
        if (showLanguage_) {
            // The chip gives way to the button: with 100 inside the padding, 40 go to gap and
            // button, and a label of 40, which asks for 76, gets a chip of 60. Paint then shortens
            // the text with dots.
            const double slot = std::max(0.0, innerRight - innerLeft - (showCopy_ ? 8 + kButtonSize : 0));
            const double chipWidth = std::min(slot, 9 + 13 + 5 + labelWidth + 9);
            chipRect_ = QRectF(innerLeft, headerPadding_.top + (rowHeight - chipHeight) / 2, chipWidth, chipHeight);
        }
    }
    codeRect_ = QRectF(0, headerHeight_, width, codePadding_.vertical() + codeHeight_);
    size_ = c.constrain({width, headerHeight_ + codeRect_.height()});
    // Needs the new codeRect_, since maxScroll reads its width. A wider box or shorter code pulls
    // the offset back into range.
    scrollX_ = std::clamp(scrollX_, 0.0, maxScroll());
}

double RenderCodeField::maxScroll() const
{
    // The padding scrolls with the code: 500 of code plus 32 of padding in a width of 400 leaves
    // 132.
    return std::max(0.0, codePadding_.horizontal() + codeWidth_ - codeRect_.width());
}

void RenderCodeField::scrollBy(double dx)
{
    const double next = std::clamp(scrollX_ + dx, 0.0, maxScroll());
    if (next != scrollX_) {
        scrollX_ = next;
        requestRepaint();
    }
}

bool RenderCodeField::wheel(QPointF, QPointF delta)
{
    const double before = scrollX_;
    if (delta.x() != 0)
        scrollBy(delta.x());
    return scrollX_ != before;
}

QString RenderCodeField::copyLabel() const
{
    const CodeBlockStyle &s = field_->style;
    return state_->copied ? s.copiedLabel.value_or(QStringLiteral("Copied!")) : s.copyLabel.value_or(QStringLiteral("Copy code"));
}

void RenderCodeField::paint(QPainter &p, QPointF offset)
{
    ensureLines();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(offset, size_);
    QPainterPath clip;
    clip.addRoundedRect(box, radius_, radius_);
    p.setClipPath(clip, Qt::IntersectClip);
    p.fillPath(clip, background_);

    if (showLanguage_ && !chipRect_.isEmpty()) {
        const QRectF chip = chipRect_.translated(offset);
        QPainterPath chipPath;
        chipPath.addRoundedRect(chip, 7, 7);
        p.fillPath(chipPath, chipColor_);
        QFont icon = iconFont_;
        icon.setPixelSize(13);
        const char32_t terminal = QFontMetricsF(icon).inFontUcs4(kTerminalIcon) ? kTerminalIcon : kCodeIcon;
        p.setFont(icon);
        p.setPen(iconColor_);
        const QRectF iconRect(chip.left() + 9, chip.center().y() - 6.5, 13, 13);
        p.drawText(iconRect, Qt::AlignCenter, glyph(terminal));
        const QRectF labelRect(iconRect.right() + 5, chip.top() + 5, std::max(0.0, chip.right() - 9 - iconRect.right() - 5),
                               chip.height() - 10);
        p.setFont(headerFont_);
        p.setPen(headerColor_);
        const QString shown = QFontMetricsF(headerFont_).elidedText(field_->label(), Qt::ElideRight, labelRect.width());
        p.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    if (showCopy_ && !copyRect_.isEmpty()) {
        const QRectF button = copyRect_.translated(offset);
        p.setPen(Qt::NoPen);
        p.setBrush(chipColor_);
        p.drawEllipse(button);
        if (hoverButton_ || pressButton_) {
            QColor ink = onSurface_;
            ink.setAlphaF(pressButton_ ? 0.12 : 0.08);
            p.setBrush(ink);
            p.drawEllipse(button);
        }
        QFont icon = iconFont_;
        icon.setPixelSize(17);
        p.setFont(icon);
        p.setPen(iconColor_);
        p.drawText(button, Qt::AlignCenter, glyph(state_->copied ? kCheckIcon : kCopyIcon));
    }

    const QRectF code = codeRect_.translated(offset);
    p.setClipRect(code, Qt::IntersectClip);
    p.setPen(textColor_);
    const QPointF origin(code.left() + codePadding_.left - scrollX_, code.top() + codePadding_.top);
    // Only the lines inside the clip and the device are drawn (a huge block
    // is mostly off screen).
    QRectF visible = p.clipBoundingRect();
    if (p.device())
        visible &= p.transform().inverted().mapRect(QRectF(0, 0, p.device()->width(), p.device()->height()));
    // Lines run from top to bottom, so the first one below the visible area ends the loop.
    for (const auto &layout : lines_) {
        const QRectF r = layout->boundingRect().translated(origin);
        if (r.bottom() < visible.top())
            continue;
        if (r.top() > visible.bottom())
            break;
        layout->draw(&p, origin);
    }
    if (border_ && borderWidth_ > 0) {
        p.setClipping(false);
        p.setPen(QPen(*border_, borderWidth_));
        p.setBrush(Qt::NoBrush);
        // Half the line width inwards, so the stroke's outer edge meets the box's edge: a width of
        // 2 moves the path in by 1 and turns a radius of 12 into 11.
        const double h = borderWidth_ / 2;
        p.drawRoundedRect(box.adjusted(h, h, -h, -h), std::max(0.0, radius_ - h), std::max(0.0, radius_ - h));
    }
    p.restore();
}

bool RenderCodeField::pointerDown(QPointF pos)
{
    if (copyRect_.contains(pos)) {
        pressButton_ = true;
        requestRepaint();
        return true;
    }
    // The code area claims a press just when there is something to scroll.
    if (codeRect_.contains(pos) && maxScroll() > 0) {
        dragging_ = true;
        dragX_ = pos.x();
        return true;
    }
    return false;
}

void RenderCodeField::pointerMove(QPointF pos)
{
    if (dragging_) {
        // Dragging left by 10 scrolls right by 10. The start point moves along even at the end of
        // the range, so turning back takes effect at once.
        scrollBy(dragX_ - pos.x());
        dragX_ = pos.x();
    }
}

void RenderCodeField::pointerUp(QPointF pos)
{
    // Worked out before the press is cleared. Releasing outside the button cancels the copy.
    const bool tapped = pressButton_ && copyRect_.contains(pos);
    if (pressButton_) {
        pressButton_ = false;
        requestRepaint();
    }
    dragging_ = false;
    if (tapped)
        copyCode();
}

Qt::CursorShape RenderCodeField::hover(QPointF pos)
{
    const bool over = copyRect_.contains(pos);
    if (over != hoverButton_) {
        hoverButton_ = over;
        requestRepaint();
    }
    return over ? Qt::PointingHandCursor : Qt::ArrowCursor;
}

void RenderCodeField::hoverExit()
{
    if (hoverButton_) {
        hoverButton_ = false;
        requestRepaint();
    }
}

std::optional<QString> RenderCodeField::toolTip(QPointF pos)
{
    if (showCopy_ && copyRect_.contains(pos))
        return copyLabel();
    return std::nullopt;
}

std::shared_ptr<SemanticsNode> RenderCodeField::semantics()
{
    if (!semantics_)
        semantics_ = std::make_shared<SemanticsNode>();
    semantics_->label = field_->code;
    semantics_->rect = QRectF(QPointF(0, 0), size_);
    semantics_->children.clear();
    if (showCopy_ && !copyRect_.isEmpty()) {
        if (!copyNode_)
            copyNode_ = std::make_shared<SemanticsNode>();
        copyNode_->label = copyLabel();
        copyNode_->rect = copyRect_;
        // The node may outlive the box (the reader holds it).
        const quint64 id = boxId();
        copyNode_->press = [id] {
            if (auto *box = dynamic_cast<RenderCodeField *>(RenderBox::liveBox(id)))
                box->copyCode();
        };
        semantics_->children << copyNode_;
    }
    return semantics_;
}

void RenderCodeField::copyCode()
{
    CodeFieldState &s = *state_;
    // While the check mark shows, further presses are ignored, so the two seconds are not extended
    // and one timer runs at a time.
    if (s.copying || s.copied)
        return;
    s.copying = true;
    requestRepaint();
    QClipboard *clipboard = QGuiApplication::clipboard();
    bool ok = clipboard != nullptr;
    if (ok) {
        clipboard->setText(field_->code, QClipboard::Clipboard);
        // Reading the text back is the test of success: the mark appears only if the clipboard now
        // holds the code.
        ok = clipboard->text(QClipboard::Clipboard) == field_->code;
    }
    s.copying = false;
    if (!ok) {
        requestRepaint();
        return;
    }
    s.copied = true;
    requestRepaint();
    // The timer holds the state weakly and does not know the box. If a newer box has taken the
    // state, changed repaints that one; if the state is gone, nothing happens.
    std::weak_ptr<CodeFieldState> weak = state_;
    QTimer::singleShot(int(kCopiedSeconds * 1000), [weak] {
        if (auto state = weak.lock()) {
            state->copied = false;
            if (state->changed)
                state->changed();
        }
    });
}

// ------------------------------------------------------------- install

WidgetPtr codeFieldFor(const BuildContext &context, const RunemarkConfig &config, const QString &code,
                       const QString &language, bool closed)
{
    const CodeBlockStyle style = CodeBlockStyle{}.resolve(context.colors());
    // A closed block is highlighted whatever the style says; the style's flag decides for one that
    // is still open, and defaults to on.
    const bool highlight = closed || style.highlight.value_or(true);
    return std::make_shared<CodeField>(language, code, style, highlight, config.blocksRenderDirectly);
}

void installCodeField()
{
    setCodeFieldFactory(codeFieldFor);
}

} // namespace runemark
