// A reader's question for a child by an index it counted before the widget
// lost children: the board's scroll area once its scroll bar went, a plain
// container once a child went.  No child answers, and nothing is read past
// the end of the children.

#include "boards_fixture.h"

#include "app/page/board/task_table.h"
#include "app/widgets/accessible_children.h"
#include "app/widgets/activatable.h"

#include <QAccessible>
#include <QScrollArea>
#include <QScrollBar>

namespace orvane::app::test {
namespace {

struct Pressable : ActivatableWidget {
    void activate() override {}
};

struct AccessibleChildren : BoardsFixture {
    void SetUp() override
    {
        BoardsFixture::SetUp();
        installGuardedWidgetAccessibility();
    }
};

// Out of range, before and after the loss.
void expectNoChildPastTheEnd(QAccessibleInterface *iface)
{
    ASSERT_NE(iface, nullptr);
    const int count = iface->childCount();
    EXPECT_EQ(iface->child(count), nullptr);
    EXPECT_EQ(iface->child(count + 1), nullptr);
    EXPECT_EQ(iface->child(-1), nullptr);
}

TEST_F(AccessibleChildren, AnIndexCountedBeforeTheWidgetLostChildrenFindsNone)
{
    // A scroll area whose vertical scroll bar shows, then goes.
    QScrollArea area;
    area.resize(200, 200);
    auto *content = new QWidget;
    content->setMinimumSize(100, 1000);
    area.setWidget(content);
    area.setWidgetResizable(true);
    area.show();
    ASSERT_TRUE(waitUntil([&] { return area.verticalScrollBar()->isVisible(); }));
    QAccessibleInterface *scroll = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(scroll, nullptr);
    const int counted = scroll->childCount();
    ASSERT_EQ(counted, 2) << "the viewport and the scroll bar";
    EXPECT_EQ(scroll->indexOfChild(scroll->child(1)), 1);
    expectNoChildPastTheEnd(scroll);
    content->setMinimumSize(100, 50);
    ASSERT_TRUE(waitUntil([&] { return !area.verticalScrollBar()->isVisible(); }));
    EXPECT_EQ(scroll->childCount(), 1);
    EXPECT_EQ(scroll->child(counted - 1), nullptr);
    expectNoChildPastTheEnd(scroll);

    // A plain container and an activatable one, each losing a child.
    QWidget plain;
    Pressable activatable;
    for (QWidget *box : {&plain, static_cast<QWidget *>(&activatable)}) {
        SCOPED_TRACE(box->metaObject()->className());
        auto *first = new QWidget(box);
        new QWidget(box);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(box);
        ASSERT_NE(iface, nullptr);
        ASSERT_EQ(iface->childCount(), 2);
        delete first;
        EXPECT_EQ(iface->childCount(), 1);
        EXPECT_EQ(iface->child(1), nullptr);
        expectNoChildPastTheEnd(iface);
    }

    // The board's own tables, their scroll bars as they are.
    const QString abc = data->project(QStringLiteral("ABC"));
    for (int i = 1; i <= 30; ++i)
        task(abc, i, QStringLiteral("Card %1").arg(i));
    BoardPage *page = openBoard(QStringLiteral("/ABC"));
    ASSERT_NE(page, nullptr);
    const QList<TaskTable *> tables = page->findChildren<TaskTable *>();
    ASSERT_FALSE(tables.isEmpty());
    for (TaskTable *table : tables)
        expectNoChildPastTheEnd(QAccessible::queryAccessibleInterface(table));
}

} // namespace
} // namespace orvane::app::test
