/*
 * Turns one markdown element, with the build context and configuration, into a span or component:
 * links, images, quotes, alerts, source tags, code and formulas. A builder typically resolves a
 * style, fills a details struct or widget tree from it and wraps the result; links and code blocks
 * first offer the element to a callback in the configuration. Images and formulas keep just their
 * inputs until a box is made, and fetching or typesetting starts then. The code field factory
 * persists between calls and must be set before a block is built to affect it.
 */
#include "runemark/view/builders.h"

#include "runemark/view/component_layer.h"
#include "runemark/view/components.h"
#include "runemark/view/image_source.h"

#include <QPointer>

namespace runemark {


// ------------------------------------------------------------------- links

bool isAllowedLinkTarget(const QString &url)
{
    const QString u = url.trimmed();
    qsizetype i = 0;
    if (u.isEmpty() || !(u[0].isLetter() && u[0].unicode() < 128))
        return false;
    while (i < u.size() && u[i].unicode() < 128 && (u[i].isLetterOrNumber() || u[i] == u'+' || u[i] == u'.' || u[i] == u'-'))
        ++i;
    if (i >= u.size() || u[i] != u':')
        return false;
    static const QStringList allowed{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                     QStringLiteral("xmpp"), QStringLiteral("orvane")};
    return allowed.contains(u.left(i).toLower());
}

TextStyle LinkBuildDetails::hoverStyle() const
{
    TextStyle s;
    s.color = linkStyle.hoverColor;
    s.decorationColor = linkStyle.hoverColor;
    return s;
}

InlineSpanPtr LinkBuildDetails::defaultSpan(std::optional<InlineSpanList> newChildren,
                                            std::optional<TextStyle> newStyle) const
{
    return std::make_shared<LinkTextSpan>(url, linkStyle, newStyle ? *newStyle : style,
                                          newChildren ? *newChildren : children, onTap, hoverStyle());
}

InlineSpanPtr buildLinkSpan(const BuildContext &context, const RunemarkConfig &config, const QString &label,
                            const QString &url, const LabelSpansBuilder &buildLabelSpans, bool parseLabel)
{
    resolvedStyleSheet(context);
    const auto theme = RunemarkTheme::of(context);
    LinkStyle linkStyle = LinkStyle{}.resolve();
    // A colour from the link style wins and the theme fills a gap, so both colours and the
    // decoration hold a value from here on.
    linkStyle.color = linkStyle.color.value_or(theme->linkColor);
    linkStyle.hoverColor = linkStyle.hoverColor.value_or(theme->linkHoverColor);
    linkStyle.decoration = linkStyle.decoration.value_or(int(TextDecoration::Underline));

    // The label comes from the first source that applies: the caller's builder, the markdown
    // parser, or the bare text as one span. The style is a parameter because a refused target
    // keeps the surrounding text style while a real link uses the link style.
    auto labelSpans = [&](const TextStyle &style) -> InlineSpanList {
        const RunemarkConfig labelConfig = config.copyWith({.style = style, .scope = MarkdownScope::LinkLabel});
        if (buildLabelSpans)
            return buildLabelSpans(labelConfig);
        if (parseLabel)
            return MarkdownComponent::generate(context, label, labelConfig, false);
        return {textSpan(label, style)};
    };

    // A target of another scheme is not a link: its label stays text.
    if (!isAllowedLinkTarget(url))
        return textSpan(QString(), config.style, labelSpans(config.style));

    TextStyle linkText = config.style;
    linkText.color = linkStyle.color;
    linkText.decorationColor = linkStyle.color;
    linkText.decoration = linkStyle.decoration;

    LinkBuildDetails details;
    details.context = context;
    details.config = config;
    details.style = linkText;
    details.url = url;
    details.text = label;
    details.linkStyle = linkStyle;
    if (config.onLinkTap)
        details.onTap = LinkTapSlot::weakAction(config.onLinkTap, url, label);
    // Set before the link builder runs, so that the builder can reuse the children or call
    // defaultSpan. A builder returning null declines, and the default span is used.
    details.children = labelSpans(linkText);
    if (config.linkBuilder)
        if (InlineSpanPtr span = config.linkBuilder(details))
            return span;
    return details.defaultSpan();
}

// ------------------------------------------------------------------ images

namespace {

// Every path through the constructor makes a placeholder, so layout and paint have one to fall
// back on while there is no image to draw.
class RenderImage final : public RenderBox {
public:
    RenderImage(const BuildContext &context, const QString &url, std::optional<double> width,
                std::optional<double> height)
        : context_(context), width_(width), height_(height)
    {
        if (isDataUrl(url)) {
            image_ = decodeImage(dataUrlBytes(url));
            state_ = image_.isNull() ? State::Failed : State::Loaded;
        } else {
            fetch_ = ImageLoader::instance().fetch(QUrl(url));
            // A finished fetch is read at once and dropped; handlers are connected just for one
            // still running.
            if (fetch_->done()) {
                image_ = fetch_->image();
                state_ = image_.isNull() ? State::Failed : State::Loaded;
                fetch_.reset();
                makePlaceholder();
                return;
            }
            // The fetch is the context object, so the connection lasts as long as the fetch; the
            // lambda holds a plain pointer to this box, which is why the destructor disconnects.
            // Progress leaves the size alone, so a repaint is enough.
            QObject::connect(fetch_.get(), &ImageFetch::progressChanged, fetch_.get(), [this](double p) {
                progress_ = p;
                makePlaceholder();
                requestRepaint();
            });
            QObject::connect(fetch_.get(), &ImageFetch::loaded, fetch_.get(), [this] {
                image_ = fetch_->image();
                state_ = State::Loaded;
                // The image's own size may differ from the placeholder's.
                requestLayout();
                requestRepaint();
            });
            QObject::connect(fetch_.get(), &ImageFetch::failed, fetch_.get(), [this] {
                state_ = State::Failed;
                makePlaceholder();
                requestRepaint();
            });
        }
        makePlaceholder();
    }
    ~RenderImage() override
    {
        if (fetch_)
            QObject::disconnect(fetch_.get(), nullptr, nullptr, nullptr);
    }
    enum class State { Loading, Loaded, Failed };
    State state() const { return state_; }

    void paint(QPainter &p, QPointF offset) override
    {
        if (state_ == State::Loaded) {
            p.save();
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.drawImage(QRectF(offset, size_), image_);
            p.restore();
        } else if (placeholder_) {
            // Progress and failure replace the placeholder and ask for a repaint alone, so this
            // one may never have been laid out. Tight limits give it the size the box already has.
            placeholder_->layout(BoxConstraints{size_.width(), size_.width(), size_.height(), size_.height()});
            placeholder_->paint(p, offset);
        }
    }

protected:
    void performLayout(const BoxConstraints &c) override
    {
        BoxConstraints box = c;
        // A requested side becomes a tight limit, clamped to what the parent allows: a width of
        // 500 under a maximum of 300 becomes 300.
        if (width_)
            box.minWidth = box.maxWidth = std::clamp(*width_, c.minWidth, c.maxWidth);
        if (height_)
            box.minHeight = box.maxHeight = std::clamp(*height_, c.minHeight, c.maxHeight);
        if (state_ == State::Loaded && !image_.isNull()) {
            const double iw = image_.width(), ih = image_.height();
            double w = width_ ? box.maxWidth : iw, h = height_ ? box.maxHeight : ih;
            // One given side sets the other by the image's proportions: 200 by 100 with width 50
            // gives height 50 * 100 / 200 = 25. With neither given, an image too wide shrinks in
            // proportion: 800 by 400 under a maximum of 400 becomes 400 by 200. With both given it
            // is stretched.
            if (width_ && !height_)
                h = w * ih / iw;
            else if (height_ && !width_)
                w = h * iw / ih;
            else if (!width_ && !height_ && box.hasBoundedWidth() && w > box.maxWidth) {
                h = h * box.maxWidth / w;
                w = box.maxWidth;
            }
            size_ = box.constrain({w, h});
            return;
        }
        placeholder_->layout(box);
        size_ = placeholder_->size();
    }

private:
    void makePlaceholder()
    {
        if (state_ == State::Failed)
            placeholder_ = CustomImageError().createBox(context_);
        else
            placeholder_ = CustomImageLoading(progress_).createBox(context_);
    }

    BuildContext context_;
    std::optional<double> width_, height_;
    State state_ = State::Loading;
    QImage image_;
    double progress_ = 1;
    std::shared_ptr<ImageFetch> fetch_;
    RenderBoxPtr placeholder_;
};

} // namespace

QString ImageWidget::describe() const
{
    // At most 48 characters are shown: 45 and three dots. The single arg call substitutes in one
    // pass, so an escape such as %20 in the address is not taken for a place marker.
    QString shown = url.size() > 48 ? url.left(45) + QStringLiteral("...") : url;
    return QStringLiteral("(image \"%1\" %2 %3)")
        .arg(shown, width ? numberText(*width) : QStringLiteral("-"), height ? numberText(*height) : QStringLiteral("-"));
}

RenderBoxPtr ImageWidget::createBox(const BuildContext &context) const
{
    return std::make_unique<RenderImage>(context, url, width, height);
}

InlineSpanPtr imageSpan(const BuildContext &context, const RunemarkConfig &, std::optional<double> height,
                        const QString &url, std::optional<double> width)
{
    resolvedStyleSheet(context);
    ImageStyle{}.resolve();
    return scaledWidgetSpan(std::make_shared<ImageWidget>(url, width, height), PlaceholderAlignment::Bottom,
                            std::nullopt);
}

// ------------------------------------------------------- quotes and alerts

WidgetPtr defaultQuoteWidget(const BuildContext &, WidgetPtr child, const BlockQuoteStyle &style)
{
    // Built from the inside out: padding, bar, margin. The bar colour is read without a fallback,
    // so the style passed in must carry one.
    auto padded = std::make_shared<Padding>(style.padding.value_or(EdgeInsets::directional(8, 0, 0, 0)), std::move(child));
    auto bar = std::make_shared<BlockQuoteWidget>(padded, *style.barColor, 3);
    return std::make_shared<Padding>(style.margin.value_or(EdgeInsets::symmetric(0, 2)), bar);
}

InlineSpanPtr blockQuoteSpan(const BuildContext &context, const RunemarkConfig &config, const ContentBuilder &content)
{
    resolvedStyleSheet(context);
    const BlockQuoteStyle style = BlockQuoteStyle{}.resolve(context.colors());
    return blockSpanOf(defaultQuoteWidget(context, content(config), style));
}

static WidgetPtr alertTitle(const BuildContext &context, const RunemarkConfig &config, const AlertStyle &style)
{
    const QString text = style.title.value_or(QString());
    const bool showIcon = style.icon && style.showIcon.value_or(true);
    // This zero-sized box is the sign for no title: defaultAlert looks for exactly this shape to
    // drop the title and the gap below it, so the two must change together.
    if (text.isEmpty() && !showIcon)
        return std::make_shared<SizedBox>(0, 0);
    TextStyle titleStyle = config.style;
    titleStyle.color = style.color;
    titleStyle.fontWeight = 600;
    // Icon and gap follow the title's font size: at 20 the icon is 1.15 * 20 = 23 and the gap 0.4
    // * 20 = 8. A lone icon gets no gap.
    const double s = titleStyle.fontSize.value_or(context.defaultTextStyle.fontSize.value_or(14));
    InlineSpanList children;
    if (showIcon) {
        WidgetPtr icon = std::make_shared<IconWidget>(style.icon->codePoint, style.icon->name, 1.15 * s, *style.color);
        if (!text.isEmpty())
            icon = std::make_shared<Padding>(EdgeInsets::directional(0, 0, 0.4 * s, 0), icon);
        children.push_back(std::make_shared<PlaceholderSpan>(icon, PlaceholderAlignment::Middle, std::nullopt));
    }
    if (!text.isEmpty())
        children.push_back(textSpan(text));
    return config.getRich(textSpan(QString(), titleStyle, std::move(children)), config.blocksRenderDirectly);
}

WidgetPtr AlertBuildDetails::defaultAlert() const
{
    std::vector<WidgetPtr> column;
    const auto *empty = dynamic_cast<const SizedBox *>(title.get());
    const bool titleShown = !(empty && empty->width == 0 && empty->height == 0);
    if (titleShown) {
        column.push_back(title);
        column.push_back(std::make_shared<SizedBox>(0, style.titleGap.value_or(4)));
    }
    column.push_back(body);
    WidgetPtr w = std::make_shared<Column>(std::move(column));
    w = std::make_shared<Padding>(style.padding.value_or(EdgeInsets::directional(12, 8, 12, 8)), w);
    w = std::make_shared<BlockQuoteWidget>(w, *style.color, 3);
    // A fully transparent background counts as none, and without a background or a radius the
    // wrapper is left out. It goes round the bar but inside the margin, so the margin is not
    // filled.
    const std::optional<QColor> bg =
        style.backgroundColor && style.backgroundColor->alpha() > 0 ? style.backgroundColor : std::nullopt;
    const double radius = style.radius.value_or(0);
    if (bg || radius != 0)
        w = std::make_shared<DecoratedClip>(bg, radius, w);
    return std::make_shared<Padding>(style.margin.value_or(EdgeInsets::symmetric(0, 4)), w);
}

InlineSpanPtr alertSpan(const BuildContext &context, const RunemarkConfig &config, const ContentBuilder &body,
                        MarkdownAlertType type)
{
    resolvedStyleSheet(context);
    AlertBuildDetails details;
    details.style = AlertStyle{}.resolve(type, context.colors());
    details.body = body(config);
    details.title = alertTitle(context, config, details.style);
    return blockSpanOf(details.defaultAlert());
}

// ------------------------------------------------------------- source tags

InlineSpanPtr SourceTagBuildDetails::asWidgetSpan(WidgetPtr box) const
{
    auto padded = std::make_shared<Padding>(tagStyle.padding.value_or(EdgeInsets::all(2)), std::move(box));
    return scaledWidgetSpan(padded, PlaceholderAlignment::Middle, std::nullopt);
}

InlineSpanPtr defaultSourceTagSpan(const SourceTagBuildDetails &d)
{
    auto box = std::make_shared<SourceTagBox>(d.text, *d.tagStyle.backgroundColor, d.tagStyle.size.value_or(20),
                                              d.tagStyle.shape.value_or(TagShape::Circle));
    return d.asWidgetSpan(box);
}

InlineSpanPtr sourceTagSpan(const BuildContext &context, const QString &tag, const RunemarkConfig &config)
{
    resolvedStyleSheet(context);
    SourceTagBuildDetails d;
    d.context = context;
    d.config = config;
    d.style = config.style;
    d.text = tag;
    d.tagStyle = SourceTagStyle{}.resolve(context.colors());
    return defaultSourceTagSpan(d);
}

// ------------------------------------------------------------- inline code

InlineSpanPtr inlineCodeSpan(const BuildContext &context, const QString &code, const RunemarkConfig &config)
{
    resolvedStyleSheet(context);
    const InlineCodeStyle codeStyle = RunemarkTheme::of(context)->inlineCodeStyle.resolve(context.colors());
    return std::make_shared<CodeTextSpan>(code, codeStyle.applyTo(config.style), codeStyle);
}

// ------------------------------------------------------------- code blocks

static CodeFieldFactory &codeFieldFactory()
{
    // Made on first use, so a factory can be installed during static initialisation of another
    // source file whatever the order.
    static CodeFieldFactory factory;
    return factory;
}

void setCodeFieldFactory(CodeFieldFactory factory)
{
    // An empty function here brings back the plain block.
    codeFieldFactory() = std::move(factory);
}

WidgetPtr codeBlockComponent(const BuildContext &context, const RunemarkConfig &config, const QString &code,
                             const QString &language, bool closed)
{
    if (config.codeBuilder)
        if (WidgetPtr w = config.codeBuilder(context, code, language, closed))
            return w;
    if (codeFieldFactory())
        if (WidgetPtr w = codeFieldFactory()(context, config, code, language, closed))
            return w;
    const CodeBlockStyle style = CodeBlockStyle{}.resolve(context.colors());
    TextStyle mono = config.style;
    mono.fontFamily = QStringLiteral("packages/runemark/JetBrainsMono");
    mono.fontSize = config.style.fontSize.value_or(14) * kInlineCodeFontSizeFactor;
    std::vector<WidgetPtr> lines;
    // Splitting keeps empty parts, so blank lines hold their place, empty code still gives one
    // line, and code of two lines that ends in a line break gives three.
    for (const QString &line : code.split(u'\n'))
        lines.push_back(std::make_shared<PlainText>(line, mono));
    return std::make_shared<DecoratedClip>(style.backgroundColor, *style.radius,
                                           std::make_shared<Padding>(*style.codePadding, std::make_shared<Column>(std::move(lines))));
}

// ---------------------------------------------------------------- formulas

MathRequest mathRequestFor(const BuildContext &c, const TextStyle &s, const QString &tex, bool inlineFormula)
{
    MathRequest r;
    r.tex = tex;
    r.baseStyle = s;
    r.inlineFormula = inlineFormula;
    r.contextTextScale = c.textScale;
    // Weights of 600 and up wrap the source: x at 700 becomes \boldsymbol{x}, at 400 it stays x.
    // tex keeps the unwrapped text.
    r.source = s.fontWeight.value_or(400) > 599 ? QStringLiteral("\\boldsymbol{") + tex + u'}' : tex;
    const QColor color = s.color.value_or(c.colors().onSurface);
    const double size = s.fontSize.value_or(c.theme->textTheme.bodyMedium.fontSize.value_or(14));
    r.style = s;
    r.style.color = color;
    // The factor is applied after text scaling: a scaled size of 20 gives 24. baseStyle keeps the
    // values passed in.
    r.style.fontSize = MarkdownTextScaling::fontSize(c, size) * 1.2;
    return r;
}

WidgetPtr latexWidget(const BuildContext &context, const RunemarkConfig &config, bool inlineFormula, const QString &tex)
{
    LatexStyle{}.resolve();
    const TextStyle base = config.style;
    // The lambda runs when the box is made, with the context of that place, so colour, size and
    // text scale come from there and not from the context passed in here. It holds copies of its
    // inputs because it outlives this call.
    auto lazy = std::make_shared<LazyBuilder>(
        QStringLiteral("(latex %1 %2)").arg(inlineFormula ? QStringLiteral("inline") : QStringLiteral("display"), quotedText(tex)),
        [base, tex, inlineFormula](const BuildContext &c) -> WidgetPtr {
            return std::make_shared<NoTextScaling>(makeMathComponent(mathRequestFor(c, base, tex, inlineFormula)));
        });
    (void)context;
    // Here the builder runs directly in the surrounding context. For an inline formula, or when
    // blocks are not rendered directly, the outer wrapper makes mathRequestFor work under
    // NoTextScaling too.
    if (!inlineFormula && config.blocksRenderDirectly)
        return lazy;
    return std::make_shared<NoTextScaling>(lazy);
}

} // namespace runemark
