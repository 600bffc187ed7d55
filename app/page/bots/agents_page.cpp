/*
 * Draws the bots page from the state of its AgentsCubit and turns clicks into loads, dialogs,
 * device commands and navigation. The first time the page is shown it starts a load; each new
 * state then comes back through stateChanged to render, which keeps one scroll area and replaces
 * only the banner, the host groups or the daemons card when they differ. Headers, tiles and cards
 * are built from the state of that moment and are not updated in place. Work that waits is a
 * coroutine holding QPointers, because the page or the container can be gone when it resumes.
 */
#include "app/page/bots/agents_page.h"

#include "_shared/local_orvane.h"
#include "app/app_scope.h"
#include "app/l10n/bots_texts.h"
#include "app/l10n/failure_texts.h"
#include "app/page/bots/agent_details_page.h"
#include "app/page/bots/bots_seams.h"
#include "app/page/bots/vm_bot_wizard.h"
#include "app/router/navigator.h"
#include "app/theme/theme.h"
#include "app/utils/formatting.h"
#include "app/utils/uncaught.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/icons.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/progress.h"
#include "app/widgets/section_card.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"
#include "app/widgets/toast_host.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QSignalBlocker>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace orvane::app {

namespace {

const QColor kOnline(0x2E, 0xA0, 0x43);
const QColor kBatteryLow(0xE5, 0x39, 0x35);

QLabel *lineLabel(const QString &text, int size, const QColor &color, QWidget *parent,
                 QFont::Weight weight = QFont::Normal)
{
    auto *label = new QLabel(text, parent);
    label->setFont(sizedFont(label->font(), size, weight));
    setTextColor(label, color);
    return label;
}

// A round badge with the robot icon.
class RobotBadge : public QWidget {
public:
    // Takes no mouse events, so a click on the badge inside a tile reaches the tile.
    RobotBadge(int size, const QColor &background, const QColor &foreground, QWidget *parent)
        : QWidget(parent), m_background(background), m_foreground(foreground)
    {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_background);
        p.drawEllipse(rect());
        // The icon keeps 24 % of the width free on each side: in a badge of 40 that is 9.6, which
        // leaves an icon of 20.8.
        const qreal inset = width() * 0.24;
        paintIcon(p, IconKind::robot, QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_foreground);
    }

private:
    QColor m_background, m_foreground;
};

// A round mark of 8 pixels for presence and running state. Its colour is fixed when it is built,
// so another state needs another Dot.
class Dot : public QWidget {
public:
    Dot(const QColor &color, QWidget *parent) : QWidget(parent), m_color(color) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(rect());
    }

private:
    QColor m_color;
};

// A row the user taps: hover and press looks, a click signal.
class TileButton : public QPushButton {
public:
    explicit TileButton(QWidget *parent) : QPushButton(parent)
    {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left;"
                                     " padding: 0; min-height: 0; }"));
    }
    // The tile's content sits in a layout, while QPushButton reckons its hint from its own text
    // and icon, which are empty here. Without the layout's hint the row would not get the height
    // of its labels.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The base class is not called, so nothing of the button itself is drawn except the hover
    // fill; what the user reads is painted by the child widgets.
    void paintEvent(QPaintEvent *) override
    {
        if (underMouse())
            QPainter(this).fillRect(rect(), themeOf(this).hover);
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Small parts

AgentSettingRow::AgentSettingRow(const QString &label, const QString &value, bool mono, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("agentSettingRow"));
    // The colours are read once from the parent's theme and stay with the labels.
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 5, 0, 5);
    row->setSpacing(8);
    m_label = lineLabel(label, 13, colors.textSecondary, this);
    // The same width in each row lines the values up in one column, and a longer label wraps
    // instead of pushing its value aside.
    m_label->setFixedWidth(110);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(m_label, 0, Qt::AlignTop);
    m_value = lineLabel(value, 13, colors.textBody, this);
    if (mono) {
        m_value->setFont(monospaced(m_value->font()));
    }
    m_value->setWordWrap(true);
    // Lets the user select a value, such as a path, and copy it.
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(m_value, 1, Qt::AlignTop);
}

QString AgentSettingRow::labelText() const
{
    return m_label->text();
}

QString AgentSettingRow::valueText() const
{
    return m_value->text();
}

BatteryIcon::BatteryIcon(int bars, const QColor &color, QWidget *parent)
    : QWidget(parent), m_bars(bars), m_color(color)
{
    setObjectName(QStringLiteral("batteryIcon"));
    setFixedSize(sizeHint());
}

// Draws the outline, the small pole on its right and then the bars from the left. The count is not
// clamped here: the body has room for the six that batteryBars gives at most, and a seventh would
// cross the outline.
void BatteryIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body(1, 1.5, 18, 10);
    p.setPen(QPen(m_color, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body, 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawRect(QRectF(19.6, 4.5, 1.8, 4));
    // Six bars share the body less 1.5 at both ends and five gaps of 0.8: (18 - 3 - 4) / 6 is
    // about 1.83. The sixth bar then ends at 17.5, which is 1.5 short of the body's right edge at
    // 19.
    const qreal barWidth = (body.width() - 3 - 5 * 0.8) / 6;
    for (int i = 0; i < m_bars; ++i)
        p.drawRect(QRectF(body.left() + 1.5 + i * (barWidth + 0.8), body.top() + 1.6, barWidth, body.height() - 3.2));
}

// A check box for starting at login that shows what the host reports. m_value is the last state
// known from the host and none while there is no answer; m_busy is set while a change is under
// way. The box follows these two through show_, so it is not itself the record of the setting.
LoginItemToggle::LoginItemToggle(AppScope &scope, QWidget *parent) : QWidget(parent), m_scope(scope)
{
    setObjectName(QStringLiteral("loginItemToggle"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_box = new QCheckBox(botsTr(parent).launchAtLogin, this);
    m_box->setFont(sizedFont(m_box->font(), 13));
    row->addWidget(m_box);
    row->addStretch(1);
    // Takes no space until the host has answered.
    hide();
    // Any change of the box (a click, the keyboard, assistive technology's
    // "Toggle") sets the login item; the box set from the answer does not.
    connect(m_box, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_busy && m_value != on)
            launch(change(this, on));
    });
    // Comes last because the coroutine runs at once up to its first wait: without a host it calls
    // show_ while still inside this constructor, and the box must exist by then.
    launch(read(this));
}

void LoginItemToggle::show_()
{
    // No answer, a failed question and a missing host look the same: the toggle stays hidden.
    if (!m_value) {
        hide();
        return;
    }
    const QSignalBlocker quiet(m_box);
    // Also undoes the user's own tick while the change is under way. With m_value false, a click
    // ticks the box, change() calls this with m_value still false, and the box stands unticked and
    // disabled until the host has agreed.
    m_box->setChecked(*m_value);
    m_box->setEnabled(!m_busy);
    show();
}

// Asks the host once, when the toggle is built. `self` is used unchecked before the wait, since
// the constructor starts this directly, and checked after it.
QCoro::Task<void> LoginItemToggle::read(QPointer<LoginItemToggle> self)
{
    HostServices *host = self->m_scope.services().host;
    std::optional<bool> value;
    if (host) {
        try {
            QCoro::Task<std::optional<bool>> asking = host->loginItemStatus();
            value = co_await std::move(asking);
        } catch (...) {
            value.reset();
        }
    }
    if (!self)
        co_return;
    self->m_value = value;
    self->show_();
}

// Sets the login item and takes over the new value only after the host has accepted it. On failure
// m_value is left alone, so the last show_ brings back the old setting.
QCoro::Task<void> LoginItemToggle::change(QPointer<LoginItemToggle> self, bool on)
{
    HostServices *host = self->m_scope.services().host;
    self->m_busy = true;
    self->show_();
    std::exception_ptr failure;
    try {
        // A missing host takes the same way as a refusal by the host, so the user gets the alert
        // in both cases.
        if (!host)
            throw Error("loginItem");
        QCoro::Task<void> setting = host->loginItemSet(on);
        co_await std::move(setting);
    } catch (...) {
        // Kept for later because the alert needs the widget, and whether that still exists is
        // checked only after the wait.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure)
        self->m_value = on;
    else
        alert(self, app::tr(self).failed, readableFailure(failureMessage(failure), self));
    self->m_busy = false;
    self->show_();
}

// ---------------------------------------------------------------------------
// The page

AgentsPage::AgentsPage(AppScope &scope, QWidget *parent) : QWidget(parent), m_scope(scope)
{
    setObjectName(QStringLiteral("agentsPage"));
    // A child of the page, shared with the wizards and the details pages opened from here. They
    // hold it through a QPointer or must expect it to close with this page.
    m_cubit = new AgentsCubit(scope, this);
    connect(m_cubit, &AgentsCubit::stateChanged, this, &AgentsPage::render);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("agentsAppBar"));
    bar->setFixedHeight(56);
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 0, 12, 0);
    barRow->addWidget(lineLabel(app::tr(parent).botsTitle, 18, colors.textStrong, bar, QFont::DemiBold), 1);
    // Pulling the list down has no desktop gesture: a refresh button does it.
    auto *refresh = new QPushButton(bar);
    refresh->setObjectName(QStringLiteral("agentsRefresh"));
    refresh->setFlat(true);
    refresh->setCursor(Qt::PointingHandCursor);
    refresh->setFixedSize(32, 32);
    refresh->setIcon(makeIcon(IconKind::sync, accentColor(), 20));
    refresh->setToolTip(botsTr(parent).refresh);
    refresh->setAccessibleName(botsTr(parent).refresh);
    refresh->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; %1 }")
                               .arg(exactSizeStyle(refresh->size())));
    connect(refresh, &QPushButton::clicked, this, [this] {
        // The load captures the container and not the page; if the container is gone when the load
        // begins, nothing is fetched.
        QPointer<AgentsCubit> cubit = m_cubit;
        auto load = [cubit]() -> QCoro::Task<void> {
            if (cubit)
                co_await cubit->fetch();
        };
        launch(alertIfFailSync(QPointer<QWidget>(this), load, false));
    });
    barRow->addWidget(refresh);
    column->addWidget(bar);

    // Holds either the progress or the scroll area; render swaps them.
    m_body = new QWidget(this);
    m_bodyColumn = new QVBoxLayout(m_body);
    m_bodyColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_body, 1);

    // In no layout: the button floats over the list, and placeAddButton moves it to its corner.
    m_add = new QPushButton(this);
    m_add->setObjectName(QStringLiteral("addBotButton"));
    m_add->setCursor(Qt::PointingHandCursor);
    m_add->setToolTip(botsTr(parent).addBot);
    m_add->setAccessibleName(botsTr(parent).addBot);
    m_add->setFixedSize(56, 56);
    m_add->setIcon(makeIcon(IconKind::plus, Qt::white, 26));
    m_add->setIconSize(QSize(26, 26));
    m_add->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 16px;"
                                        " min-width: 0; min-height: 0; padding: 0; }")
                             .arg(cssColor(accentColor())));
    connect(m_add, &QPushButton::clicked, this, [this] { launch(showSetupWizard(this, m_cubit)); });
    // render draws into m_body and, once bots are loaded, moves m_add, so both are made before it.
    // No load has run yet, so this call puts up the progress.
    render();
}

AgentsPage::~AgentsPage()
{
    // The container is a child and is deleted only by the QWidget base, after this class's own
    // members are gone. Closing it now stops its timer and makes a pending load drop its result,
    // so no state reaches render in between.
    m_cubit->close();
}

void AgentsPage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), themeOf(this).background);
}

void AgentsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeAddButton();
}

void AgentsPage::placeAddButton()
{
    // Keeps 20 pixels to the right and bottom edges: on a page of 400 by 600 the button of 56
    // lands at 324, 524.
    m_add->move(width() - m_add->width() - 20, height() - m_add->height() - 20);
    m_add->raise();
}

void AgentsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeAddButton();
    // Show events come again each time the page returns to view; only the first one loads. Later
    // loads come from the refresh button, the container's timer or an action.
    if (m_started)
        return;
    m_started = true;
    launch(firstLoad(this));
}

QCoro::Task<void> AgentsPage::firstLoad(QPointer<AgentsPage> self)
{
    // `self` needs no check here, as showEvent starts this directly and nothing has been waited
    // for yet.
    QPointer<AgentsCubit> cubit = self->m_cubit;
    auto load = [cubit]() -> QCoro::Task<void> {
        if (cubit)
            co_await cubit->fetch();
    };
    QPointer<QWidget> context(self.data());
    // A lambda coroutine reads its captures through the closure object. As a local of this
    // coroutine, the closure lives until the wait below has ended.
    std::function<QCoro::Task<void>()> action = load;
    QCoro::Task<void> guarded = alertIfFailSync(context, action, true);
    co_await std::move(guarded);
}

bool AgentsPage::showsProgress() const
{
    return m_progress != nullptr;
}

// Finds the headers by object name, in the list on screen. The result is empty while the progress
// shows, and the pointers hold only until a render replaces the groups.
QList<QWidget *> AgentsPage::hostHeaders() const
{
    QList<QWidget *> out;
    if (m_list)
        for (QWidget *w : m_list->findChildren<QWidget *>(QStringLiteral("hostHeader")))
            out << w;
    return out;
}

QList<QWidget *> AgentsPage::agentTiles() const
{
    QList<QWidget *> out;
    if (m_list)
        for (QWidget *w : m_list->findChildren<QWidget *>(QStringLiteral("agentTile")))
            out << w;
    return out;
}

namespace {

// What a part of the list shows: the names, texts and marks of its widgets
// in order.  Two builds of the same state give the same print.
QString printOf(const QWidget *root)
{
    QString print;
    for (const QWidget *w : root->findChildren<QWidget *>()) {
        print += QLatin1String(w->metaObject()->className()) + QLatin1Char(':') + w->objectName();
        if (const auto *label = qobject_cast<const QLabel *>(w))
            print += QLatin1Char('=') + label->text();
        else if (const auto *button = qobject_cast<const QAbstractButton *>(w))
            print += QLatin1Char('=') + button->text();
        else if (const auto *battery = dynamic_cast<const BatteryIcon *>(w))
            print += QLatin1Char('=') + QString::number(battery->bars());
        for (const QByteArray &name : w->dynamicPropertyNames())
            print += QLatin1Char(' ') + QString::fromLatin1(name) + QLatin1Char('=') + w->property(name).toString();
        print += QLatin1Char('\n');
    }
    return print;
}

} // namespace

void AgentsPage::render()
{
    const AgentsState &state = m_cubit->state();
    delete m_progress;
    m_progress = nullptr;
    if (!state.agents) {
        // Deleting the scroll area takes the list and all its parts along, so the pointers to them
        // are cleared as well. The print goes too, since it describes groups that are no longer
        // there.
        delete m_scroll;
        m_scroll = nullptr;
        m_list = nullptr;
        m_banner = m_groups = m_providers = m_daemons = nullptr;
        m_groupsPrint.clear();
        m_progress = new OrvaneProgress(std::nullopt, 4, m_body);
        m_progress->setObjectName(QStringLiteral("agentsProgress"));
        m_bodyColumn->addWidget(m_progress, 1);
        return;
    }
    // The list is made once; a new state redraws only the parts it changed,
    // so the providers section (and the dialog it may have open) and the
    // focus, the scroll position and the hover stay where they are.
    if (!m_scroll) {
        m_scroll = new QScrollArea(m_body);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidgetResizable(true);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_bodyColumn->addWidget(m_scroll, 1);
        auto *list = new QWidget(m_scroll);
        list->setObjectName(QStringLiteral("agentsList"));
        m_listColumn = new QVBoxLayout(list);
        // The 88 at the bottom let the last row scroll clear of the floating add button, which
        // covers 56 + 20 = 76 from the page's lower edge.
        m_listColumn->setContentsMargins(16, 8, 16, 88);
        m_listColumn->setSpacing(12);
        // The banner, the groups and the daemons card each get an inner layout of their own. An
        // empty one keeps the place, so a part made later still lands in its position among the
        // fixed ones.
        m_bannerSlot = new QVBoxLayout;
        m_bannerSlot->setContentsMargins(0, 0, 0, 0);
        m_listColumn->addLayout(m_bannerSlot);
        m_groupsSlot = new QVBoxLayout;
        m_groupsSlot->setContentsMargins(0, 0, 0, 0);
        m_listColumn->addLayout(m_groupsSlot);
        // There may be no providers section to show; the list is then built without it.
        m_providers = makeProvidersSection(list);
        if (m_providers)
            m_listColumn->addWidget(m_providers);
        const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
        auto *vm = new QPushButton(makeIcon(IconKind::laptop, colors.textSecondary, 18), botsTr(this).botOnVm, list);
        vm->setObjectName(QStringLiteral("vmBotButton"));
        flatButtonStyle(vm, colors.textSecondary);
        connect(vm, &QPushButton::clicked, this, &AgentsPage::startVmBotSetup);
        m_listColumn->addWidget(vm);
        m_daemonsSlot = new QVBoxLayout;
        m_daemonsSlot->setContentsMargins(0, 0, 0, 0);
        m_listColumn->addLayout(m_daemonsSlot);
        m_listColumn->addStretch(1);
        // QScrollArea wants the widget's layout in place before setWidget, and it owns the list
        // from here on.
        m_scroll->setWidget(list);
        m_list = list;
    }

    // The set-up banner while this computer has no bot.
    if (state.localBots.empty() && !m_banner) {
        m_banner = setupBanner(m_list);
        m_bannerSlot->addWidget(m_banner);
    } else if (!state.localBots.empty() && m_banner) {
        delete m_banner;
    }

    // The bots grouped by host: built again, kept only when it shows
    // something else than the one on screen.
    QWidget *groups = nullptr;
    if (!state.agents->isEmpty()) {
        const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
        // A child made under a visible parent stays hidden until it is shown or put into a layout,
        // so this trial build does not flash up when it is thrown away below.
        groups = new QWidget(m_list);
        groups->setObjectName(QStringLiteral("hostGroups"));
        auto *groupColumn = new QVBoxLayout(groups);
        groupColumn->setContentsMargins(0, 0, 0, 0);
        groupColumn->setSpacing(2);
        for (const HostGroup &group : groupAgentsByHost(*state.agents)) {
            groupColumn->addWidget(hostHeader(group.hostId, groups));
            bool first = true;
            for (const AgentView &agent : group.agents) {
                if (!first) {
                    auto *divider = new QWidget(groups);
                    divider->setFixedHeight(1);
                    auto *line = new QHBoxLayout(divider);
                    line->setContentsMargins(74, 0, 16, 0);
                    auto *stroke = new QWidget(divider);
                    stroke->setFixedHeight(1);
                    setOwnStyle(stroke, QStringLiteral("background: %1;").arg(cssColor(colors.lineColor)));
                    line->addWidget(stroke);
                    groupColumn->addWidget(divider);
                }
                first = false;
                groupColumn->addWidget(agentTile(agent, groups));
            }
        }
    }
    // An account without bots gives no widget and an empty print. That is why the test below also
    // compares whether there are groups at all.
    const QString print = groups ? printOf(groups) : QString();
    if (print != m_groupsPrint || bool(groups) != bool(m_groups)) {
        delete m_groups;
        m_groups = groups;
        m_groupsPrint = print;
        if (groups)
            m_groupsSlot->addWidget(groups);
    } else {
        delete groups;
    }

    // The card of the bots running here: made again when they start or stop.
    const std::optional<bool> daemons =
        state.localBots.empty() ? std::nullopt : std::optional<bool>(state.running);
    // None stands for no bots on this computer, so the card is also made or dropped when the first
    // bot appears or the last one goes. The second test covers a card deleted along with the list:
    // m_daemonsShown may still say true while there is no card, and the card is then made again.
    if (daemons != m_daemonsShown || bool(m_daemons) != daemons.has_value()) {
        delete m_daemons;
        m_daemons = daemons ? daemonsCard(m_list) : nullptr;
        if (m_daemons)
            m_daemonsSlot->addWidget(m_daemons);
        m_daemonsShown = daemons;
    }
    placeAddButton();
}

// Builds the heading of one host group: its title, presence and battery, and for another Mac the
// keep-awake row. A host id without a device row still gets a heading, with the id in place of a
// name.
QWidget *AgentsPage::hostHeader(const std::optional<QString> &hostId, QWidget *parent)
{
    const AgentsState &state = m_cubit->state();
    const BotsTexts &texts = botsTr(this);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    auto *header = new QWidget(parent);
    header->setObjectName(QStringLiteral("hostHeader"));
    header->setProperty("hostId", hostId.value_or(QString()));
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(4, 14, 4, 4);
    column->setSpacing(2);
    // Bots without a host have no device behind them, so the heading ends with the caption.
    if (!hostId) {
        auto *caption = lineLabel(texts.noDevice, 13, colors.textFaint, header);
        caption->setObjectName(QStringLiteral("hostTitle"));
        column->addWidget(caption);
        return header;
    }
    const std::optional<DeviceRow> device =
        state.devices.contains(*hostId) ? std::optional<DeviceRow>(state.devices.value(*hostId)) : std::nullopt;
    // Compared with the id of this computer's replica; while that is unknown no host counts as
    // this one.
    const bool thisMac = state.thisDeviceId && *state.thisDeviceId == *hostId;
    const bool mac = hostIsMac(device, thisMac);
    QString title = (mac ? QStringLiteral("💻") : QStringLiteral("🖥")) + QLatin1Char(' ') +
                    hostLabel(*hostId, device, texts);
    if (thisMac)
        title += QStringLiteral(" · ") + texts.thisMac;
    auto *line = new QHBoxLayout;
    line->setSpacing(6);
    auto *label = lineLabel(title, 13, colors.textSecondary, header, QFont::DemiBold);
    label->setObjectName(QStringLiteral("hostTitle"));
    line->addWidget(label, 1);

    // Presence: dot, label and, when online with a known battery, the battery.
    const qint64 now = m_scope.services().nowMs ? m_scope.services().nowMs() : QDateTime::currentMSecsSinceEpoch();
    // This computer counts as online whatever its device row says, even when it has none.
    const bool online = thisMac || isDeviceOnline(device, now);
    line->addWidget(new Dot(online ? kOnline : colors.textDisabled, header), 0, Qt::AlignVCenter);
    auto *presence = lineLabel(devicePresenceText(this, device, thisMac, now), 12,
                               online ? kOnline : colors.textFaint, header);
    presence->setObjectName(QStringLiteral("hostPresence"));
    line->addWidget(presence);
    header->setProperty("online", online);
    // The level of an offline device is left out. Bars and colour have separate limits: 41 % gives
    // 3 green bars, while 20 % gives 1 bar in red, since green starts above 20.
    if (online && device && device->battery) {
        const qint64 percent = *device->battery;
        const QColor tone = batteryOk(percent) ? kOnline : kBatteryLow;
        line->addSpacing(4);
        auto *icon = new BatteryIcon(batteryBars(percent), tone, header);
        line->addWidget(icon, 0, Qt::AlignVCenter);
        auto *value = lineLabel(QString::number(percent) + QLatin1Char('%'), 11, tone, header);
        value->setObjectName(QStringLiteral("batteryPercent"));
        line->addWidget(value);
    }
    column->addLayout(line);

    // Another Mac's keep-awake, switched by a device command.
    if (mac && !thisMac && device) {
        // Left out for this computer, for hosts that are not Macs and for ids without a device
        // row, whose keep-awake state is unknown.
        auto *row = new QHBoxLayout;
        auto *caption = lineLabel(device->caffeine ? texts.awakeCaption : texts.coffeeOffCaption, 12,
                                  colors.textFaint, header);
        caption->setObjectName(QStringLiteral("keepAwakeCaption"));
        row->addWidget(caption, 1);
        auto *button = new QPushButton(device->caffeine ? texts.putToSleep : texts.turnCoffeeOn, header);
        button->setObjectName(QStringLiteral("keepAwakeButton"));
        textButtonStyle(button);
        const QString id = *hostId;
        // Fixed when the button is built, as the opposite of the state shown. When the device row
        // changes, the button's text changes with it, the print differs, and a new button with the
        // other command takes its place.
        const bool turnOn = !device->caffeine;
        connect(button, &QPushButton::clicked, this, [this, id, turnOn] { launch(sendKeepAwake(this, id, turnOn)); });
        row->addWidget(button);
        column->addLayout(row);
    }
    return header;
}

// Nothing in here suspends, so it runs to its end within the click and `self` needs no second
// check. The caption and the button are not touched: they follow the device row of a later load.
QCoro::Task<void> AgentsPage::sendKeepAwake(QPointer<AgentsPage> self, QString deviceId, bool turnOn)
{
    LocalMode *local = self->m_scope.services().localMode;
    LocalOrvane *client = local && local->isOn() ? local->client() : nullptr;
    if (client)
        client->sendDeviceCmd(deviceId, turnOn ? QStringLiteral("caffeine_on") : QStringLiteral("caffeine_off"));
    const BotsTexts &texts = botsTr(self);
    QString message = texts.commandSent;
    if (turnOn)
        message += QStringLiteral(" (") + texts.willTurnOn + QLatin1Char(')');
    if (ToastHost *toasts = self->m_scope.toasts())
        toasts->showToast(message, 4000);
    co_return;
}

QWidget *AgentsPage::agentTile(const AgentView &agent, QWidget *parent)
{
    const AgentsState &state = m_cubit->state();
    const BotsTexts &texts = botsTr(this);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    // The whole row is one button, and the badge and labels on it let the mouse through, so a
    // click anywhere on it opens the bot.
    auto *tile = new TileButton(parent);
    tile->setObjectName(QStringLiteral("agentTile"));
    tile->setProperty("memberId", agent.user.id);
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(16);
    row->addWidget(new RobotBadge(40, withOpacity(accentColor(), 0.12), accentColor(), tile), 0, Qt::AlignVCenter);
    auto *texts_ = new QVBoxLayout;
    texts_->setSpacing(2);
    auto *name = lineLabel(displayName(agent.user, {}, [this](const QString &id) {
                               return agentOwnerName(m_scope.services().localMode, id);
                           }),
                           15, colors.textStrong, tile, QFont::Medium);
    name->setObjectName(QStringLiteral("agentName"));
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The button has no text of its own, so assistive technology would have nothing to read out
    // without this.
    tile->setAccessibleName(name->text());
    texts_->addWidget(name);
    if (!agent.user.email.isEmpty()) {
        auto *email = lineLabel(agent.user.email, 12, colors.textSecondary, tile);
        email->setFont(monospaced(email->font()));
        email->setObjectName(QStringLiteral("agentEmail"));
        email->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts_->addWidget(email);
    }
    // True when a configuration on this computer belongs to the bot. As a property it is also part
    // of the print, so the tile is made again when that changes.
    const bool here = botOf(agent, state.localBots).has_value();
    tile->setProperty("onThisMachine", here);
    if (here) {
        auto *local = lineLabel(texts.onThisMachine, 12, colors.textSecondary, tile);
        local->setObjectName(QStringLiteral("agentHere"));
        local->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts_->addWidget(local);
    }
    row->addLayout(texts_, 1);
    auto *chevron = lineLabel(QStringLiteral("›"), 20, colors.textDisabled, tile);
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(chevron);
    // The bot is captured by value: the reference points into the temporary groups of render,
    // which are gone before a click can come.
    connect(tile, &QPushButton::clicked, this, [this, agent] { openDetails(agent); });
    return tile;
}

void AgentsPage::openDetails(const AgentView &agent)
{
    Navigator *navigator = m_scope.navigator();
    if (!navigator)
        return;
    // Looked up at the click and not when the tile was built, so the details page starts from the
    // configurations of the latest state. It is none for a bot that does not run from this
    // computer.
    const std::optional<agent::MacBot> bot = botOf(agent, m_cubit->state().localBots);
    QPointer<AgentsCubit> cubit = m_cubit;
    AppScope *scope = &m_scope;
    // The builder holds copies and a QPointer but not this page, so it does not depend on the page
    // being alive when it runs. The scope is held by plain pointer and has to outlive it.
    navigator->pushWidget(QStringLiteral("/agent/") + agent.user.id, [scope, agent, bot, cubit](QWidget *parent) {
        return new AgentDetailsPage(*scope, agent, bot, cubit, parent);
    });
}

void AgentsPage::startVmBotSetup()
{
    launch(showVmBotWizard(this, m_cubit));
}

// Builds the invitation to set up a first bot. Its button opens the same wizard, on the same
// container, as the floating add button.
QWidget *AgentsPage::setupBanner(QWidget *parent)
{
    const BotsTexts &texts = botsTr(this);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    auto *content = new QWidget(parent);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(10);
    column->addWidget(new RobotBadge(48, accentColor(), Qt::white, content), 0, Qt::AlignHCenter);
    auto *heading = lineLabel(texts.noBotsYet, 15, colors.textStrong, content, QFont::DemiBold);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto *text = lineLabel(texts.setupBannerText, 13, colors.textSecondary, content);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    QPointer<AgentsPage> self(this);
    auto *button = new LoadingButton(texts.setUpBot, [self]() -> QCoro::Task<void> {
        if (self)
            co_await showSetupWizard(self, self->m_cubit);
    }, content);
    button->setObjectName(QStringLiteral("setUpBotButton"));
    column->addWidget(button);
    auto *card = new SectionCard(QString(), content, parent);
    card->setObjectName(QStringLiteral("macSetupBanner"));
    return card;
}

// Built by render only while this computer has bots. The running flag is read once here, for the
// dot, the text and the start button alike; render makes a new card when it changes.
QWidget *AgentsPage::daemonsCard(QWidget *parent)
{
    const AgentsState &state = m_cubit->state();
    const BotsTexts &texts = botsTr(this);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    auto *content = new QWidget(parent);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(new Dot(state.running ? kOnline : colors.textDisabled, content), 0, Qt::AlignVCenter);
    auto *status = lineLabel(state.running ? texts.botsRunning : texts.botsFailed, 13, colors.textSecondary, content);
    status->setObjectName(QStringLiteral("daemonsStatus"));
    status->setWordWrap(true);
    line->addWidget(status, 1);
    column->addLayout(line);
    // Each new card brings a new toggle, which asks the host again for the login item.
    column->addWidget(new LoginItemToggle(m_scope, content));
    // With the bots already running there is nothing to start, so the button is left out.
    if (!state.running) {
        QPointer<AgentsPage> self(this);
        auto *start = new LoadingButton(texts.startBots, [self]() -> QCoro::Task<void> {
            if (!self)
                co_return;
            QPointer<AgentsCubit> cubit = self->m_cubit;
            QCoro::Task<QStringList> starting = cubit->startDaemons();
            const QStringList failures = co_await std::move(starting);
            if (!self)
                co_return;
            // No failure lines means that all bots started, and a short notice is enough.
            // Otherwise each failed bot's line gets a row of its own and the toast stays longer,
            // 6000 against 2500, to leave time to read them.
            if (ToastHost *toasts = self->m_scope.toasts())
                toasts->showToast(failures.isEmpty() ? botsTr(self).daemonsStarted : failures.join(QLatin1Char('\n')),
                                  failures.isEmpty() ? 2500 : 6000);
        }, content);
        start->setObjectName(QStringLiteral("startBotsButton"));
        column->addWidget(start);
    }
    auto *card = new SectionCard(QString(), content, parent);
    card->setObjectName(QStringLiteral("daemonsActions"));
    return card;
}

} // namespace orvane::app
