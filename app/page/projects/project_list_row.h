#pragma once

#include <QPushButton>

#include <array>
#include <vector>

namespace orvane {
struct ProjectView;
}

namespace orvane::app {

// One project of the projects list: a flat button that lays out and paints
// its parts itself, with no child widgets (a long list makes ten of these in
// a turn, and each child would be polished, shown and laid out on its own):
//
// - "KEY: name", the key and its colon in the accent colour, the name in the
//   strong text colour, wrapped to at most two lines, the second cut with an
//   ellipsis when the name is longer;
// - the time of the project's last activity, in the tertiary text colour;
// - the "@" mark of an unread mention and the pill of the unread tasks, once
//   they are known (`setMarks`).
//
// Its accessible name is "KEY: name", its description the time shown.
class ProjectListRow : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 48; // of a row whose name takes one line

    ProjectListRow(const ProjectView &project, const QString &activity, QWidget *parent);

    // The fonts a row draws with, as a styled row has them: the name's, the
    // time's and the unread pill's.
    static QList<QFont> fontsInUse();

    // Shows the project's texts; what already shows them stays as it is.
    void showProject(const ProjectView &project, const QString &activity);

    // The marks, asked of the replica when the row comes into view, and
    // again after a change of the replica.
    bool hasMarks() const { return m_marked && !m_stale; }
    bool wasMarked() const { return m_marked; }
    void setMarksStale() { m_stale = m_marked; }
    void setMarks(qint64 unread, bool mention);

    void setSelected(bool selected);
    bool selected() const { return m_selected; }

    const QString &key() const { return m_key; }
    const QString &projectId() const { return m_projectId; }

    // What the row shows: the plain "KEY: name" (a line break or a tab of
    // the name is a space), the activity's time, the unread pill's text
    // (empty with none) and whether the mention mark shows.
    const QString &nameText() const { return m_text; }
    const QString &activity() const { return m_activity; }
    QString unreadText() const;
    bool showsMention() const { return m_marked && m_mention; }
    // The height of the name's lines at `width` of the name's own.
    int nameHeightForWidth(int width) const;
    // Where the name is drawn in the row as it is now.
    QRect nameRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Lines {
        int width = -1;
        std::vector<QString> lines;
    };
    // The name's lines at `width`: at most two, the second ending in an
    // ellipsis when the text goes on.  The lines of the last two widths
    // asked are kept: a pass of the layout asks for the width it hints and
    // for the width it gives.
    const std::vector<QString> &linesAt(int width) const;
    void forgetLines();
    void takeFonts();
    // The width of the parts right of the name, each with the space before it.
    int rightPartsWidth() const;
    int nameWidthAt(int rowWidth) const;
    // The pill of the unread tasks shows once they are known and some are.
    bool showsPill() const { return m_marked && m_unread > 0; }
    int pillWidth() const;

    QString m_key, m_projectId, m_text, m_activity;
    int m_keyLength = 0;
    QFont m_nameFont, m_timeFont, m_badgeFont;
    // Of the fonts: the narrowest name ("MMM…") and the name's line spacing.
    int m_leastNameWidth = 0;
    int m_lineSpacing = 0;
    // The parts right of the name; -1 until measured.
    mutable int m_rightWidth = -1;
    // The name's width in the size hint (at most about 40 characters); -1
    // until measured.
    mutable int m_hintedNameWidth = -1;
    qint64 m_unread = 0;
    bool m_mention = false;
    bool m_selected = false;
    bool m_marked = false;
    bool m_stale = false;
    mutable std::array<Lines, 2> m_kept;
    mutable int m_next = 0;
};

} // namespace orvane::app
