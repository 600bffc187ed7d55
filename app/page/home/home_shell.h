#pragma once

// The home screen: the tabs Tasks, Bots and Settings on a navigation rail
// (space at least 720 wide) or a bottom bar.  In a wide space the Tasks tab is
// split: the projects list, a draggable divider and a pane that shows a board,
// an archive or the bots board.  While the split is laid out the shell is the
// process-wide pane opener, so task and archive links open in the pane.

#include "_shared/model.h"
#include "app/router/navigator.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

class QStackedWidget;

namespace orvane {
class Preferences;
} // namespace orvane

namespace orvane::app {

class BottomNavBar;
class NavigationRail;
class PaneDivider;
class ScreenFactory;

enum class HomeTab { tasks, bots, settings };

inline constexpr double kMinProjectsWidth = 240;
inline constexpr double kMaxProjectsWidth = 560;
inline const char *const kProjectsPaneWidthKey = "shell.projectsPaneWidth";

// The column width rule of the split: W is the shell's width, A the split's.
struct ColumnBounds {
    double width;
    double upper;
};
ColumnBounds projectsColumnBounds(double shellWidth, double splitWidth, std::optional<double> chosen);

class HomeShell : public QWidget, public CarriesState {
    Q_OBJECT
public:
    HomeShell(ScreenFactory &screens, HomeTab tab, std::optional<QString> location, QWidget *parent);
    ~HomeShell() override;

    // What the shell shows; for tests and the screenshot run.
    HomeTab tab() const { return m_tab; }
    bool railShown() const;
    bool bottomBarShown() const;
    bool splitShown() const { return m_split != nullptr; }
    bool paneOpen() const { return m_paneOpen; }
    QString paneScreenKey() const;
    QWidget *paneScreen() const { return m_paneScreen; }
    QWidget *projectsColumn() const { return m_projects; }
    PaneDivider *divider() const { return m_divider; }
    std::optional<double> chosenProjectsWidth() const { return m_projectsWidth; }
    bool isTabBuilt(HomeTab tab) const { return m_builtTabs.contains(int(tab)); }
    QWidget *tabPage(HomeTab tab) const;

    void openBoard(std::optional<QString> key, std::optional<QString> projectId = std::nullopt);
    void openBotsBoard();
    void autoSelectFirst(const QList<ProjectView> &projects);
    void openInPane(const QString &link);
    void onTab(int index);

    // The tab and the pane's choice, kept over a theme change.
    QVariant carriedState() const override;
    void takeCarriedState(const QVariant &state) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void relayout();
    void layoutTasksSplit(QRect area);
    void buildTabs();
    void rebuildTasksTab();
    void rebuildPane();
    void paneChanged();
    void setProjectsWidth(double width);
    void saveProjectsWidth(double width);
    Preferences *preferences() const;

    ScreenFactory &m_screens;
    HomeTab m_tab;
    QSet<int> m_builtTabs;
    bool m_paneOpen = false;
    std::optional<QString> m_paneKey, m_paneProjectId, m_paneCommentId;
    bool m_paneArchive = false;
    bool m_paneBots = false;
    int m_paneVersion = 0;
    std::optional<double> m_projectsWidth;

    bool m_wide = false;
    bool m_railMode = false;
    NavigationRail *m_rail = nullptr;
    QWidget *m_railLine = nullptr;
    BottomNavBar *m_bottom = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_tabPages[3] = {nullptr, nullptr, nullptr};
    QWidget *m_split = nullptr;
    QWidget *m_projects = nullptr;
    QPointer<QWidget> m_paneScreen;
    PaneDivider *m_divider = nullptr;
    bool m_tasksBuiltWide = false;
    bool m_tasksBuilt = false;
};

// The divider between the projects column and the pane: an area 11 wide
// whose visible line lies on the column's border.
class PaneDivider : public QWidget {
    Q_OBJECT
public:
    PaneDivider(QWidget *parent);
    void setBounds(double width, double maxWidth);
    bool isActive() const { return m_active; }
    double dragWidth() const { return m_dragWidth; }

    // The drag steps, in global x; also used by the mouse handlers.
    void dragStart(double globalX);
    void dragUpdate(double globalX);
    void dragEnd();

signals:
    void changed(double width);
    void committed(double width);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    double m_width = 0, m_maxWidth = 0;
    bool m_active = false;
    bool m_dragging = false;
    double m_dragStartX = 0, m_dragStartWidth = 0, m_dragWidth = 0;
};

} // namespace orvane::app
