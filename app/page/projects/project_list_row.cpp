/*
 * Measures, wraps and paints one row of the projects list, keeping measured widths and wrapped
 * lines between layout passes. The setters compare new values with the shown ones, drop the
 * measures that depend on them and ask for a new layout or just a repaint. The size functions and
 * painting then refill what is missing: the right parts' width decides the name's width, that
 * decides the lines, and their count decides the height. Painting uses the same functions as the
 * layout, so a change to one side has to keep the other in step.
 */
#include "app/page/projects/project_list_row.h"

#include "_shared/model.h"
#include "app/page/projects/projects_page.h"
#include "app/theme/theme.h"
#include "app/widgets/text_utils.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace orvane::app {

namespace {

// The row's margins and the space between its parts.
constexpr int kLeft = 14, kTop = 8, kRight = 12, kBottom = 8, kSpacing = 6;
constexpr int kMentionSize = 16;
// Also the pill's least width, so a short number never makes it narrower than it is high.
constexpr int kPillHeight = 18;

} // namespace

// The project id is set here and nowhere else; showProject does not compare it, so a row must be
// given the same project each time.
ProjectListRow::ProjectListRow(const ProjectView &project, const QString &activity, QWidget *parent)
    : QPushButton(parent), m_projectId(project.id)
{
    setObjectName(QStringLiteral("projectRow"));
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    // As narrow as its pane, the name wrapping; as high as its lines.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Fonts come before texts, because the size functions measure the texts with them.
    takeFonts();
    showProject(project, activity);
}

QList<QFont> ProjectListRow::fontsInUse()
{
    // The style sheets' font comes at the polish, and the row's fonts with it.
    ProjectListRow row(ProjectView{}, QString(), nullptr);
    // Polishing normally waits for the first show, which this temporary row never gets.
    row.ensurePolished();
    return {row.m_nameFont, row.m_timeFont, row.m_badgeFont};
}

void ProjectListRow::takeFonts()
{
    m_nameFont = sizedFont(font(), 14);
    m_timeFont = sizedFont(font(), 12);
    m_badgeFont = sizedFont(font(), 10, QFont::Bold);
    // Every row has the same fonts: the name's measures are taken once.
    struct NameMeasures {
        QFont font;
        int least = 0;
        int lineSpacing = 0;
    };
    // Holds the measures of one font, the last seen; a line spacing of 0 means none were taken
    // yet.
    static NameMeasures last;
    if (last.lineSpacing == 0 || !(last.font == m_nameFont)) {
        const QFontMetrics name(m_nameFont);
        last = {m_nameFont, name.horizontalAdvance(QStringLiteral("MMM…")), name.lineSpacing()};
    }
    m_leastNameWidth = last.least;
    m_lineSpacing = last.lineSpacing;
    // Both widths are in pixels of the old fonts. The wrapped lines are not dropped here;
    // changeEvent does that.
    m_rightWidth = -1;
    m_hintedNameWidth = -1;
}

void ProjectListRow::showProject(const ProjectView &project, const QString &activity)
{
    m_key = project.data.key;
    const QString name = project.data.key + QStringLiteral(": ") + project.data.name;
    if (accessibleName() != name)
        setAccessibleName(name);
    if (property("projectKey").toString() != m_key)
        setProperty("projectKey", m_key);
    QString text = name;
    // One paragraph: a line break or a tab of the name is a space here.
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    // Counts the ": " as well: the key "AB" gives 4, the characters paintEvent draws in the accent
    // colour.
    m_keyLength = int(project.data.key.size()) + 2;
    bool changed = false;
    if (text != m_text) {
        m_text = text;
        m_hintedNameWidth = -1;
        forgetLines();
        changed = true;
    }
    // The wrapped lines can stay: they are kept by width, and a new time merely makes the layout
    // ask for another width.
    if (activity != m_activity) {
        m_activity = activity;
        m_rightWidth = -1;
        if (accessibleDescription() != activity)
            setAccessibleDescription(activity);
        changed = true;
    }
    if (changed) {
        updateGeometry();
        update();
    }
}

void ProjectListRow::setMarks(qint64 unread, bool mention)
{
    // The first call goes through even with no unread tasks and no mention, since those equal the
    // initial values of a row whose marks are unknown.
    const bool same = m_marked && unread == m_unread && mention == m_mention;
    m_marked = true;
    // Cleared before the early return: unchanged counts are fresh again too, and hasMarks must say
    // so.
    m_stale = false;
    if (same)
        return;
    m_unread = unread;
    m_mention = mention;
    m_rightWidth = -1;
    updateGeometry();
    update();
}

QString ProjectListRow::unreadText() const
{
    return showsPill() ? QString::number(m_unread) : QString();
}

void ProjectListRow::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    // Selection changes the background alone, so no new layout is needed.
    update();
}

int ProjectListRow::pillWidth() const
{
    // Text 20 pixels wide gives a pill of 32; text 5 wide gives 17, raised to 18.
    return std::max(kPillHeight, QFontMetrics(m_badgeFont).horizontalAdvance(QString::number(m_unread)) + 12);
}

int ProjectListRow::rightPartsWidth() const
{
    // A layout pass asks every row for its height: the widths are measured
    // once, again only when the parts change.
    if (m_rightWidth >= 0)
        return m_rightWidth;
    // The same parts, spaces and conditions as in paintEvent, which moves x by these amounts. A
    // time 30 pixels wide, a mention and an 18 pixel pill make 36 + 22 + 24 = 82.
    int width = 0;
    if (!m_activity.isEmpty())
        width += kSpacing + QFontMetrics(m_timeFont).horizontalAdvance(m_activity);
    if (m_marked && m_mention)
        width += kSpacing + kMentionSize;
    if (showsPill())
        width += kSpacing + pillWidth();
    m_rightWidth = width;
    return width;
}

int ProjectListRow::nameWidthAt(int rowWidth) const
{
    // A row of 300 with 82 on the right leaves the name 192. In a row too narrow for that, the
    // name keeps its least width and pushes the right parts over the margin.
    return std::max(m_leastNameWidth, rowWidth - kLeft - kRight - rightPartsWidth());
}

const std::vector<QString> &ProjectListRow::linesAt(int width) const
{
    for (const Lines &kept : m_kept)
        if (kept.width == width)
            return kept.lines;
    // The index flips between the two slots, so a miss overwrites the older one. A returned
    // reference therefore keeps its lines until the second miss after it.
    m_next = 1 - m_next;
    Lines &entry = m_kept[m_next];
    entry.width = width;
    std::vector<QString> &lines = entry.lines;
    lines.clear();
    QTextLayout layout(m_text, m_nameFont);
    QTextOption option;
    // Breaks inside a word when the word alone is wider than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        // One line is stored already, so this is the second: its own break is ignored and
        // everything from its start to the text's end is elided, which leaves a rest that fits
        // unchanged.
        if (lines.size() == 1) {
            // The second line holds the rest, cut to the width.
            const QString rest = m_text.mid(line.textStart());
            lines.push_back(QFontMetrics(m_nameFont).elidedText(rest, Qt::ElideRight, std::max(1, width)));
            break;
        }
        lines.push_back(m_text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    // At least one line comes back, so a height is never computed from none.
    if (lines.empty())
        lines.push_back(QString());
    return lines;
}

void ProjectListRow::forgetLines()
{
    // No name is laid out at -1, so the slot cannot match and will be filled again.
    for (Lines &kept : m_kept)
        kept.width = -1;
}

int ProjectListRow::nameHeightForWidth(int width) const
{
    return int(linesAt(width).size()) * m_lineSpacing;
}

int ProjectListRow::heightForWidth(int width) const
{
    // With a line spacing of 19, one line needs 19 + 16 = 35 and gets 48; two lines need 38 + 16 =
    // 54.
    return std::max(kHeight, nameHeightForWidth(nameWidthAt(width)) + kTop + kBottom);
}

QSize ProjectListRow::sizeHint() const
{
    if (m_hintedNameWidth < 0) {
        const QFontMetrics metrics(m_nameFont);
        // With an average character of 7 pixels the name asks for at most 281; a longer one wraps.
        m_hintedNameWidth = std::min(metrics.horizontalAdvance(m_text), metrics.averageCharWidth() * 40) + 1;
    }
    const int name = m_hintedNameWidth;
    const int width = kLeft + name + rightPartsWidth() + kRight;
    return {std::max(100, width), heightForWidth(width)};
}

QSize ProjectListRow::minimumSizeHint() const
{
    return {kLeft + m_leastNameWidth + rightPartsWidth() + kRight, kHeight};
}

QRect ProjectListRow::nameRect() const
{
    const int width = nameWidthAt(this->width());
    const int height = nameHeightForWidth(width);
    // Centres the lines between the margins: one line of 19 in a row of 48 starts at 8 + 13 / 2 =
    // 14.
    const int top = kTop + (this->height() - kTop - kBottom - height) / 2;
    return {kLeft, top, width, height};
}

void ProjectListRow::changeEvent(QEvent *event)
{
    // Also reached when a style sheet brings its font at the polish. The kept lines were broken
    // with the old font, so they go along with the measures.
    if (event->type() == QEvent::FontChange) {
        takeFonts();
        forgetLines();
        updateGeometry();
    }
    QPushButton::changeEvent(event);
}

void ProjectListRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_selected)
        p.fillRect(rect(), selectedRowColor());
    else if (underMouse())
        p.fillRect(rect(), themeOf(this).hover);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    const QColor accent = accentColor();

    // The name: the key's part of each line in the accent colour, the rest
    // in the strong text colour.
    const QRect name = nameRect();
    const QFontMetrics metrics(m_nameFont);
    p.setFont(m_nameFont);
    // drawText with a point takes the baseline, not the top, hence the ascent.
    int y = name.top() + metrics.ascent();
    int start = 0; // of the line in the text
    for (const QString &line : linesAt(name.width())) {
        // The part of this line that belongs to the key. With a key length of 4 and a first line
        // of 10 characters, the first line gets 4 and the second, at 4 - 10, is clamped to 0; a
        // key of 12 would colour 10 and then 2.
        const int keyPart = std::clamp(m_keyLength - start, 0, int(line.size()));
        p.setPen(accent);
        p.drawText(name.left(), y, line.left(keyPart));
        p.setPen(colors.textStrong);
        p.drawText(name.left() + metrics.horizontalAdvance(line.left(keyPart)), y, line.mid(keyPart));
        start += int(line.size());
        y += metrics.lineSpacing();
    }

    // The parts right of the name, each centred in the row's height.
    const int middle = kTop + (height() - kTop - kBottom) / 2;
    // QRect::right() is the last pixel inside the rectangle, so the next part begins one further.
    int x = name.right() + 1;
    if (!m_activity.isEmpty()) {
        const QFontMetrics time(m_timeFont);
        x += kSpacing;
        p.setFont(m_timeFont);
        p.setPen(colors.textTertiary);
        const int width = time.horizontalAdvance(m_activity);
        p.drawText(QRect(x, kTop, width, height() - kTop - kBottom), Qt::AlignLeft | Qt::AlignVCenter, m_activity);
        x += width;
    }
    // Until setMarks is called the counts are unknown, and rightPartsWidth has kept no room for
    // them.
    if (!m_marked)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(m_badgeFont);
    if (m_mention) {
        x += kSpacing;
        const QRect mark(x, middle - kMentionSize / 2, kMentionSize, kMentionSize);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawEllipse(mark);
        // The pen was off to draw the circle without an outline; text needs one again.
        p.setPen(Qt::white);
        p.drawText(mark, Qt::AlignCenter, QStringLiteral("@"));
        x += kMentionSize;
    }
    if (showsPill()) {
        x += kSpacing;
        // In a row of 48 the middle is 24, so the pill starts at 15 and the mention mark at 16.
        const QRect pill(x, middle - kPillHeight / 2, pillWidth(), kPillHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawRoundedRect(pill, kPillHeight / 2, kPillHeight / 2);
        p.setPen(Qt::white);
        p.drawText(pill, Qt::AlignCenter, unreadText());
    }
}

} // namespace orvane::app
