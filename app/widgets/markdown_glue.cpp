// The markdown glue: the fence split, the check-box lines, the view over the
// renderer with the application's builders, code blocks and links.

#include "app/widgets/markdown_glue.h"

#include "_shared/base_url.h"
#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "app/app_scope.h"
#include "app/live/live_events.h"
#include "app/router/navigation.h"
#include "app/theme/theme.h"
#include "app/utils/uncaught.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/icons.h"
#include "app/widgets/text_utils.h"
#include "app/widgets/toast_host.h"
#include "ivra_latex_view/math_widget.h"
#include "ivra_latex_view/render_math.h"
#include "runemark/plusparse/checkbox_toggle.h"
#include "runemark/view/builders.h"
#include "runemark/view/document_renderer.h"
#include "runemark/view/image_source.h"
#include "runemark/view/markdown_view.h"
#include "runemark/view/runemark_canvas.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTextLayout>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <cmath>

namespace orvane::app {

namespace {

// Group 1 is the whole run of three or more backticks or tildes. Callers compare that run to
// decide whether a later fence closes the open one.
const QRegularExpression &fencePattern()
{
    static const QRegularExpression re(QStringLiteral("^\\s*(`{3,}|~{3,})"));
    return re;
}

// The three groups are everything up to and including the opening bracket, the single mark, and
// the closing bracket with the blank after it. The list marker is optional, so "- [ ] a", "1. [x]
// b" and "[ ] c" all match, while "[x]" with nothing after it does not. toggleNthCheckbox relies
// on group 2 being exactly one character.
const QRegularExpression &checkboxPattern()
{
    static const QRegularExpression re(
        QStringLiteral("^((?:[ \\t]*(?:[-*+]|\\d+[.)])[ \\t]+)?[ \\t]*\\[)([ xX])(\\][ \\t])"));
    return re;
}

// The lines of a text with the offset of each.
struct Line {
    // A view into the string given to linesOf, so that string must outlive the line and stay
    // unchanged.
    QStringView text;
    qsizetype start;
};

// Splits at each line feed and leaves it out of the line. "a\nb\n" gives "a" at 0, "b" at 2 and an
// empty line at 4; an empty text gives one empty line, so the result is never empty.
std::vector<Line> linesOf(const QString &text)
{
    std::vector<Line> lines;
    qsizetype from = 0;
    while (true) {
        const qsizetype end = text.indexOf(u'\n', from);
        if (end < 0) {
            lines.push_back({QStringView(text).mid(from), from});
            break;
        }
        lines.push_back({QStringView(text).mid(from, end - from), from});
        from = end + 1;
    }
    return lines;
}

// Walks the lines of the text outside fenced code, calling `f` with each.
template <typename F>
void forTextLines(const QString &text, F f)
{
    // Fence lines and what stands between them are never passed to `f`. A fence that is not closed
    // hides the rest of the text.
    bool inFence = false;
    QString open;
    for (const Line &line : linesOf(text)) {
        QString marker;
        const bool fence = isFenceLine(line.text.toString(), &marker);
        if (!inFence) {
            if (fence) {
                inFence = true;
                open = marker;
                continue;
            }
            // `f` returns false to end the walk early, as toggleNthCheckbox does once it has its
            // box.
            if (!f(line))
                return;
        } else if (fence && marker.startsWith(open)) {
            inFence = false;
        }
    }
}

} // namespace

// ----------------------------------------------------------------- split

bool isFenceLine(const QString &line, QString *marker)
{
    // On a match the marker receives the fence characters only, without indentation or language.
    // Without a match it is left untouched, so callers pass a fresh string for each line.
    const QRegularExpressionMatch m = fencePattern().match(line);
    if (!m.hasMatch())
        return false;
    if (marker)
        *marker = m.captured(1);
    return true;
}

// Cuts the text into alternating runs of prose and fenced code, dropping the fence lines. For
// "a\n```cpp\nx\n```\nb" the parts are text "a\n" at 0, code "x\n" with language "cpp" at 9, and
// text "b\n" at 15. The start is an offset into the whole text, which check-box taps need later.
std::vector<MarkdownPart> splitMarkdownByCodeFences(const QString &text)
{
    std::vector<MarkdownPart> parts;
    QString buffer;
    qsizetype bufferStart = -1;
    bool inFence = false;
    QString open, language;
    const auto closeText = [&] {
        // Adjacent fences leave no empty text part between them. Code parts are pushed without
        // this test, so an empty code block still shows.
        if (!buffer.isEmpty())
            parts.push_back({MarkdownPart::Kind::text, buffer, QString(), bufferStart});
        buffer.clear();
        bufferStart = -1;
    };
    for (const Line &line : linesOf(text)) {
        const QString lineText = line.text.toString();
        QString marker;
        const bool fence = isFenceLine(lineText, &marker);
        if (!inFence && fence) {
            closeText();
            inFence = true;
            open = marker;
            const QString trimmed = lineText.trimmed();
            // Everything after the marker counts as the language, not just the first word.
            language = trimmed.mid(trimmed.indexOf(marker) + marker.size()).trimmed();
            // The code begins after the line break of the fence line, even when the block turns
            // out to hold no lines.
            bufferStart = line.start + line.text.size() + 1;
            continue;
        }
        // A closing fence must begin with the opening run: "```" is closed by "```" or "`````" but
        // not by "~~~", and "````" is not closed by "```". A fence line that does not close falls
        // through and is kept as code.
        if (inFence && fence && marker.startsWith(open)) {
            parts.push_back({MarkdownPart::Kind::code, buffer, language, bufferStart});
            buffer.clear();
            bufferStart = -1;
            inFence = false;
            continue;
        }
        // Only the first line of a text part gets here without a start; inside a fence the start
        // was set at the opening line.
        if (bufferStart < 0)
            bufferStart = line.start;
        buffer += lineText;
        // Each line gets a break, including a last line that had none in the source, so a part can
        // be one character longer than the stretch it came from.
        buffer += u'\n';
    }
    // An unclosed fence runs to the end of the text. When the fence is the last line without a
    // break, the start computed above lies one past the end (4 for the text "```"), hence the
    // clamp.
    if (inFence)
        parts.push_back({MarkdownPart::Kind::code, buffer, language, std::min(bufferStart, text.size())});
    else
        closeText();
    return parts;
}

// Uses the same walk and pattern as toggleNthCheckbox, so the indexes from 0 to the count minus 1
// are exactly those it accepts. The two must change together.
int countCheckboxes(const QString &text)
{
    int count = 0;
    forTextLines(text, [&](const Line &line) {
        if (checkboxPattern().match(line.text.toString()).hasMatch())
            ++count;
        return true;
    });
    return count;
}

// The index counts from 0 over check-box lines outside fences. A negative index, or one past the
// last box, yields nullopt.
std::optional<QString> toggleNthCheckbox(const QString &text, int index)
{
    if (index < 0)
        return std::nullopt;
    std::optional<QString> result;
    int seen = 0;
    forTextLines(text, [&](const Line &line) {
        const QRegularExpressionMatch m = checkboxPattern().match(line.text.toString());
        if (!m.hasMatch())
            return true;
        // The counter goes up for each box passed over. With index 1 the first box sees 0 and
        // moves on, the second sees 1 and is changed.
        if (seen++ < index)
            return true;
        QString out = text;
        // The offset within the line plus the start of the line gives the place in the whole text.
        // In "- [ ] a\n- [x] b" the second line starts at 8 and its mark is at 3, so character 11
        // changes from x to a blank. One character replaces another, so no other offset moves.
        const qsizetype at = line.start + m.capturedStart(2);
        out[at] = out[at] == u' ' ? u'x' : u' ';
        result = out;
        return false;
    });
    return result;
}

// The offset must point at the opening bracket in this very text. If the text has changed so that
// no bracket stands there, or fewer than two characters follow it, nothing is toggled. For "- [ ]
// a" with offset 2 and checked true, the mark at 3 is a blank, so the box is toggled.
std::optional<QString> toggledText(const QString &text, const CheckboxTap &tap)
{
    if (tap.offset < 0 || tap.offset + 2 >= text.size() || text[tap.offset] != u'[')
        return std::nullopt;
    // A box already showing the asked value (changed elsewhere meanwhile)
    // stays as it is.
    const bool checkedNow = text[tap.offset + 1] != u' ';
    if (checkedNow == tap.checked)
        return std::nullopt;
    return runemark::toggleCheckbox(text, tap.offset);
}

// ----------------------------------------------------------------- links

std::optional<QString> trackerPath(const QString &url)
{
    // Returns what follows the base address, which is empty when the two are equal. This is a
    // plain prefix test, so callers check that the rest begins with the slash they expect.
    const QString base = trackerWebBaseUrl();
    if (base.isEmpty() || !url.startsWith(base))
        return std::nullopt;
    return url.mid(base.size());
}

std::optional<QString> mentionMemberId(const QString &url)
{
    const auto path = trackerPath(url);
    if (!path || !path->startsWith(QLatin1String("/user/")))
        return std::nullopt;
    // Skips the six characters of "/user/"; the rest is taken as the id as it stands, so
    // "/user/42" gives "42".
    return path->mid(6);
}

std::optional<QString> deviceCmdKindFromPath(const QString &path)
{
    // The made-up scheme and host only let QUrl take the path apart from its query.
    // "/cmd/run-stop?task=AB-7" has the path segments "cmd" and "run-stop" and gives "run_stop";
    // more or fewer than two segments give nullopt.
    const QUrl url(QStringLiteral("orvane://app") + path);
    const QStringList segments = url.path().split(u'/', Qt::SkipEmptyParts);
    if (segments.size() != 2 || segments[0] != QLatin1String("cmd"))
        return std::nullopt;
    QString kind = segments[1];
    kind.replace(u'-', u'_');
    if (kind.isEmpty())
        return std::nullopt;
    return kind;
}

// Finds the host on which the task's performer runs, asks for confirmation and then sends the stop
// command there. Both arguments are taken by value because the coroutine can outlast the caller's
// strings and widgets. A kind other than run_stop ends it silently.
QCoro::Task<void> runDeviceCommand(QPointer<QWidget> context, QString path)
{
    const auto kind = deviceCmdKindFromPath(path);
    if (!kind || *kind != QLatin1String("run_stop") || !context)
        co_return;
    AppScope *scope = AppScope::find(context);
    if (!scope)
        co_return;
    const AppLocalizations &texts = scope->localizations();
    const QString key = QUrlQuery(QUrl(QStringLiteral("orvane://app") + path)).queryItemValue(QStringLiteral("task"));
    LocalMode *local = scope->services().localMode;
    Replica *replica = local ? local->replica() : nullptr;
    QString host;
    if (!key.isEmpty() && replica) {
        // The last dash separates the number, so the key's first part may hold dashes itself:
        // "A-B-12" is looked up as "A-B" and 12. Without a dash, or with nothing before it, `ok`
        // stays false and the lookup is skipped.
        const qsizetype dash = key.lastIndexOf(u'-');
        bool ok = false;
        const qint64 number = dash > 0 ? key.mid(dash + 1).toLongLong(&ok) : 0;
        if (ok) {
            if (const auto task = replica->taskByKeyOrder(key.left(dash), number); task && task->performerId) {
                if (const auto member = replica->member(*task->performerId); member && member->host)
                    host = *member->host;
            }
        }
    }
    // Each failed step above leaves the host empty: no key, no replica, an unreadable number, an
    // unknown task, no performer or no host. They all end in this one message.
    if (host.isEmpty()) {
        showToastFrom(context, texts.performerNotFound);
        co_return;
    }
    QPointer<QWidget> where = context;
    showAreYouSure(
        context, texts.stopRunPrefix + key,
        [scope, host, key, where]() -> QCoro::Task<void> {
            // Asked for again because the user may confirm much later, when the local mode or its
            // client can be gone.
            LocalOrvane *client = scope->services().localMode ? scope->services().localMode->client() : nullptr;
            if (!client)
                co_return;
            client->sendDeviceCmd(host, QStringLiteral("run_stop"), key);
            showToastFrom(where, scope->localizations().commandSent);
        },
        texts.areYouSure);
}

bool isContextCard(const CommentView &comment)
{
    return isContextCardMessage(comment.message);
}

// Removes only the first marker, wherever it stands, and trims what is left; a message without it
// is just trimmed.
QString contextCardBody(const CommentView &comment)
{
    QString text = comment.message;
    const QString marker = QStringLiteral("📌 Контекст");
    const qsizetype at = text.indexOf(marker);
    if (at >= 0)
        text.remove(at, marker.size());
    return text.trimmed();
}

// ------------------------------------------------------- rendered parts

namespace {

using runemark::BoxConstraints;
using runemark::BuildContext;
using runemark::RenderBox;
using runemark::RenderBoxPtr;
using runemark::TextStyle;
using runemark::Widget;
using runemark::WidgetPtr;

struct CodeColors {
    QColor plaque, secondary, body;
};

CodeColors codeColors(bool dark)
{
    const OrvaneThemeColors named = OrvaneThemeColors::forTheme(orvaneTheme(dark ? Brightness::dark : Brightness::light));
    return {named.inputPlaque, named.textSecondary, named.textBody};
}

// The code block: the language and a copy button above the code, on the
// input plaque with corners of radius 6 and 4 above and below.
class RenderCodeBlock final : public RenderBox {
public:
    // Keeps two texts: `code_` is complete and is what gets copied or selected, `shown_` is the
    // bounded one that is laid out and read aloud.
    RenderCodeBlock(QString language, QString code, bool dark, QString copyLabel,
                    std::function<void(const QString &)> onCopy)
        : language_(std::move(language)), code_(std::move(code)), copyLabel_(std::move(copyLabel)),
          colors_(codeColors(dark)), onCopy_(std::move(onCopy))
    {
        // The code as stored, without the line break that ends its last line;
        // a block longer than the bounds shows its beginning (the copy button
        // still copies all of it).
        shown_ = code_.endsWith(u'\n') ? code_.left(code_.size() - 1) : code_;
        // The characters are bounded first, so the line scan below never walks more than the
        // shortened text.
        if (shown_.size() > kMaxShownChars)
            shown_ = shown_.left(kMaxShownChars) + QStringLiteral("…");
        qsizetype lines = 0;
        for (qsizetype i = 0; i < shown_.size(); ++i) {
            // Counts a line only at its break. At the 2,000th break the text is cut before it and
            // a line with the ellipsis is added, so 2,000 lines of code remain visible; a block of
            // exactly 2,000 lines has 1,999 breaks and is not cut.
            if (shown_[i] == u'\n' && ++lines == kMaxShownLines) {
                shown_ = shown_.left(i) + QStringLiteral("\n…");
                break;
            }
        }
    }
    static constexpr qsizetype kMaxShownChars = 100'000;
    static constexpr qsizetype kMaxShownLines = 2'000;
    void paint(QPainter &p, QPointF offset) override
    {
        // The margin belongs to the box's own size, so the plaque is drawn 4 lower and 8 shorter
        // than the box.
        const QRectF box(offset + QPointF(0, kMargin), QSizeF(size_.width(), size_.height() - 2 * kMargin));
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(colors_.plaque);
        p.drawRoundedRect(box, 6, 6);
        if (!language_.trimmed().isEmpty()) {
            p.setPen(colors_.secondary);
            p.setFont(monospaceFont(11));
            // The label stops 4 before the copy icon: for a box 300 wide that leaves 300 - 16 - 18
            // - 4 = 262, and a longer language is elided to it.
            const QRectF label(box.left() + kPad, box.top() + kPad, box.width() - 2 * kPad - kIcon - 4, kIcon);
            p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(monospaceFont(11)).elidedText(language_.trimmed(), Qt::ElideRight, label.width()));
        }
        paintIcon(p, IconKind::copy, copyRect().translated(offset), pressed_ ? accentColor() : colors_.secondary);
        p.setPen(colors_.body);
        // All layouts are drawn from the same origin, since performLayout already put the running
        // height into the position of each line.
        for (const auto &line : lines_)
            line->draw(&p, box.topLeft() + QPointF(kPad, kPad + kIcon + 4));
        p.restore();
    }
    bool pointerDown(QPointF pos) override
    {
        pressed_ = copyRect().contains(pos);
        if (pressed_)
            requestRepaint();
        return pressed_;
    }
    // A tap counts only when press and release are both on the button; moving off it before the
    // release cancels. The pressed state is reset before the callback runs, and the callback gets
    // the full code.
    void pointerUp(QPointF pos) override
    {
        const bool tap = pressed_ && copyRect().contains(pos);
        pressed_ = false;
        requestRepaint();
        if (tap && onCopy_)
            onCopy_(code_);
    }
    Qt::CursorShape hover(QPointF pos) override
    {
        return copyRect().contains(pos) ? Qt::PointingHandCursor : Qt::ArrowCursor;
    }
    std::optional<QString> selectionText() const override { return code_; }
    std::optional<QString> toolTip(QPointF pos) override
    {
        return copyRect().contains(pos) ? std::optional<QString>(copyLabel_) : std::nullopt;
    }
    // A screen reader reads the code and finds the copy button, which it
    // can press.
    std::shared_ptr<runemark::SemanticsNode> semantics() override
    {
        // The nodes are made once and handed out again, so a reader keeps the same objects; the
        // label and rectangles below are refreshed on each call because a layout can have moved
        // them.
        if (!semantics_) {
            semantics_ = std::make_shared<runemark::SemanticsNode>();
            copyNode_ = std::make_shared<runemark::SemanticsNode>();
            copyNode_->label = copyLabel_;
            // The shared node can outlive this box, so the press handler keeps the id and looks
            // the box up when pressed instead of holding a pointer.
            const quint64 id = boxId();
            copyNode_->press = [id] {
                if (auto *box = dynamic_cast<RenderCodeBlock *>(RenderBox::liveBox(id)); box && box->onCopy_)
                    box->onCopy_(box->code_);
            };
            semantics_->children << copyNode_;
        }
        semantics_->label = shown_;
        semantics_->rect = QRectF(QPointF(0, 0), size_);
        copyNode_->rect = copyRect();
        return semantics_;
    }
    // The code of a tap on the copy button (tests).
    const QString &code() const { return code_; }

protected:
    // Makes one QTextLayout per source line, because QTextLayout does not itself break a line at a
    // line feed. Everything is rebuilt at each layout, since wrapping depends on the width.
    void performLayout(const BoxConstraints &c) override
    {
        // Without a bounded width the block takes 600. The text width never falls below 20, so
        // wrapping still works in a very narrow column.
        const double width = c.hasBoundedWidth() ? c.maxWidth : 600;
        const double inner = std::max(20.0, width - 2 * kPad);
        lines_.clear();
        double height = 0;
        const QFont font = monospaceFont(13);
        for (const QString &text : shown_.split(u'\n')) {
            auto layout = std::make_unique<QTextLayout>(text, font);
            QTextOption option(Qt::AlignLeft);
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            // Code reads left to right even when a line begins with right-to-left letters.
            option.setTextDirection(Qt::LeftToRight);
            layout->setTextOption(option);
            layout->beginLayout();
            while (true) {
                QTextLine line = layout->createLine();
                if (!line.isValid())
                    break;
                line.setLineWidth(inner);
                // The height runs on across wrapped lines and source lines alike; paint relies on
                // these positions being relative to the first line of the whole block.
                line.setPosition(QPointF(0, height));
                height += line.height();
            }
            layout->endLayout();
            lines_.push_back(std::move(layout));
        }
        // The parts around the text add 18 + 4 + 16 + 8 = 46 to its height: icon row, gap, padding
        // and margins. paint uses the same constants, so a change to one must be made in both.
        size_ = c.constrain({width, height + kIcon + 4 + 2 * kPad + 2 * kMargin});
    }

private:
    // In the box's own coordinates, as pointer positions are; only paint translates it. For a
    // width of 300 it is the 18 by 18 square at (274, 12).
    QRectF copyRect() const { return QRectF(size_.width() - kPad - kIcon, kMargin + kPad, kIcon, kIcon); }
    static constexpr double kMargin = 4, kPad = 8, kIcon = 18;
    QString language_, code_, shown_, copyLabel_;
    CodeColors colors_;
    std::function<void(const QString &)> onCopy_;
    std::vector<std::unique_ptr<QTextLayout>> lines_;
    bool pressed_ = false;
    std::shared_ptr<runemark::SemanticsNode> semantics_, copyNode_;
};

// The immutable description from which a RenderCodeBlock is made. Both the fenced parts in
// CodeBlock and code met inside a renderer view use it, so they look and copy alike.
class CodeBlockWidget final : public Widget {
public:
    CodeBlockWidget(QString language, QString code, QString copyLabel, std::function<void(const QString &)> onCopy)
        : language(std::move(language)), code(std::move(code)), copyLabel(std::move(copyLabel)),
          onCopy(std::move(onCopy))
    {
    }
    QString describe() const override
    {
        return QStringLiteral("(app-code %1 %2)").arg(runemark::quotedText(language), runemark::quotedText(code));
    }
    RenderBoxPtr createBox(const BuildContext &context) const override
    {
        return std::make_unique<RenderCodeBlock>(language, code, context.colors().dark, copyLabel, onCopy);
    }
    const QString language, code, copyLabel;
    const std::function<void(const QString &)> onCopy;
};

// What a screen reader is told of a box's content: the label of its first
// node.
QString spokenWords(RenderBox &box)
{
    // Searches depth first: a box with a label of its own answers at once, otherwise the first
    // child that yields words wins and later siblings are not asked.
    if (const std::shared_ptr<runemark::SemanticsNode> node = box.semantics(); node && !node->label.isEmpty())
        return node->label;
    QString words;
    box.visitChildren([&words](RenderBox &child, QPointF) {
        if (words.isEmpty())
            words = spokenWords(child);
    });
    return words;
}

// The application's check box: a 22 by 22 target with an 18 by 18 box,
// filled with the accent colour and a white check mark when checked, a
// border in the tertiary text colour otherwise; the item's content beside
// it, aligned at the top.
class RenderAppCheckbox final : public RenderBox {
public:
    // An empty `onToggle` makes the box read-only: it is drawn the same, but has no hand cursor,
    // no reader action and no effect when clicked.
    RenderAppCheckbox(bool checked, RenderBoxPtr body, double gap, QColor border, std::function<void(bool)> onToggle,
                      QString unnamed)
        : checked_(checked), body_(std::move(body)), gap_(gap), border_(border), onToggle_(std::move(onToggle)),
          unnamed_(std::move(unnamed))
    {
    }
    // A screen reader meets a check box named by its item's words, ticked
    // or not, which it can toggle where a click could.
    std::shared_ptr<runemark::SemanticsNode> semantics() override
    {
        if (!semantics_)
            semantics_ = std::make_shared<runemark::SemanticsNode>();
        // The name is worked out on each call, because it comes from the body's own semantics.
        const QString words = spokenWords(*body_);
        semantics_->label = words.isEmpty() ? unnamed_ : words;
        semantics_->rect = target();
        semantics_->checked = checked_;
        // Set once, and only when there is something to toggle. As with the code block, the
        // handler finds the box by id because the node can outlive it.
        if (onToggle_ && !semantics_->press) {
            const quint64 id = boxId();
            semantics_->press = [id] {
                if (auto *box = dynamic_cast<RenderAppCheckbox *>(RenderBox::liveBox(id)))
                    box->tap();
            };
        }
        return semantics_;
    }
    void paint(QPainter &p, QPointF offset) override
    {
        // The 18 by 18 box sits 2 inside the 22 by 22 target, lowered by the same `top_` as the
        // target.
        const QRectF box(offset + QPointF(2, 2 + top_), QSizeF(18, 18));
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        const QColor accent = accentColor();
        p.setPen(QPen(checked_ ? accent : border_, 1.6));
        p.setBrush(checked_ ? QBrush(accent) : QBrush(Qt::transparent));
        // Half of the 1.6 pen width is taken off each side, so that the stroke stays inside the 18
        // by 18 square.
        p.drawRoundedRect(box.adjusted(0.8, 0.8, -0.8, -0.8), 4, 4);
        if (checked_) {
            const QRectF mark(box.center() - QPointF(7, 7), QSizeF(14, 14));
            p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QList<QPointF>{mark.topLeft() + QPointF(2.5, 7.5), mark.topLeft() + QPointF(5.8, 10.8),
                                          mark.topLeft() + QPointF(11.5, 3.8)});
        }
        p.restore();
        body_->paint(p, offset + QPointF(22 + gap_, 0));
    }
    // This offset must equal the one paint uses, since visitBoxes adds such offsets up to tell
    // where nested boxes are drawn. With the gap of 5 the body starts at 27.
    void visitChildren(const std::function<void(RenderBox &, QPointF)> &f) override { f(*body_, {22 + gap_, 0}); }
    std::optional<double> baseline() const override { return body_->baseline(); }
    // A press on the target belongs to the check box until the release, even when it is read-only.
    // Any other press goes on to the base class.
    bool pointerDown(QPointF pos) override
    {
        if (target().contains(pos)) {
            pressedBox_ = true;
            return true;
        }
        pressedBox_ = false;
        return RenderBox::pointerDown(pos);
    }
    void pointerMove(QPointF pos) override
    {
        // A drag that began on the check box is kept from the base class, which was never told of
        // its press.
        if (!pressedBox_)
            RenderBox::pointerMove(pos);
    }
    void pointerUp(QPointF pos) override
    {
        if (!pressedBox_) {
            RenderBox::pointerUp(pos);
            return;
        }
        pressedBox_ = false;
        // Only asks for the opposite value; `checked_` itself stays. The box changes when the text
        // with the new mark is rendered again.
        if (target().contains(pos) && onToggle_)
            onToggle_(!checked_);
    }
    Qt::CursorShape hover(QPointF pos) override
    {
        if (target().contains(pos))
            return onToggle_ ? Qt::PointingHandCursor : Qt::ArrowCursor;
        return RenderBox::hover(pos);
    }
    bool checked() const { return checked_; }
    bool readOnly() const { return !onToggle_; }
    QRectF targetRect() const { return target(); }
    // What a tap on the box does.
    void tap()
    {
        if (onToggle_)
            onToggle_(!checked_);
    }

protected:
    void performLayout(const BoxConstraints &c) override
    {
        const double rest = c.hasBoundedWidth() ? std::max(0.0, c.maxWidth - 22 - gap_) : runemark::kUnbounded;
        // The body is laid out first, because its baseline and size are needed below.
        body_->layout(BoxConstraints::loose(rest));
        // The box stands level with the first line of the content.
        const double first = body_->baseline().value_or(16);
        // A baseline at 16, also the fallback, puts the target 1 down; one at 24, as in larger
        // text, puts it 9 down; one above 15 leaves it at the top.
        top_ = std::max(0.0, first - 15);
        // The height covers the lowered target too: with `top_` at 9 it is at least 31, even if
        // the body is shorter.
        size_ = c.constrain({22 + gap_ + body_->size().width(), std::max(22.0 + top_, body_->size().height())});
    }

private:
    QRectF target() const { return QRectF(0, top_, 22, 22); }
    bool checked_;
    RenderBoxPtr body_;
    double gap_;
    QColor border_;
    std::function<void(bool)> onToggle_;
    QString unnamed_;
    double top_ = 0;
    bool pressedBox_ = false;
    std::shared_ptr<runemark::SemanticsNode> semantics_;
};

// Describes a check box with its item's content. The body stays a widget until createBox turns
// both into render boxes under the same context.
class AppCheckboxWidget final : public Widget {
public:
    AppCheckboxWidget(bool checked, WidgetPtr body, std::function<void(bool)> onToggle, QString unnamed)
        : checked(checked), body(std::move(body)), onToggle(std::move(onToggle)), unnamed(std::move(unnamed))
    {
    }
    QString describe() const override
    {
        return QStringLiteral("(app-checkbox %1 %2)").arg(checked ? QStringLiteral("on") : QStringLiteral("off"),
                                                          runemark::describeWidget(body));
    }
    RenderBoxPtr createBox(const BuildContext &context) const override
    {
        const OrvaneThemeColors named =
            OrvaneThemeColors::forTheme(orvaneTheme(context.colors().dark ? Brightness::dark : Brightness::light));
        return std::make_unique<RenderAppCheckbox>(checked, body->createBox(context), 5, named.textTertiary, onToggle,
                                                   unnamed);
    }
    const bool checked;
    const WidgetPtr body;
    const std::function<void(bool)> onToggle;
    const QString unnamed; // the name of a check box whose item is empty
};

// The build context of one brightness: the application's colours, links in
// the accent colour (hovered ones too).
BuildContext contextFor(Brightness brightness)
{
    // One entry per brightness, filled at first use, so the accent and theme colours are those of
    // that moment.
    static BuildContext contexts[2];
    static bool made[2] = {false, false};
    const int i = brightness == Brightness::dark ? 1 : 0;
    if (!made[i]) {
        auto theme = std::make_shared<runemark::AppTheme>();
        theme->colorScheme = i ? runemark::ColorScheme::darkScheme() : runemark::ColorScheme::light();
        const OrvaneThemeColors named = OrvaneThemeColors::forTheme(orvaneTheme(brightness));
        // Set before fromTheme() reads the theme, so that the markdown data is derived from the
        // application's text colour.
        theme->colorScheme.onSurface = named.textBody;
        auto data = std::make_shared<runemark::RunemarkThemeData>(runemark::RunemarkThemeData::fromTheme(*theme));
        data->linkColor = accentColor();
        data->linkHoverColor = accentColor();
        theme->markdownExtension = data;
        contexts[i].theme = theme;
        contexts[i].defaultTextStyle.color = named.textBody;
        contexts[i].selectionColor = withOpacity(accentColor(), 0.25);
        made[i] = true;
    }
    BuildContext c = contexts[i];
    // Each returned copy gets a flag of its own; otherwise all contexts of one brightness would
    // share a single one.
    c.themeDependency = std::make_shared<bool>(false);
    return c;
}

} // namespace

// ------------------------------------------------------------ the view

struct MarkdownText::Shared {
    // Callbacks given to the renderer hold Shared weakly and reach the widget through this guarded
    // pointer, so one that fires late finds nothing and does nothing.
    QPointer<MarkdownText> owner;
    // Made once in the constructor and passed to each render, so kept views and new ones share the
    // same slot.
    std::shared_ptr<runemark::LinkTapSlot> linkTap;
    // One part as shown: a code block or a renderer view.  A view is kept
    // while the text changes, so only what changed is rendered again.
    struct Shown {
        // Becomes null if the widget is deleted elsewhere; rebuild() also clears it in the old
        // list to mark a widget as handed over.
        QPointer<QWidget> widget;
        bool code = false;
        // Compared with the new parts at the next rebuild. The language stays empty for a renderer
        // view.
        QString language, text;
        // Where the part starts in the whole text; read when a check box is tapped.
        std::shared_ptr<qsizetype> start;
    };
    std::vector<Shown> shown;
    // Empty until the first rebuild, and then the brightness the parts were made for.
    std::optional<Brightness> brightness;
    // The mention pattern, the same object while the names stay the same:
    // the views' renders stay valid only with the very same pattern.
    QStringList patternNames;
    std::optional<std::vector<runemark::InlinePatternPtr>> mentions;
};

// A widget around one code block drawn on a canvas. Language, code and brightness are fixed at
// construction, so MarkdownText replaces the widget when one of them changes.
CodeBlock::CodeBlock(QString language, QString code, QWidget *parent)
    : QWidget(parent), m_language(std::move(language)), m_code(std::move(code))
{
    setObjectName(QStringLiteral("codeBlock"));
    // What a screen reader reads of the block: its language, then the code.
    setAccessibleName(m_language.trimmed());
    setAccessibleDescription(m_code);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *canvas = new runemark::RunemarkCanvas(this);
    canvas->setObjectName(QStringLiteral("codeBlockCanvas"));
    QPointer<QWidget> self(this);
    // The clipboard is filled even if the block is gone by then; only the message needs a live
    // widget.
    auto copy = [self](const QString &code) {
        QGuiApplication::clipboard()->setText(code);
        if (self)
            showToastFrom(self, app::tr(self).copiedToClipboard);
    };
    AppScope *scope = AppScope::find(parent);
    const Brightness brightness = scope ? scope->brightness() : Brightness::light;
    canvas->setContent(std::make_shared<CodeBlockWidget>(m_language, m_code, app::tr(parent).copyAction, copy),
                       contextFor(brightness));
    layout->addWidget(canvas);
}

runemark::ImageFetchPolicy trackerImagePolicy(const QString &baseUrl)
{
    // Pictures of the tracker's own pages and files; the fetcher adds its
    // own conditions (https on the default port, no address literal of this
    // computer or a private network).
    const QUrl base(baseUrl);
    runemark::ImageFetchPolicy policy;
    // A host is added only for a valid https base that has one; with any other base the list of
    // allowed hosts gets no entry from here.
    if (base.isValid() && base.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && !base.host().isEmpty())
        policy.allowedHosts << base.host();
    return policy;
}

// Each MarkdownText calls this, but the static initializer runs its body once per process. The
// image policy is therefore built from the base address at the first call.
void installMarkdownComponents()
{
    static const bool installed = [] {
        ivra::latex::installMathComponent();
        runemark::ImageLoader::instance().setPolicy(trackerImagePolicy(orvaneBaseUrl()));
        return true;
    }();
    (void)installed;
}

namespace {

// Every box below `box` with its offset from the box's origin.
void visitBoxes(RenderBox &box, QPointF at, const std::function<void(RenderBox &, QPointF)> &f)
{
    // Parents come before children, and offsets add up on the way down, so `f` gets each position
    // relative to the origin passed in first.
    f(box, at);
    box.visitChildren([&](RenderBox &child, QPointF offset) { visitBoxes(child, at + offset, f); });
}

} // namespace

QList<DrawnCheckbox> MarkdownText::drawnCheckboxes() const
{
    QList<DrawnCheckbox> out;
    for (runemark::MarkdownView *view : chunks()) {
        if (!view->box())
            continue;
        // Each view has coordinates of its own; starting from its place in this widget makes all
        // the rectangles comparable.
        const QPointF origin = view->mapTo(this, QPoint(0, 0));
        visitBoxes(*view->box(), origin, [&](RenderBox &box, QPointF at) {
            if (auto *cb = dynamic_cast<RenderAppCheckbox *>(&box))
                out.push_back({cb->checked(), cb->readOnly(), cb->targetRect().translated(at).toAlignedRect()});
        });
    }
    return out;
}

int MarkdownText::renderedFormulas() const
{
    int count = 0;
    for (runemark::MarkdownView *view : chunks()) {
        // A view may have no box yet; its formulas are then not counted.
        if (!view->box())
            continue;
        visitBoxes(*view->box(), {}, [&](RenderBox &box, QPointF) {
            if (dynamic_cast<ivra::latex::RenderMath *>(&box))
                ++count;
        });
    }
    return count;
}

MarkdownText::MarkdownText(QString text, OpenLink onOpenLink, MarkdownTextOptions options, QWidget *parent)
    : QWidget(parent), m_text(std::move(text)), m_onOpenLink(std::move(onOpenLink)), m_options(std::move(options)),
      m_column(new QVBoxLayout(this)), m_shared(std::make_shared<Shared>())
{
    // Must come before rebuild(), which makes views that need the math component.
    installMarkdownComponents();
    setObjectName(QStringLiteral("markdownText"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_shared->owner = this;
    // Held weakly because the slot is itself a member of Shared: a strong pointer here would be a
    // cycle that is never freed.
    std::weak_ptr<Shared> weak = m_shared;
    m_shared->linkTap = runemark::LinkTapSlot::make([weak](const QString &url, const QString &) {
        if (auto shared = weak.lock(); shared && shared->owner)
            shared->owner->openUrl(url);
    });
    rebuild();
}

MarkdownText::~MarkdownText() = default;

void MarkdownText::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // Options are unchanged here, so views may be kept; rebuild() still replaces them all if the
    // brightness differs.
    rebuild(true);
}

void MarkdownText::setOptions(MarkdownTextOptions options)
{
    m_options = std::move(options);
    // Font size, mentions and the toggle state are captured in the configuration of each view, so
    // no view is kept.
    rebuild();
}

QList<runemark::MarkdownView *> MarkdownText::chunks() const
{
    QList<runemark::MarkdownView *> out;
    // The cast relies on rebuild() storing nothing but a MarkdownView in entries not marked as
    // code.
    for (const Shared::Shown &part : m_shared->shown)
        if (!part.code && part.widget)
            out << static_cast<runemark::MarkdownView *>(part.widget.data());
    return out;
}

QList<QWidget *> MarkdownText::codeBlocks() const
{
    QList<QWidget *> out;
    // Lists only the fenced parts; code drawn inside a view through `codeBuilder` does not appear
    // here.
    for (const Shared::Shown &part : m_shared->shown)
        if (part.code && part.widget)
            out << part.widget.data();
    return out;
}

void MarkdownText::openUrl(const QString &url)
{
    // The rest must begin with a slash. An address that merely starts with the same characters,
    // such as a longer host name, is handled below as an outside link.
    if (const auto path = trackerPath(url); path && path->startsWith(u'/')) {
        // Mentions are drawn as links but do nothing when tapped. Command paths are run here, and
        // any other path goes to the handler without the base address.
        if (path->startsWith(QLatin1String("/user/")))
            return;
        if (path->startsWith(QLatin1String("/cmd/"))) {
            launch(runDeviceCommand(QPointer<QWidget>(this), *path));
            return;
        }
        if (m_onOpenLink)
            m_onOpenLink(*path);
        return;
    }
    // Other members' text: only web and mail links reach the system.
    const QUrl target(url);
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto")))
        return;
    AppScope *scope = AppScope::find(this);
    if (scope && scope->services().urlOpener)
        scope->services().urlOpener->open(target);
}

// Only passes the tap on; the text changes when the owner calls setText() with the result.
void MarkdownText::tapCheckbox(CheckboxTap tap)
{
    if (!m_options.onToggleCheckbox)
        return;
    launch(m_options.onToggleCheckbox(tap));
}

// Brings the column in line with the current text, matching old and new parts by place. With
// `keepViews` a code block stays if it is identical, and a renderer view stays even if its text
// changed. If only the code changes between two paragraphs, the block is replaced, the first view
// is untouched and the last one merely gets a new start.
void MarkdownText::rebuild(bool keepViews)
{
    AppScope *scope = AppScope::find(parentWidget() ? parentWidget() : this);
    const Brightness brightness = scope ? scope->brightness() : Brightness::light;
    // Colours are fixed in the build context of a view and in a code block, so a change of
    // brightness replaces them all. The empty optional of the first run differs from any value
    // too.
    if (m_shared->brightness != brightness)
        keepViews = false;
    m_shared->brightness = brightness;
    std::vector<Shared::Shown> kept = std::move(m_shared->shown);
    m_shared->shown.clear();
    const auto drop = [this](QWidget *w) {
        if (!w)
            return;
        // Leaves the layout at once, so that the insert positions below stay right. Deletion waits
        // for the event loop, because a rebuild can be reached from an event of the widget being
        // dropped.
        m_column->removeWidget(w);
        w->hide();
        w->deleteLater();
    };
    if (!keepViews) {
        for (const Shared::Shown &old : kept)
            drop(old.widget);
        kept.clear();
    }
    const BuildContext context = contextFor(brightness);

    runemark::RunemarkConfig base;
    if (m_options.fontSize)
        base.style.fontSize = *m_options.fontSize;
    base.onLinkTap = m_shared->linkTap;
    // Copied into the builder, which can run later than this call.
    const QHash<QString, QString> members = m_options.mentionMembersById;
    // A mention link shows the member's current name: with "42" mapped to "qa", a link to
    // "/user/42" reads "@qa" whatever its text says. An unknown id keeps the link's text but still
    // gets the accent colour, and other links keep the default look.
    base.linkBuilder = [members](const runemark::LinkBuildDetails &details) -> runemark::InlineSpanPtr {
        const auto id = mentionMemberId(details.url);
        if (!id)
            return details.defaultSpan();
        const auto found = members.constFind(*id);
        const QString label = found != members.constEnd() ? QStringLiteral("@") + *found : details.text;
        TextStyle style = details.style;
        style.color = accentColor();
        style.decorationColor = accentColor();
        return details.defaultSpan(runemark::InlineSpanList{runemark::textSpan(label)}, style);
    };
    std::weak_ptr<Shared> weak = m_shared;
    const QString copyLabel = app::tr(this).copyAction;
    // Handles code blocks the renderer meets inside a view, such as indented ones that the fence
    // split leaves in the text.
    base.codeBuilder = [weak, copyLabel](const BuildContext &, const QString &code, const QString &language,
                                         bool) -> WidgetPtr {
        return std::make_shared<CodeBlockWidget>(language, code, copyLabel, [weak](const QString &copied) {
            QGuiApplication::clipboard()->setText(copied);
            if (auto shared = weak.lock(); shared && shared->owner)
                showToastFrom(shared->owner, app::tr(shared->owner).copiedToClipboard);
        });
    };
    if (m_options.mentionNames.isEmpty()) {
        m_shared->mentions.reset();
    } else if (!m_shared->mentions || m_shared->patternNames != m_options.mentionNames) {
        // A new pattern is made only when the names differ, and the names are stored with it for
        // the next comparison.
        m_shared->patternNames = m_options.mentionNames;
        m_shared->mentions = std::vector<runemark::InlinePatternPtr>{runemark::prefixedPattern(
            [](const BuildContext &, const orvane::RegexMatch &match, const TextStyle &style) {
                TextStyle s = style;
                s.color = accentColor();
                s.decoration = int(runemark::TextDecoration::Underline);
                s.decorationColor = accentColor();
                return runemark::textSpan(match.text(), s);
            },
            m_options.mentionNames)};
    }
    base.inlinePatterns = m_shared->mentions;
    const bool toggles = bool(m_options.onToggleCheckbox);
    const QString unnamed = app::tr(this).checklistItem;

    for (const MarkdownPart &part : splitMarkdownByCodeFences(m_text)) {
        const bool code = part.kind == MarkdownPart::Kind::code;
        // Blank text between blocks gets no widget and takes no place, so `at` counts shown parts
        // only, as the kept list does.
        if (!code && part.text.trimmed().isEmpty())
            continue;
        // The part shown at the same place before is kept when it can show
        // this one, else it goes (so the layout holds the parts shown so far,
        // then those not looked at yet).
        const int at = int(m_shared->shown.size());
        // Null when there was no part at this place or its widget has been deleted; a new widget
        // is then inserted.
        Shared::Shown *old = size_t(at) < kept.size() && kept[size_t(at)].widget ? &kept[size_t(at)] : nullptr;
        // A part of the other kind cannot be reused. A code block cannot change its content, so it
        // also goes when language or text differ, whereas a view takes new text through
        // setMarkdown().
        if (old && (old->code != code || (code && (old->language != part.language || old->text != part.text)))) {
            drop(old->widget);
            old->widget = nullptr;
            old = nullptr;
        }
        if (code) {
            if (old) {
                m_shared->shown.push_back(*old);
                // Cleared only after the copy was stored, so that the last loop does not drop a
                // widget that is still shown.
                old->widget = nullptr;
                continue;
            }
            auto *block = new CodeBlock(part.language, part.text, this);
            m_column->insertWidget(at, block);
            m_shared->shown.push_back({block, true, part.language, part.text, nullptr});
            continue;
        }
        auto *view = old ? static_cast<runemark::MarkdownView *>(old->widget.data()) : nullptr;
        // A kept view keeps the same shared number, because its check boxes already hold it. If
        // code above grows by 5 and the part moves from 15 to 20, writing 20 here corrects their
        // taps without a new render.
        const std::shared_ptr<qsizetype> start = view ? old->start : std::make_shared<qsizetype>(0);
        *start = part.start;
        runemark::RunemarkConfig config = base;
        config.checkboxBuilder = [weak, start, toggles, unnamed](const BuildContext &, bool checked, const WidgetPtr &body,
                                                        const runemark::SourcePosition &position) -> WidgetPtr {
            // Stays empty when no toggle handler is set, which makes the check box read-only.
            std::function<void(bool)> onToggle;
            if (toggles) {
                // The positions are read at the tap, so they are right for
                // the text shown then.
                onToggle = [weak, start, position](bool value) {
                    // The position is relative to the part and negative when it can no longer be
                    // found; the tap is then ignored. A part starting at 15 with the box at 2
                    // reports 17, the place where toggledText() looks for the bracket.
                    const qsizetype local = position.resolve();
                    auto shared = weak.lock();
                    if (local < 0 || !shared || !shared->owner)
                        return;
                    shared->owner->tapCheckbox(CheckboxTap{*start + local, value});
                };
            }
            return std::make_shared<AppCheckboxWidget>(checked, body, onToggle, unnamed);
        };
        if (view) {
            old->widget = nullptr;
            // With equal text the view is not rendered again. This is sound because views are kept
            // only when options and brightness are unchanged, and the start was already updated
            // above.
            if (old->text == part.text) {
                m_shared->shown.push_back({view, false, QString(), part.text, start});
                continue;
            }
        } else {
            view = new runemark::MarkdownView(this);
            view->setObjectName(QStringLiteral("markdownChunk"));
            // Set before setMarkdown(), so that the first render already has the right colours.
            view->setBuildContext(context);
            m_column->insertWidget(at, view);
        }
        view->setMarkdown(part.text, config);
        m_shared->shown.push_back({view, false, QString(), part.text, start});
    }
    // What still has a widget here was not taken over: the old parts beyond the end of the new
    // list.
    for (const Shared::Shown &old : kept)
        drop(old.widget);
}

// The parent owns the returned widget; with a null parent the caller does.
MarkdownText *markdownText(QWidget *parent, const QString &text, OpenLink onOpenLink, MarkdownTextOptions options)
{
    return new MarkdownText(text, std::move(onOpenLink), std::move(options), parent);
}

} // namespace orvane::app
