/*
 * Checks that a state container shows an answer only if it is newer than what already shows, and
 * that nothing is written once the container is closed or destroyed. Every load of the test
 * subclass waits on a gate of its own, so a test chooses the order of the answers by completing
 * gates and then running the matching task to its end. The recorded announcements and the final
 * state tell what got through.
 */
#include "app/utils/state_container.h"

#include "_shared/sync/completion.h"
#include "support/testing/run_task.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvane::app::test {
namespace {

using orvane::test::runTask;

// A container whose loads answer when the test completes their gates.
class Loader final : public StateContainer<int> {
public:
    QCoro::Task<void> load(int value)
    {
        // Both are taken before the wait, since the container may be gone when the coroutine
        // resumes. After the wait isOpen is asked first, so that the member call isLatestLoad is
        // not reached on a destroyed container.
        const Lifetime life = lifetime();
        const quint64 number = startLoad();
        auto gate = std::make_shared<Completion>();
        gates.push_back(gate);
        co_await Completion::wait(gate);
        if (!life.isOpen() || !isLatestLoad(number))
            co_return;
        setState(value);
    }
    using StateContainer::lifetime;
    using StateContainer::markClosed;
    using StateContainer::setState;

    std::vector<std::shared_ptr<Completion>> gates;
    std::vector<int> announced;

private:
    void announce() override { announced.push_back(state()); }
};

TEST(StateContainer, ALateAnswerOfAnOlderLoadIsDropped)
{
    Loader loader;
    QCoro::Task<void> older = loader.load(1);
    QCoro::Task<void> newer = loader.load(2);
    // A load runs up to its wait as soon as it is called, so gates stand in call order and gate 1
    // answers with 2.
    loader.gates[1]->complete();
    runTask(std::move(newer));
    loader.gates[0]->complete();
    runTask(std::move(older));
    EXPECT_EQ(loader.state(), 2);
    EXPECT_EQ(loader.announced, std::vector<int>{2});
}

// Changes that come faster than a load takes start a new load before the
// one before it ends: each answer newer than what shows is shown (showing
// only the load started last showed nothing while they kept coming).
TEST(StateContainer, LoadsThatKeepOverlappingStillShowEachNewerAnswer)
{
    Loader loader;
    QCoro::Task<void> first = loader.load(1);
    QCoro::Task<void> second = loader.load(2);
    loader.gates[0]->complete();
    runTask(std::move(first));
    QCoro::Task<void> third = loader.load(3);
    loader.gates[1]->complete();
    runTask(std::move(second));
    QCoro::Task<void> fourth = loader.load(4);
    loader.gates[3]->complete();
    runTask(std::move(fourth));
    loader.gates[2]->complete();
    runTask(std::move(third));
    EXPECT_EQ(loader.announced, (std::vector<int>{1, 2, 4})) << "the third ended after the fourth showed";
    EXPECT_EQ(loader.state(), 4);
}

TEST(StateContainer, ALoadEndingAfterTheCloseOrTheEndTouchesNothing)
{
    auto loader = std::make_unique<Loader>();
    QCoro::Task<void> closedMeanwhile = loader->load(1);
    const Lifetime life = loader->lifetime();
    EXPECT_TRUE(loader->markClosed());
    EXPECT_FALSE(loader->markClosed()) << "closing twice closes once";
    EXPECT_FALSE(life.isOpen());
    EXPECT_TRUE(life.exists());
    loader->gates[0]->complete();
    runTask(std::move(closedMeanwhile));
    // A direct write after the close is ignored too: the state keeps its initial 0.
    loader->setState(3);
    EXPECT_EQ(loader->state(), 0);
    EXPECT_TRUE(loader->announced.empty());

    auto other = std::make_unique<Loader>();
    QCoro::Task<void> goneMeanwhile = other->load(1);
    std::shared_ptr<Completion> gate = other->gates[0];
    const Lifetime otherLife = other->lifetime();
    // The gate and the lifetime were copied out beforehand, as the suspended load must still be
    // finished without its container.
    other.reset();
    EXPECT_FALSE(otherLife.exists());
    gate->complete();
    runTask(std::move(goneMeanwhile));
}

} // namespace
} // namespace orvane::app::test
