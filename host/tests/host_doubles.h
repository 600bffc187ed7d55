#pragma once

// Doubles of the desktop for the host's tests, and the application's end of
// a channel that records the calls and answers from a script.

#include "host/method_channel.h"
#include "host/platform.h"
#include "support/error.h"
#include "support/testing/run_task.h"
#include "support/wake.h"

#include <QPointer>
#include <QStringList>

#include <deque>
#include <map>

namespace orvane::host::test {

using orvane::test::runTask;
using orvane::test::waitUntil;

inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

struct FakeBadge final : LauncherBadge {
    void setCount(qint64 count) override
    {
        counts << count;
        shown = count >= 1;
    }
    bool isShown() const override { return shown; }
    QList<qint64> counts;
    bool shown = false;
};

struct FakeLoginItem final : LoginItem {
    std::optional<bool> status() override { return enabled; }
    void set(bool value) override
    {
        sets << value;
        if (fails)
            throw Error("Operation not permitted");
        enabled = value;
    }
    std::optional<bool> enabled = false;
    QList<bool> sets;
    bool fails = false;
};

struct FakeNotifications final : DeliveredNotifications {
    QCoro::Task<QList<Delivered>> delivered() override
    {
        QList<Delivered> copy = items;
        co_return copy;
    }
    void remove(const QStringList &ids) override { removed << ids; }
    void removeAll() override { ++removedAll; }
    QList<Delivered> items;
    QList<QStringList> removed;
    int removedAll = 0;
};

struct FakeActivities final : Activities {
    struct Hold final : ActivityHold {
        Hold(FakeActivities *owner, Kind kind) : owner(owner), kind(kind) { ++owner->held[kind]; }
        ~Hold() override { --owner->held[kind]; }
        FakeActivities *owner;
        Kind kind;
    };
    QCoro::Task<std::unique_ptr<ActivityHold>> begin(Kind kind, QString reason) override
    {
        begun << reason;
        std::unique_ptr<ActivityHold> hold = std::make_unique<Hold>(this, kind);
        co_return hold;
    }
    std::map<Kind, int> held;
    QStringList begun;
};

struct FakeWindows final : WindowControl {
    bool hasVisibleWindow() const override { return visible; }
    void bringToFront() override
    {
        ++raised;
        visible = true;
    }
    bool visible = true;
    int raised = 0;
};

// The application's end: records calls, answers each method from a queue
// (the last answer stays), or stays silent for methods in `silent`.  A call
// it stays silent on ends with it, answered "not implemented", as the
// application's end answers when it has gone.
struct ScriptedApp {
    explicit ScriptedApp(MethodChannel &channel) : m_channel(&channel)
    {
        channel.setHandler(MethodChannel::Side::app, [this](QString method, QVariant argument) -> QCoro::Task<ChannelReply> {
            calls << method + (argument.isValid() ? QStringLiteral(":") + argument.toString() : QString());
            if (silent.contains(method)) {
                // Never answers within a test.
                if (!co_await m_silence.sleep(std::chrono::hours(1)))
                    co_return ChannelReply::notImplemented();
            }
            auto &queue = answers[method];
            ChannelReply reply = queue.empty() ? ChannelReply::none() : queue.front();
            if (queue.size() > 1)
                queue.pop_front();
            co_return reply;
        });
    }
    ~ScriptedApp()
    {
        if (m_channel)
            m_channel->setHandler(MethodChannel::Side::app, {});
    }
    ScriptedApp(const ScriptedApp &) = delete;
    ScriptedApp &operator=(const ScriptedApp &) = delete;

    QStringList calls;
    std::map<QString, std::deque<ChannelReply>> answers;
    QStringList silent;

private:
    QPointer<MethodChannel> m_channel;
    Sleeps m_silence;
};

} // namespace orvane::host::test
