// The markdown glue.

#include "app/page/markdown/markdown_glue.h"

#include "runemark/view/markdown_view.h"

#include <QVBoxLayout>

namespace orvane::app {

struct MarkdownText::Shared {};

// Returns false for every line and leaves the output argument untouched.
bool isFenceLine(const QString &, QString *) { return false; }
std::vector<MarkdownPart> splitMarkdownByCodeFences(const QString &) { return {}; }
int countCheckboxes(const QString &) { return 0; }
std::optional<QString> toggleNthCheckbox(const QString &, int) { return std::nullopt; }
std::optional<QString> toggledText(const QString &, const CheckboxTap &) { return std::nullopt; }

// The layout is created with this widget as its parent, so Qt installs it and deletes it along
// with the widget. Text, callback and options are moved in, and no child widgets are made here.
MarkdownText::MarkdownText(QString text, OpenLink onOpenLink, MarkdownTextOptions options, QWidget *parent)
    : QWidget(parent), m_text(std::move(text)), m_onOpenLink(std::move(onOpenLink)), m_options(std::move(options)),
      m_column(new QVBoxLayout(this))
{
}
MarkdownText::~MarkdownText() = default;
// Only stores the text; rebuild() is not called from here.
void MarkdownText::setText(const QString &text) { m_text = text; }
void MarkdownText::setOptions(MarkdownTextOptions options) { m_options = std::move(options); }
QList<runemark::MarkdownView *> MarkdownText::chunks() const { return {}; }
QList<QWidget *> MarkdownText::codeBlocks() const { return {}; }
void MarkdownText::openUrl(const QString &) {}
void MarkdownText::tapCheckbox(CheckboxTap) {}
void MarkdownText::rebuild() {}

// The widget is owned by the given parent. With a null parent the caller has to delete it.
MarkdownText *markdownText(QWidget *parent, const QString &text, OpenLink onOpenLink, MarkdownTextOptions options)
{
    return new MarkdownText(text, std::move(onOpenLink), std::move(options), parent);
}

// Takes both strings by value and moves them into the members, so a caller's temporaries are not
// copied.
CodeBlock::CodeBlock(QString language, QString code, QWidget *parent)
    : QWidget(parent), m_language(std::move(language)), m_code(std::move(code))
{
}

std::optional<QString> trackerPath(const QString &) { return std::nullopt; }
std::optional<QString> mentionMemberId(const QString &) { return std::nullopt; }
std::optional<QString> deviceCmdKindFromPath(const QString &) { return std::nullopt; }
// Finishes without waiting on anything and does not touch the widget.
QCoro::Task<void> runDeviceCommand(QPointer<QWidget>, QString) { co_return; }
bool isContextCard(const CommentView &) { return false; }
// Returns the message unchanged, without consulting isContextCard().
QString contextCardBody(const CommentView &c) { return c.message; }

} // namespace orvane::app
