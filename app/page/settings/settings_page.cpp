/*
 * Shows the settings page for the signed-in user and runs the account actions started from it. The
 * constructor shows progress and launches a read of the user; the cubit's new state leads to
 * render(), which fills the list of cards and keeps it while the user stays the same. The cubit
 * reads again when the owner becomes ready or, after a short quiet time, when the followed replica
 * reports a member change. Dialog buttons are built before their dialog, so they reach it through
 * a shared slot filled once it is open. The long flows suspend, so they copy a guard first and
 * check it before touching the page again.
 */
#include "app/page/settings/settings_page.h"

#include "_shared/orvane.h"
#include "_shared/orvane_api.h"
#include "_shared/replica/replica.h"
#include "app/app_scope.h"
#include "app/l10n/failure_texts.h"
#include "app/l10n/settings_texts.h"
#include "app/router/navigation.h"
#include "app/services/current_client.h"
#include "app/utils/external_links.h"
#include "app/utils/uncaught.h"
#include "app/widgets/board_app_bar.h"
#include "app/widgets/copy_button.h"
#include "app/widgets/decorated_field.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/icons.h"
#include "app/widgets/loading_button.h"
#include "app/widgets/page_icons.h"
#include "app/widgets/progress.h"
#include "app/widgets/section_card.h"
#include "app/widgets/activatable.h"
#include "app/widgets/styles.h"
#include "app/widgets/sync_status.h"
#include "app/widgets/text_utils.h"
#include "app/widgets/toast_host.h"

#include <QClipboard>
#include <QCoroSignal>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace orvane::app {

namespace {

// Window width, in pixels, below which the theme cards draw the mobile preview: 719 gives the
// mobile one, 720 the desktop one.
constexpr int kNarrowWidth = 720;

// A whole-row click target: icon, label, optional trailing component.
class ActionRow : public ActivatableWidget {
public:
    // `colour` tints the icon and the label together; without it the icon takes the tertiary text
    // colour and the label the body colour. `trailing` may be built under another parent: the row
    // adopts it below and from then on owns it.
    ActionRow(QWidget *parent, const QString &name, PageIcon icon, const QString &label,
              std::function<void()> onTap, std::optional<QColor> colour = std::nullopt, QWidget *trailing = nullptr)
        : ActivatableWidget(parent), m_onTap(std::move(onTap))
    {
        setObjectName(name);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(44);
        const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 6, 0, 6);
        row->setSpacing(12);
        auto *iconLabel = new QLabel(this);
        iconLabel->setPixmap(pageIcon(icon, colour.value_or(colors.textTertiary), 20).pixmap(20, 20));
        row->addWidget(iconLabel);
        m_label = new QLabel(label, this);
        m_label->setObjectName(QStringLiteral("rowLabel"));
        m_label->setFont(sizedFont(m_label->font(), 14));
        setTextColor(m_label, colour.value_or(colors.textBody));
        // The label takes the spare width, which pushes a trailing component to the right edge.
        row->addWidget(m_label, 1);
        if (trailing) {
            trailing->setParent(this);
            row->addWidget(trailing);
        }
    }
    QString label() const { return m_label->text(); }
    void tap()
    {
        if (m_onTap)
            m_onTap();
    }
    // Activation through the base class and a mouse click both end in tap(), so the two cannot
    // drift apart.
    void activate() override { tap(); }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release has to land inside the row: a press that is dragged off and let go elsewhere
        // is a way to change one's mind and runs nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            tap();
    }

private:
    std::function<void()> m_onTap;
    QLabel *m_label;
};

// A one-pixel line between two rows. The left margin of 32 is the row's 20-pixel icon plus its
// spacing of 12, so the line starts under the label and not under the icon.
QWidget *divider(QWidget *parent)
{
    auto *holder = new QWidget(parent);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(32, 0, 0, 0);
    auto *line = new QWidget(holder);
    line->setFixedHeight(1);
    setOwnStyle(line, QStringLiteral("background: %1;").arg(cssColor(OrvaneThemeColors::of(parent).lineColor)));
    row->addWidget(line);
    return holder;
}

// The initial in a circle of the accent colour at 10 %.
class ProfileAvatar : public QWidget {
public:
    ProfileAvatar(QString initial, QWidget *parent) : QWidget(parent), m_initial(std::move(initial)) { setFixedSize(64, 64); }
    QString initial() const { return m_initial; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(accentColor(), 0.1));
        p.drawEllipse(rect());
        p.setPen(accentColor());
        p.setFont(sizedFont(font(), 26, QFont::DemiBold));
        p.drawText(rect(), Qt::AlignCenter, m_initial);
    }

private:
    QString m_initial;
};

// One theme card: a 92 x 60 preview (two halves for System) in a 2-point
// frame, its label below, a tick badge when chosen.
class ThemeCard : public ActivatableWidget {
public:
    // The chosen state and the preview kind are fixed for the life of a card. ThemeSection makes
    // new cards when either changes, so there are no setters to keep in step with the painting.
    ThemeCard(ThemeMode mode, bool selected, bool mobile, QString label, std::function<void()> onTap, QWidget *parent)
        : ActivatableWidget(parent), m_mode(mode), m_selected(selected), m_mobile(mobile), m_label(std::move(label)),
          m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("themeCard_") + themeModeName(mode));
        setAccessibleName(m_label);
        setProperty("selected", selected);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(100, 90);
    }
    QString label() const { return m_label; }
    void activate() override
    {
        if (m_onTap)
            m_onTap();
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && m_onTap)
            m_onTap();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
        const QRectF frame(4, 4, 92, 60);
        QPainterPath clip;
        clip.addRoundedRect(frame, 8, 8);
        // The clip gives the previews rounded corners although they are filled as plain
        // rectangles. It is undone before the frame and the badge are drawn, because the badge
        // sticks out over the frame's corner and would be cut off.
        p.save();
        p.setClipPath(clip);
        if (m_mode == ThemeMode::system) {
            // System shows both themes side by side: the frame runs from x = 4 to 96 with its
            // centre at 50, so the light half covers 4 to 50 and the dark half 50 to 96, each 46
            // wide.
            preview(p, QRectF(frame.x(), frame.y(), frame.width() / 2, frame.height()), Brightness::light);
            preview(p, QRectF(frame.center().x(), frame.y(), frame.width() / 2, frame.height()), Brightness::dark);
        } else {
            preview(p, frame, m_mode == ThemeMode::dark ? Brightness::dark : Brightness::light);
        }
        p.restore();
        // Drawn after the previews, so that the line, centred on the frame's edge, covers the seam
        // where the clipped fill ends.
        p.setPen(QPen(m_selected ? accentColor() : colors.lineColor, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame, 8, 8);
        if (m_selected) {
            const QRectF badge(frame.right() - 10, frame.top() - 6, 16, 16);
            p.setPen(Qt::NoPen);
            p.setBrush(accentColor());
            p.drawEllipse(badge);
            p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            // The tick is two strokes sharing the point 7 right of the badge's left side and 4.5
            // above its bottom; round caps and joins hide the seam between them.
            p.drawLine(QPointF(badge.x() + 4, badge.center().y()), QPointF(badge.x() + 7, badge.bottom() - 4.5));
            p.drawLine(QPointF(badge.x() + 7, badge.bottom() - 4.5), QPointF(badge.right() - 4, badge.y() + 5));
        }
        p.setPen(m_selected ? accentColor() : colors.textSecondary);
        p.setFont(sizedFont(font(), 12, m_selected ? QFont::DemiBold : QFont::Normal));
        p.drawText(QRectF(0, 68, width(), 20), Qt::AlignCenter, m_label);
        paintFocusRing(p);
    }

private:
    // Draws a tiny app window into `box`. Everything is placed relative to the box, so the same
    // code serves the full card (92 wide) and one half of the System card (46 wide).
    void preview(QPainter &p, const QRectF &box, Brightness brightness) const
    {
        // The theme is looked up by the brightness asked for and not from the running app, so the
        // dark card looks dark while the app is light. The accent colour is shared by both.
        const OrvaneTheme theme = orvaneTheme(brightness);
        p.fillRect(box, theme.background);
        // Bars that stand out from the background in both themes.
        const QColor bar = withOpacity(theme.onSurface, theme.isDark() ? 0.18 : 0.1);
        p.setPen(Qt::NoPen);
        const qreal w = box.width();
        if (m_mobile) {
            p.fillRect(QRectF(box.x(), box.y(), w, 9), theme.topBarBackground);
            p.setBrush(bar);
            p.drawRoundedRect(QRectF(box.x() + 5, box.y() + 14, w - 10, 10), 3, 3);
            p.drawRoundedRect(QRectF(box.x() + 5, box.y() + 28, w - 10, 10), 3, 3);
            p.fillRect(QRectF(box.x(), box.bottom() - 10, w, 10), theme.bottomBar);
            for (int i = 0; i < 3; ++i) {
                p.setBrush(i == 0 ? accentColor() : theme.bottomBarUnselected);
                // The dots sit at one, two and three quarters of the width: 23, 46 and 69 pixels
                // from the left for a box of 92. The first one has the accent colour, like a
                // selected tab.
                p.drawEllipse(QPointF(box.x() + w * (i + 1) / 4, box.bottom() - 5), 2, 2);
            }
        } else {
            // The rail is 14 wide but at most a quarter of the box: a full card has 92 / 4 = 23
            // and gets 14, a half has 46 / 4 = 11.5 and gets 11.5, which leaves room for the bars.
            const qreal rail = std::min<qreal>(14, w / 4);
            p.fillRect(QRectF(box.x(), box.y(), rail, box.height()), theme.rail);
            p.setBrush(accentColor());
            p.drawRoundedRect(QRectF(box.x() + rail / 2 - 3, box.y() + 6, 6, 6), 1.5, 1.5);
            p.setBrush(bar);
            p.drawRoundedRect(QRectF(box.x() + rail + 5, box.y() + 8, w - rail - 10, 12), 3, 3);
            p.drawRoundedRect(QRectF(box.x() + rail + 5, box.y() + 25, w - rail - 10, 12), 3, 3);
            p.setBrush(accentColor());
            p.drawEllipse(QPointF(box.right() - 8, box.bottom() - 8), 3, 3);
        }
    }

    ThemeMode m_mode;
    bool m_selected, m_mobile;
    QString m_label;
    std::function<void()> m_onTap;
};

// The dialog is already open when this returns. Callers whose buttons close it must therefore fill
// their slot straight afterwards, before control goes back to the event loop and a click can
// arrive.
OrvaneAlertDialog *dialogWithForm(QWidget *context, const QString &title, QWidget *form, const char *name,
                                  bool fixedWidth = false)
{
    auto *dialog = new OrvaneAlertDialog(context, title, form, fixedWidth);
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->open();
    return dialog;
}

QLabel *bodyText(QWidget *parent, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("dialogText"));
    label->setWordWrap(true);
    label->setFont(sizedFont(label->font(), 13));
    setTextColor(label, OrvaneThemeColors::of(parent).textSecondary);
    return label;
}

// The question of a flow: the text, "Cancel" (false) and a loading button
// (true); a dismissed dialog answers false.
QCoro::Task<bool> confirm(QWidget *context, QString title, QString text, QString confirmLabel, const char *name)
{
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    // The text keeps clear of the buttons below it.
    column->setSpacing(20);
    column->addWidget(bodyText(form, text));
    auto *actionsRow = new QHBoxLayout;
    actionsRow->addStretch(1);
    // The buttons are made before the dialog that holds them, so they share this slot, which is
    // filled further down. The QPointer inside turns null when the dialog is destroyed, and a late
    // click then does nothing.
    auto slot = std::make_shared<QPointer<OrvaneAlertDialog>>();
    auto *cancel = new QPushButton(settingsTr(context).cancel, form);
    // `name` is a prefix for the object names: "reset" gives "resetCancel", "resetConfirm" and
    // "resetDialog".
    cancel->setObjectName(QString::fromLatin1(name) + QStringLiteral("Cancel"));
    textButtonStyle(cancel);
    QObject::connect(cancel, &QPushButton::clicked, form, [slot] {
        if (*slot)
            (*slot)->close(0);
    });
    actionsRow->addWidget(cancel);
    auto *yes = new LoadingButton(confirmLabel, [slot]() -> QCoro::Task<void> {
        if (*slot)
            (*slot)->close(1);
        co_return;
    }, form);
    yes->button()->setObjectName(QString::fromLatin1(name) + QStringLiteral("Confirm"));
    accentButtonStyle(yes->button());
    actionsRow->addWidget(yes);
    column->addLayout(actionsRow);
    OrvaneAlertDialog *question = dialogWithForm(context, title, form, (std::string(name) + "Dialog").c_str());
    *slot = question;
    // The coroutine waits here until the dialog is finished. Only the confirm button closes it
    // with 1, so the comparison turns any other result into a no.
    const int answer = co_await question->answer();
    co_return answer == 1;
}

} // namespace

// The environment variable replaces the built-in address. qgetenv gives an empty array for an
// unset variable as well as for an empty one, so both fall back to the default.
QString supportEmailAddress()
{
    const QByteArray env = qgetenv("ORVANE_SUPPORT_EMAIL");
    return env.isEmpty() ? QStringLiteral("support@orvane.app") : QString::fromUtf8(env);
}

// The language is compared exactly: "ru" gets the Russian document, while any other value, "ru_RU"
// included, gets the English one.
QUrl privacyPolicyUrl(const QString &language)
{
    return QUrl(productWebsiteUrl() + QStringLiteral("/licence_agreements/")
                + (language == QStringLiteral("ru") ? QStringLiteral("policy_RU.html") : QStringLiteral("policy_ENG.html")));
}

PersonalCubit::PersonalCubit(AppScope &scope, AccountActions &actions, QObject *parent)
    : StateContainer(parent), m_scope(scope), m_actions(actions)
{
    // Starting a running timer restarts it, so a burst of member changes leads to one read, half a
    // second after the last of them. Changes at 0, 200 and 400 ms give a single read at about 900
    // ms.
    m_timer.setSingleShot(true);
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, [this] { launch(fetchWhoami()); });
    // fetchWhoami() gives up quietly while the local mode is off or has no client. This signal
    // starts another read once the owner is ready, so an early attempt does not leave the page on
    // its progress view.
    if (LocalMode *local = m_scope.services().localMode)
        m_ownerReady = connect(local, &LocalMode::ownerReady, this, [this] { launch(fetchWhoami()); });
}

PersonalCubit::~PersonalCubit() = default;

void PersonalCubit::close()
{
    // Marked closed first, so a fetchWhoami() that starts from now on returns at once. The signal
    // and the timer, the two sources of new reads in this class, are cut off after that.
    markClosed();
    disconnect(m_ownerReady);
    m_timer.stop();
}

// Makes the cubit follow the replica that is current now; with no local mode it follows none. It
// is called at each read that gets past the checks, because the local mode may hold a different
// replica than last time.
void PersonalCubit::wireReplica()
{
    LocalMode *local = m_scope.services().localMode;
    const bool moved = followReplica(local ? local->replica() : nullptr, [this](const ReplicaChange &change) {
        if (change.op.opType == QStringLiteral("set_member"))
            m_timer.start();
    });
    // A delayed read still waiting when followReplica() reports a move came from the earlier
    // replica. It can be dropped, since fetchWhoami(), the caller, is about to read the user
    // anyway.
    if (moved)
        m_timer.stop();
}

QCoro::Task<void> PersonalCubit::fetchWhoami()
{
    LocalMode *local = m_scope.services().localMode;
    // These are quiet exits and not failures: the state stays as it was, and no alert is caused by
    // a local mode that is not ready yet.
    if (isClosed() || !local || !local->isOn() || !local->client())
        co_return;
    // Wired before the request is sent, so a member change that arrives during the wait below
    // starts the timer and brings a second read, instead of being missed.
    wireReplica();
    // Taken before the wait, because the cubit may be destroyed during it. After the wait no
    // member may be touched until exists() has been asked.
    const Lifetime life = lifetime();
    ++m_reads;
    OrvaneApi &client = orvane(m_scope);
    const OrvaneUser user = co_await client.whoami();
    if (!life.exists())
        co_return;
    setState(State{user});
}

// Does nothing without a loaded user. The name is taken by value because the coroutine goes on
// after the caller's string may be gone.
QCoro::Task<void> PersonalCubit::save(QString name)
{
    if (!state())
        co_return;
    const Lifetime life = lifetime();
    AccountActions &actions = m_actions;
    // The server comes first: when this throws, the lines below are skipped and the page keeps
    // showing the old name.
    co_await actions.renameOnServer(name);
    if (!life.exists() || !state())
        co_return;
    // The user is read from the state again after the wait, since a read may have replaced it
    // meanwhile. The new name is laid over that fresher copy, so other fields do not go back to
    // old values.
    OrvaneUser user = state()->user;
    user.name = name;
    user.isDeleted = false;
    setState(State{user});
}

ThemeSection::ThemeSection(AppScope &scope, QWidget *parent) : QWidget(parent), m_scope(scope)
{
    setObjectName(QStringLiteral("themeSection"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(14);
    // A click on a card only tells the store. The marked card changes when the store reports the
    // new mode, so a change of theme made elsewhere shows up here in the same way.
    if (ThemeStore *store = m_scope.services().themeStore)
        connect(store, &ThemeStore::modeChanged, this, [this] { rebuild(); });
    rebuild();
}

QString ThemeSection::previewKind() const
{
    return m_mobile ? QStringLiteral("theme-preview-mobile") : QStringLiteral("theme-preview-desktop");
}

void ThemeSection::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool mobile = window()->width() < kNarrowWidth;
    // Resizing sends many events; the cards are made again only when the window crosses the narrow
    // width. From 900 to 800 nothing happens, from 800 to 700 they change to the mobile preview.
    if (mobile != m_mobile)
        rebuild();
}

void ThemeSection::rebuild()
{
    auto *row = static_cast<QHBoxLayout *>(layout());
    // takeAt() hands over the layout item, so it is deleted here. The card is only scheduled for
    // deletion, because this can run inside that card's own click, through the store's signal.
    // Hiding it keeps old and new cards from showing together until then.
    while (QLayoutItem *item = row->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    m_cards.clear();
    // A widget without a parent is its own window, and its width says nothing about the app's
    // window. The desktop preview is used in that case, and a later resize event corrects it.
    m_mobile = window() && window() != this ? window()->width() < kNarrowWidth : false;
    ThemeStore *store = m_scope.services().themeStore;
    // Without a store, System is marked as chosen and the cards do nothing when clicked.
    const ThemeMode current = store ? store->mode() : ThemeMode::system;
    row->addStretch(1);
    const SettingsTexts &texts = settingsTr(this);
    const std::pair<ThemeMode, QString> modes[] = {
        {ThemeMode::light, texts.light}, {ThemeMode::dark, texts.dark}, {ThemeMode::system, texts.system}};
    for (const auto &[mode, label] : modes) {
        const ThemeMode chosen = mode;
        auto *card = new ThemeCard(mode, mode == current, m_mobile, label, [store, chosen] {
            if (store)
                store->set(chosen);
        }, this);
        card->setProperty("previewKind", previewKind());
        m_cards << card;
        row->addWidget(card);
    }
    row->addStretch(1);
}

PersonalPage::PersonalPage(AppScope &scope, PersonalPageOptions options, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_options(options)
{
    setObjectName(QStringLiteral("personalPage"));
    // actions() depends on m_scope and m_options, which the initialiser list has set by now. The
    // cubit keeps the reference, so actions passed in through the options must outlive this page.
    m_cubit = new PersonalCubit(scope, actions(), this);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new BoardAppBar(this);
    auto *title = new QLabel(settingsTr(parent).settingsTitle, bar);
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setFont(sizedFont(title->font(), 18, QFont::DemiBold));
    setTextColor(title, colors.textStrong);
    bar->setTitle(title);
    outer->addWidget(bar);
    auto *body = new QWidget(this);
    m_stack = new QStackedLayout(body);
    // The order in the stack matters: index 0 is the progress and index 1, added below, the
    // scrolled list. render() and showsProgress() use these numbers.
    m_stack->addWidget(new OrvaneProgress(std::nullopt, 4, body));
    auto *scroll = new QScrollArea(body);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_listHolder = new QWidget(scroll);
    m_listHolder->setObjectName(QStringLiteral("settingsList"));
    auto *centre = new QHBoxLayout(m_listHolder);
    centre->setContentsMargins(16, 12, 16, 24);
    auto *listBox = new QWidget(m_listHolder);
    listBox->setMaximumWidth(560);
    m_listColumn = new QVBoxLayout(listBox);
    m_listColumn->setContentsMargins(0, 0, 0, 0);
    m_listColumn->setSpacing(12);
    centre->addStretch(1);
    // The stretch of 100 against 1 and 1 gives the list nearly the whole width until it reaches
    // its maximum of 560; the rest then goes to the two sides. With 968 pixels free, about 204
    // stay empty on either side.
    centre->addWidget(listBox, 100);
    centre->addStretch(1);
    scroll->setWidget(m_listHolder);
    m_stack->addWidget(scroll);
    outer->addWidget(body, 1);

    connect(m_cubit, &PersonalCubit::stateChanged, this, [this] { render(); });
    // Only the chip follows the sync state; the list stays where it was scrolled.
    if (SyncStatus *status = m_scope.services().syncStatus)
        connect(status, &SyncStatus::changed, this, [this] { renderSyncChip(); });
    // There is no user yet, so this shows the progress. The stateChanged connection above is
    // already in place when the read starts, so its result cannot be missed.
    render();
    PersonalCubit *cubit = m_cubit;
    QPointer<QWidget> self(this);
    launch(alertIfFailSync(self, [cubit]() -> QCoro::Task<void> { co_await cubit->fetchWhoami(); }, false));
}

PersonalPage::~PersonalPage()
{
    *m_alive = false;
    // The cubit is a child and is destroyed later, by the base class. Closing it here stops its
    // timer and signal while the page is still whole. The flag cleared above tells a suspended
    // resetLocalData() or logOut() that the page is gone.
    m_cubit->close();
}

// Actions given in the options win over the account service. Without them that service is
// dereferenced unchecked, so the scope has to provide it.
AccountActions &PersonalPage::actions() const
{
    return m_options.actions ? *m_options.actions : *m_scope.services().account;
}

// The scroll area's style is transparent, so this fill is the background seen behind the cards.
void PersonalPage::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), themeOf(this).background);
}

bool PersonalPage::showsProgress() const
{
    return m_stack->currentIndex() == 0;
}

QString PersonalPage::versionText() const
{
    return m_version ? m_version->text() : QString();
}

QString PersonalPage::syncChipText() const
{
    return m_syncChip ? m_syncChip->text() : QString();
}

// Finds a widget of the list by its object name, such as "logOut"; null when there is none, as
// before the first user has been read.
QWidget *PersonalPage::row(const QString &name) const
{
    return m_listHolder->findChild<QWidget *>(name);
}

void PersonalPage::render()
{
    if (!m_cubit->state()) {
        // Forgotten along with the user, so that whoever is read next counts as new and gets a
        // freshly built list.
        m_shownUser.reset();
        m_stack->setCurrentIndex(0);
        return;
    }
    // The user is read again after every change of members (another
    // device's bots among them): the list stays while the user is the same,
    // so a press on one of its rows is not lost.
    if (m_shownUser == m_cubit->state()->user && m_stack->currentIndex() == 1)
        return;
    m_shownUser = m_cubit->state()->user;
    // Deletion is put off because a widget being removed may still be handling an event further up
    // the call stack. Hiding takes the old cards off the screen at once.
    while (QLayoutItem *item = m_listColumn->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The old widgets are on their way out, so these pointers must not outlive them. buildList()
    // sets m_version only when a version is known, and would otherwise leave a dangling pointer
    // for versionText().
    m_theme = nullptr;
    m_version = nullptr;
    m_syncChip = nullptr;
    buildList();
    m_stack->setCurrentIndex(1);
}

// Fills the emptied column; render() makes sure beforehand that there is a user. The cards get the
// column's own widget as parent, and that widget is returned.
QWidget *PersonalPage::buildList()
{
    QWidget *list = m_listColumn->parentWidget();
    const OrvaneThemeColors colors = OrvaneThemeColors::of(this);
    const OrvaneUser user = m_cubit->state()->user;
    QPointer<PersonalPage> self(this);
    const SettingsTexts &texts = settingsTr(this);
    const auto column = [](QWidget *w) {
        auto *c = new QVBoxLayout(w);
        c->setContentsMargins(0, 0, 0, 0);
        c->setSpacing(4);
        return c;
    };

    // Profile.
    auto *profile = new QWidget(list);
    auto *profileColumn = column(profile);
    profileColumn->setSpacing(8);
    // A name that is missing or just spaces counts as none, and the email is shown in its place.
    const QString trimmedName = user.name.value_or(QString()).trimmed();
    const QString shownName = trimmedName.isEmpty() ? user.email : trimmedName;
    QString initial;
    if (!shownName.trimmed().isEmpty()) {
        const QString t = shownName.trimmed();
        // QString counts UTF-16 units, so an emoji or another character outside the basic plane
        // takes two. Both are kept then, since half a pair cannot be drawn. "anna" gives "A". The
        // size check covers a lone first half at the end.
        initial = (t.at(0).isHighSurrogate() && t.size() > 1 ? t.left(2) : t.left(1)).toUpper();
    } else {
        initial = QStringLiteral("?");
    }
    auto *avatarRow = new QHBoxLayout;
    avatarRow->addStretch(1);
    auto *avatar = new ProfileAvatar(initial, profile);
    avatar->setObjectName(QStringLiteral("avatar"));
    avatarRow->addWidget(avatar);
    avatarRow->addStretch(1);
    profileColumn->addLayout(avatarRow);
    auto *nameRow = new QHBoxLayout;
    nameRow->addStretch(1);
    auto *name = new QLabel(shownName, profile);
    name->setObjectName(QStringLiteral("profileName"));
    name->setFont(sizedFont(name->font(), 18, QFont::DemiBold));
    setTextColor(name, colors.textStrong);
    nameRow->addWidget(name);
    QToolButton *rename = pageIconButton(profile, PageIcon::edit, accentColor(), texts.rename, 18);
    rename->setObjectName(QStringLiteral("renameButton"));
    connect(rename, &QToolButton::clicked, this, [self] {
        if (self)
            self->showRenameDialog();
    });
    nameRow->addWidget(rename);
    nameRow->addStretch(1);
    profileColumn->addLayout(nameRow);
    auto *emailRow = new QHBoxLayout;
    emailRow->addStretch(1);
    auto *email = new QLabel(user.email, profile);
    email->setObjectName(QStringLiteral("profileEmail"));
    email->setFont(monospaceFont(12));
    setTextColor(email, colors.textSecondary);
    emailRow->addWidget(email);
    emailRow->addWidget(copyToClipboardIcon(profile, IconKind::copy, user.email));
    emailRow->addStretch(1);
    profileColumn->addLayout(emailRow);
    m_listColumn->addWidget(new SectionCard(texts.profile, profile, list));

    // Theme.
    m_theme = new ThemeSection(m_scope, list);
    m_listColumn->addWidget(new SectionCard(texts.theme, m_theme, list));

    // Sync.
    auto *sync = new QWidget(list);
    auto *syncColumn = column(sync);
    m_syncChip = new QLabel(sync);
    m_syncChip->setObjectName(QStringLiteral("syncChip"));
    m_syncChip->setFont(sizedFont(m_syncChip->font(), 11));
    // Fills the new chip at once. Later changes arrive through the SyncStatus connection made in
    // the constructor, which finds the chip through m_syncChip.
    renderSyncChip();
    auto *chipRow = new QHBoxLayout;
    chipRow->addWidget(m_syncChip);
    chipRow->addStretch(1);
    syncColumn->addLayout(chipRow);
    syncColumn->addWidget(new ActionRow(sync, QStringLiteral("resetLocalData"), PageIcon::refresh,
                                        texts.resetLocalData, [self] {
                                            if (self)
                                                launch(self->resetLocalData());
                                        }));
    m_listColumn->addWidget(new SectionCard(texts.sync, sync, list));

    // App.
    auto *app = new QWidget(list);
    auto *appColumn = column(app);
    // The rows for updates and the privacy policy need just the scope, so they capture it without
    // a page guard; the scope has to outlive the page.
    AppScope *scope = &m_scope;
    appColumn->addWidget(new ActionRow(app, QStringLiteral("checkForUpdates"), PageIcon::update,
                                       texts.checkForUpdates,
                                       [scope] { openForceUpdateFlow(*scope); }));
    appColumn->addWidget(divider(app));
    appColumn->addWidget(new ActionRow(app, QStringLiteral("showIntro"), PageIcon::play,
                                       texts.showIntro, [self] {
                                           if (self)
                                               navigate(self, QStringLiteral("/intro?replay=1"));
                                       }));
    appColumn->addWidget(new ActionRow(app, QStringLiteral("openLogs"), PageIcon::receipt,
                                       texts.logs, [self] {
                                           if (self)
                                               navigate(self, QStringLiteral("/logs"));
                                       }));
    auto *external = new QLabel(app);
    external->setPixmap(pageIcon(PageIcon::openInNew, colors.textTertiary, 16).pixmap(16, 16));
    const QString language = m_scope.localizations().localeName;
    appColumn->addWidget(new ActionRow(app, QStringLiteral("privacyPolicy"), PageIcon::lock,
                                       texts.privacyPolicy,
                                       [scope, language] {
                                           openExternalUrl(scope->services().urlOpener, privacyPolicyUrl(language));
                                       },
                                       std::nullopt, external));
    auto *address = new QLabel(supportEmailAddress(), app);
    address->setFont(sizedFont(address->font(), 12));
    setTextColor(address, colors.textTertiary);
    appColumn->addWidget(new ActionRow(app, QStringLiteral("contactUs"), PageIcon::mail,
                                       texts.contactUs, [self] {
                                           if (self)
                                               self->contactSupport();
                                       },
                                       std::nullopt, address));
    m_listColumn->addWidget(new SectionCard(texts.app, app, list));

    // Account.
    auto *account = new QWidget(list);
    auto *accountColumn = column(account);
    accountColumn->addWidget(new ActionRow(account, QStringLiteral("logOut"), PageIcon::logout,
                                           texts.logOut, [self] {
                                               if (self)
                                                   launch(self->logOut());
                                           }));
    accountColumn->addWidget(divider(account));
    // The copy ties the row to the user it was built for: the deletion dialog asks for this
    // address even if the state changes later.
    const QString accountEmail = user.email;
    accountColumn->addWidget(new ActionRow(account, QStringLiteral("deleteAccount"), PageIcon::trash,
                                           texts.deleteAccount,
                                           [self, accountEmail] {
                                               if (self)
                                                   self->showRemoveAccountDialog(accountEmail);
                                           },
                                           colors.errorText));
    m_listColumn->addWidget(new SectionCard(texts.account, account, list));

    m_listColumn->addSpacing(16);
    // The provider of the version may be unset. In that case, or when it answers with an empty
    // text, the line is left out and versionText() stays empty.
    const QString version =
        m_scope.services().installedVersion ? m_scope.services().installedVersion() : QString();
    if (!version.isEmpty()) {
        m_version = new QLabel(QStringLiteral("Orvane ") + version, list);
        m_version->setObjectName(QStringLiteral("versionLine"));
        m_version->setAlignment(Qt::AlignCenter);
        m_version->setFont(sizedFont(m_version->font(), 11));
        setTextColor(m_version, colors.textDisabled);
        m_listColumn->addWidget(m_version);
    }
    // Takes the spare height of a tall window, so the cards stay together at the top.
    m_listColumn->addStretch(1);
    return list;
}

void PersonalPage::renderSyncChip()
{
    // A sync change can arrive before the first user has been read, when no chip exists.
    // buildList() calls this again once it has made one.
    if (!m_syncChip)
        return;
    std::optional<SyncState> state;
    if (SyncStatus *status = m_scope.services().syncStatus)
        state = status->syncState();
    m_syncChip->setText(syncStatusText(this, state));
    const SyncChipColors chip = syncChipColors(OrvaneThemeColors::of(this), syncChipLook(state));
    setOwnStyle(m_syncChip, QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 3px 8px;")
                                  .arg(cssColor(chip.text), cssColor(chip.background)));
}

// The dialog only collects the name. It closes with 1 on "Save", and the handler of finished()
// does the saving afterwards, so the request runs with the dialog already closed.
OrvaneAlertDialog *PersonalPage::showRenameDialog()
{
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    const SettingsTexts &texts = settingsTr(this);
    auto *field = new DecoratedField(mainColorDecoration(texts.nameField), form);
    QLineEdit *edit = field->edit();
    edit->setObjectName(QStringLiteral("renameField"));
    if (m_cubit->state())
        edit->setText(m_cubit->state()->user.name.value_or(QString()).trimmed());
    edit->setInputMethodHints(Qt::ImhNoPredictiveText);
    column->addWidget(field);
    auto *actionsRow = new QHBoxLayout;
    actionsRow->addStretch(1);
    auto slot = std::make_shared<QPointer<OrvaneAlertDialog>>();
    auto *save = new LoadingButton(texts.save, [slot]() -> QCoro::Task<void> {
        if (*slot)
            (*slot)->close(1);
        co_return;
    }, form);
    save->button()->setObjectName(QStringLiteral("renameSave"));
    accentButtonStyle(save->button());
    actionsRow->addWidget(save);
    column->addLayout(actionsRow);
    OrvaneAlertDialog *dialog = dialogWithForm(this, texts.rename, form, "renameDialog");
    *slot = dialog;
    edit->setFocus();
    QPointer<PersonalPage> self(this);
    QPointer<QLineEdit> guardedEdit(edit);
    // A dismissed dialog, an empty name or a page no longer visible ends it here without a
    // request. The field is guarded as well, and one that is gone counts as an empty name.
    connect(dialog, &OrvaneAlertDialog::finished, this, [self, guardedEdit](int result) {
        const QString name = guardedEdit ? guardedEdit->text().trimmed() : QString();
        if (result != 1 || name.isEmpty() || !self || !self->isVisible())
            return;
        PersonalCubit *cubit = self->m_cubit;
        const QString saved = settingsTr(self).saved;
        // The values go in as parameters and not as captures: a coroutine copies its parameters
        // into its own frame, while captures live in the lambda object, which is destroyed at the
        // end of this statement, possibly while the save is still waiting.
        launch([](QPointer<PersonalPage> self, PersonalCubit *cubit, QString name, QString saved) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> saving = alertIfFailSync(QPointer<QWidget>(self.data()), [cubit, name]() -> QCoro::Task<void> {
                    co_await cubit->save(name);
                });
                co_await std::move(saving);
            } catch (...) {
                // Ends the flow after a failed save, so the "saved" toast below is not shown.
                co_return;
            }
            if (self && self->isVisible() && self->m_scope.toasts())
                self->m_scope.toasts()->showToast(saved);
        }(self, cubit, name, saved));
    });
    return dialog;
}

QCoro::Task<void> PersonalPage::resetLocalData()
{
    QPointer<PersonalPage> self(this);
    // A copy of the shared flag, held by the coroutine itself: it can be read after the page has
    // been destroyed, when m_alive no longer exists.
    std::shared_ptr<bool> alive = m_alive;
    const QString title = settingsTr(this).resetLocalData;
    QCoro::Task<bool> asking = confirm(this, title, settingsTr(this).resetQuestion, title, "reset");
    const bool yes = co_await std::move(asking);
    // Everything below up to the next wait uses `this`, so the page must still exist, not merely
    // have been answered.
    if (!yes || !*alive)
        co_return;

    auto *progressBox = new QWidget;
    auto *progressRow = new QHBoxLayout(progressBox);
    progressRow->addStretch(1);
    progressRow->addWidget(new OrvaneProgress(32, 3, progressBox));
    progressRow->addStretch(1);
    auto *progress = new OrvaneAlertDialog(this, settingsTr(this).copyingFromCloud, progressBox);
    progress->setObjectName(QStringLiteral("resetProgress"));
    // A click beside the dialog must not close it: the work has no way to be cancelled, and the
    // page should not look usable meanwhile.
    progress->setBarrierDismissible(false);
    progress->open();
    QPointer<OrvaneAlertDialog> progressGuard(progress);

    // Read into locals while the page is known to exist. The steps below wait several times and
    // the page may go away during any of them, so they use these and not the members.
    AccountActions &acts = actions();
    AgentService *agents = m_scope.services().agents;
    AppScope *scope = &m_scope;
    // The exception is kept instead of handled in the catch block, so that success and failure
    // share the closing of the progress dialog and the check of the page.
    std::exception_ptr failure;
    bool rebuilt = false;
    try {
        // Who is signed in, before anything is stopped or deleted.
        const OrvaneUser account = co_await acts.serverWhoami();
        if (agents)
            co_await agents->stopAll(QStringLiteral("пересборка локального режима"));
        // The order counts: the bots stop first, then the sync, then the local mode, and only
        // after that is the device set up again. A step that throws skips the rest, including the
        // restart of the bots.
        acts.stopSync();
        co_await acts.deactivateLocalMode();
        rebuilt = co_await acts.bootstrapNewDevice(account.email);
        // Bots start again only over a rebuilt replica; after a failed
        // rebuild the sign-in screen follows and the sign-in starts them.
        if (agents && rebuilt)
            co_await agents->startAll();
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before the check of the page below, so the progress dialog is closed even when the
    // page is hidden by now.
    if (progressGuard)
        progressGuard->close(0);
    if (!self || !self->isVisible())
        co_return;
    // There are three endings: an exception gives an alert and stays on the page, a rebuild that
    // answers false goes to the sign-in screen, and a successful one shows a toast.
    if (failure) {
        alert(self, scope->localizations().failed, readableFailure(failureMessage(failure), self));
        co_return;
    }
    if (!rebuilt) {
        navigate(self, QStringLiteral("/login"), NavigateOptions{true, false, {}});
        co_return;
    }
    if (scope->toasts())
        scope->toasts()->showToast(settingsTr(self).localDataRebuilt);
}

QCoro::Task<void> PersonalPage::logOut()
{
    QPointer<PersonalPage> self(this);
    std::shared_ptr<bool> alive = m_alive;
    const qint64 pending = actions().pendingOps();
    const QString title = settingsTr(this).logOut;
    // Signing out asks only when there are unsynced operations: with 3 pending the question
    // mentions them, with 0 the sign-out starts straight away.
    if (pending > 0) {
        const QString warning = settingsTr(this).unsyncedQuestion(pending);
        QCoro::Task<bool> asking = confirm(this, title, warning, title, "logOut");
        const bool yes = co_await std::move(asking);
        // The page may have been destroyed while the question was open, and m_scope is read next.
        if (!yes || !*alive)
            co_return;
    }
    SignInService *signIn = m_scope.services().signIn;
    // Leaving for the sign-in screen is the last step inside the guarded task, so a sign-out that
    // throws does not navigate. The page is checked again there, because signing out waits.
    QCoro::Task<void> leaving = alertIfFailSync(
        QPointer<QWidget>(this),
        [signIn, self]() -> QCoro::Task<void> {
            if (signIn)
                co_await signIn->signOut();
            if (self)
                navigate(self, QStringLiteral("/login"), NavigateOptions{true, false, {}});
        },
        false);
    co_await std::move(leaving);
}

OrvaneAlertDialog *PersonalPage::showRemoveAccountDialog(const QString &email)
{
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    // The form is the cubit's parent, so the typed text lives and dies with the dialog, and a new
    // dialog starts with a new cubit.
    auto *cubit = new DeleteAccountCubit(form);
    const SettingsTexts &texts = settingsTr(this);
    auto *field = new DecoratedField(mainColorDecoration(texts.confirmEmail), form);
    QLineEdit *edit = field->edit();
    edit->setObjectName(QStringLiteral("deleteAccountField"));
    edit->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    edit->setText(cubit->state());
    column->addWidget(field);
    auto *actionsRow = new QHBoxLayout;
    actionsRow->addStretch(1);
    auto slot = std::make_shared<QPointer<OrvaneAlertDialog>>();
    QPointer<PersonalPage> self(this);
    AccountActions *acts = &actions();
    SignInService *signIn = m_scope.services().signIn;
    // The steps run from the least to the most dependent: the server, the data on this device, the
    // dialog, the navigation. If the server call throws, the later ones are skipped and this code
    // leaves the dialog open.
    auto *remove = new LoadingButton(texts.deleteAccount,
                                     [slot, self, acts, signIn]() -> QCoro::Task<void> {
                                         // Nothing here is touched unless the server deleted the account.
                                         co_await acts->deleteAccountOnServer();
                                         if (signIn)
                                             co_await signIn->deleteAccount();
                                         // Read after the waits, since the dialog may have been
                                         // dismissed while the server was working.
                                         QPointer<OrvaneAlertDialog> dialog = *slot;
                                         if (dialog)
                                             dialog->close(1);
                                         // Nothing of the deleted account may be reached by going back.
                                         if (self)
                                             navigate(self, QStringLiteral("/login"), NavigateOptions{true, false, {}});
                                     },
                                     form);
    remove->button()->setObjectName(QStringLiteral("deleteAccountConfirm"));
    accentButtonStyle(remove->button());
    // Disabled by hand, because the signals that manage the button are connected below, after the
    // field has received its first text.
    remove->button()->setEnabled(false);
    actionsRow->addWidget(remove);
    column->addLayout(actionsRow);
    connect(edit, &QLineEdit::textChanged, cubit, &DeleteAccountCubit::changed);
    QPointer<QPushButton> button(remove->button());
    // The comparison is exact, so a difference in case or a trailing space keeps the button
    // disabled. Editing a matching address disables it again.
    connect(cubit, &DeleteAccountCubit::stateChanged, form, [button, email](const QString &typed) {
        if (button)
            button->setEnabled(typed == email);
    });
    OrvaneAlertDialog *dialog = dialogWithForm(this, texts.areYouSure, form, "deleteAccountDialog");
    *slot = dialog;
    edit->setFocus();
    return dialog;
}

void PersonalPage::contactSupport()
{
    const QString address = supportEmailAddress();
    bool opened = false;
    try {
        // The opener can report failure by returning false or by throwing; the catch turns the
        // second into the first, so both reach the fallback below.
        opened = openExternalUrl(m_scope.services().urlOpener, QUrl(QStringLiteral("mailto:") + address));
    } catch (...) {
        opened = false;
    }
    if (opened || !isVisible())
        return;
    // With no mail program to open, the address goes to the clipboard and a toast says so. A page
    // hidden by now returns above and leaves the user's clipboard alone.
    QGuiApplication::clipboard()->setText(address);
    if (m_scope.toasts())
        m_scope.toasts()->showToast(settingsTr(this).noMailApp);
}

} // namespace orvane::app
