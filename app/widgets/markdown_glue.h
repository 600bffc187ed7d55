#pragma once

// The application's one way of showing markdown (task descriptions,
// comments, context cards): the text is cut at fenced code blocks, each code
// block is shown as a plain monospace block with a copy button, and every
// other stretch goes to the markdown renderer with the application's links
// (member mentions by name, tracker links routed inside the application,
// command links turned into device commands, other links opened by the
// system), its task-list check boxes and a mention highlight.  Formulas
// render through the math display component (installMathComponent).
//
// A tapped check box is identified by where the renderer found it: the
// offset of its "[" in the text given to MarkdownText.  `toggledText` flips
// exactly that box, and refuses when the text no longer has a box there, so
// the line that changes is always the one the user saw.

#include "_shared/model.h"
#include "runemark/view/image_source.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace runemark {
class MarkdownView;
}

namespace orvane::app {

// ------------------------------------------------------------ the split

// One part of a text cut at fence lines.  Every line of a part is followed
// by "\n".
struct MarkdownPart {
    enum class Kind { text, code };
    Kind kind = Kind::text;
    QString text;      // the text, or the code
    QString language;  // of a code part's opening fence (trimmed info text)
    // Offset in the whole text of the part's first line (for a code part,
    // of the first line after the opening fence).
    qsizetype start = 0;
    bool operator==(const MarkdownPart &) const = default;
};

// A fence line: any leading white space, then three or more backticks or
// three or more tildes.
bool isFenceLine(const QString &line, QString *marker = nullptr);
std::vector<MarkdownPart> splitMarkdownByCodeFences(const QString &text);
// The task-list lines of a text outside fenced code ("- [ ] ", "1) [x] ",
// "[X] " ...).
int countCheckboxes(const QString &text);
// The text with the mark of the index-th such line flipped; none when the
// text has fewer.  (Counted by pattern, for callers that only have an index;
// the views toggle by position, see toggledText.)
std::optional<QString> toggleNthCheckbox(const QString &text, int index);

// A tapped task check box.
struct CheckboxTap {
    // Where its "[" stands in the text given to the view.
    qsizetype offset = -1;
    // The value the tap asks for (the opposite of what was shown).
    bool checked = false;
};
// The text with the tapped box flipped, or none when no box stands at the
// tap's offset any more (the text changed since it was drawn).
std::optional<QString> toggledText(const QString &text, const CheckboxTap &tap);

// --------------------------------------------------------- the component

// Called with the in-app path of a tracker link that is neither a mention
// nor a command ("/ABC-12?comment_id=42").
using OpenLink = std::function<void(const QString &path)>;
// Saves the text with the box flipped; a failure is the caller's to show.
using CheckboxToggle = std::function<QCoro::Task<void>(CheckboxTap tap)>;

struct MarkdownTextOptions {
    // Base font size of the text; none keeps the renderer's.
    std::optional<double> fontSize;
    // Display names of members: "@" + one of them is highlighted.
    QStringList mentionNames;
    // Member id to display name, for member mention links.
    QHash<QString, QString> mentionMembersById;
    // None shows the check boxes read-only.
    CheckboxToggle onToggleCheckbox;
};

// A check box as drawn: its value, whether a tap changes it, and its tap
// target in the coordinates of the MarkdownText.
struct DrawnCheckbox {
    bool checked = false;
    bool readOnly = true;
    QRect target;
};

// Registers the math display component with the renderer (formulas through
// the typesetter, with its package emulations) and lets network images come
// from the tracker's host (trackerImagePolicy of the server's address); the
// program calls it at start, and the first MarkdownText makes sure of it.
void installMarkdownComponents();

// The network images rendered text may fetch: those of the server's host
// when it is reached over https; none otherwise.
runemark::ImageFetchPolicy trackerImagePolicy(const QString &baseUrl);

class MarkdownText : public QWidget {
    Q_OBJECT
public:
    MarkdownText(QString text, OpenLink onOpenLink, MarkdownTextOptions options = {}, QWidget *parent = nullptr);
    ~MarkdownText() override;

    const QString &text() const { return m_text; }
    // Shows another text (parts that did not change keep their render).
    void setText(const QString &text);
    void setOptions(MarkdownTextOptions options);
    const MarkdownTextOptions &options() const { return m_options; }

    // The renderer views and code blocks, in order (tests and screenshots).
    QList<runemark::MarkdownView *> chunks() const;
    QList<QWidget *> codeBlocks() const;
    // The check boxes laid out now, in document order.
    QList<DrawnCheckbox> drawnCheckboxes() const;
    // The formulas laid out now: how many render through the math
    // component, and how many show their source because they failed.
    int renderedFormulas() const;

    // What a tap on a link does (the link-tap handler): routes tracker
    // links, runs command links, opens http, https and mailto links in the
    // system; anything else is ignored.
    void openUrl(const QString &url);
    // What a tap on a check box does.
    void tapCheckbox(CheckboxTap tap);

private:
    struct Shared;
    // With `keepViews` the views shown stay and are given their new text.
    void rebuild(bool keepViews = false);

    QString m_text;
    OpenLink m_onOpenLink;
    MarkdownTextOptions m_options;
    QVBoxLayout *m_column;
    std::shared_ptr<Shared> m_shared;
};

// The component that shows `text` (Part of every screen that shows
// markdown).
MarkdownText *markdownText(QWidget *parent, const QString &text, OpenLink onOpenLink,
                           MarkdownTextOptions options = {});

// A plain monospace code block on the input-plaque colour: the language (when
// not blank) and a copy button above the code as stored.
class CodeBlock : public QWidget {
    Q_OBJECT
public:
    CodeBlock(QString language, QString code, QWidget *parent = nullptr);
    const QString &language() const { return m_language; }
    const QString &code() const { return m_code; }

private:
    QString m_language;
    QString m_code;
};

// ---------------------------------------------------------------- links

// Whether a URL starts with the tracker's web address; the in-app path is
// what follows it.
std::optional<QString> trackerPath(const QString &url);
// The member identifier of a member mention link, or none.
std::optional<QString> mentionMemberId(const QString &url);
// "run_stop" for "/cmd/run-stop?task=ABC-12"; none unless the path has
// exactly the two segments "cmd" and a non-empty kind.
std::optional<QString> deviceCmdKindFromPath(const QString &path);
// The in-app path of a command link: "run_stop" asks to stop the bot run of
// the task (confirmed, then a device command to the bot's host); other kinds
// do nothing.
QCoro::Task<void> runDeviceCommand(QPointer<QWidget> context, QString path);

// ------------------------------------------------------------ context cards

bool isContextCard(const CommentView &comment);
// The text without its first "📌 Контекст", trimmed.
QString contextCardBody(const CommentView &comment);

} // namespace orvane::app
