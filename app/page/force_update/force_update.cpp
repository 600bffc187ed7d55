/*
 * Decides whether the installed version is too old, draws the screen that says so, and shows a
 * one-time message from the remote configuration. The check and the message both read the remote
 * configuration store, and both treat absent data as nothing to do. The screen does not run the
 * check itself: it takes a version for its text and offers two buttons, one for the update flow
 * and one for the download page. The message records its identifier in the preferences, which is
 * how later calls know to stay silent.
 */
#include "app/page/force_update/force_update.h"

#include "app/app_scope.h"
#include "app/l10n/app_localizations.h"
#include "app/theme/theme.h"
#include "app/utils/external_links.h"
#include "app/local/preferences.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/icons.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QCoroTimer>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <chrono>

namespace orvane::app {

// Without a configuration, a minimum or a way to read the version, the answer is false, so missing
// data does not lock the user out. The installed version is asked for only once a minimum is
// known, and an exception from reading or comparing it ends in the handler below.
QCoro::Task<bool> forceUpdateRequired(const RemoteConfigStore *config, std::function<QString()> installedVersion)
{
    try {
        if (!config)
            co_return false;
        const auto minimum = config->minSupportedVersion();
        if (!minimum)
            co_return false;
        if (!installedVersion)
            co_return false;
        co_return versionBelowMinimum(installedVersion(), *minimum);
    } catch (...) {
        co_return false;
    }
}

ForceUpdatePage::ForceUpdatePage(const QString &version, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("forceUpdatePage"));
    const AppLocalizations &texts = app::tr(parent);
    const OrvaneThemeColors colors = OrvaneThemeColors::of(parent);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the scroll area and its viewport content transparent, so that the background filled in
    // paintEvent shows through.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    outer->addWidget(scroll);
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(0);
    // This stretch and the equal one at the end centre the content vertically when there is room;
    // in a short window they shrink and the area scrolls.
    column->addStretch(1);
    auto *icon = new QLabel(content);
    icon->setPixmap(iconPixmap(IconKind::systemUpdate, accentColor(), 72, false, devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    auto *title = new QLabel(texts.updateRequired, content);
    title->setObjectName(QStringLiteral("forceUpdateTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(sizedFont(title->font(), 24, QFont::DemiBold));
    setTextColor(title, colors.textStrong);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto *text = new QLabel(texts.versionNoLongerSupported(version), content);
    text->setObjectName(QStringLiteral("forceUpdateText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setMaximumWidth(460);
    text->setFont(sizedFont(text->font(), 15));
    setTextColor(text, colors.textBody);
    column->addLayout(centredRow(text));
    column->addSpacing(28);
    auto *update = new QPushButton(texts.updateButton, content);
    update->setObjectName(QStringLiteral("forceUpdateButton"));
    raisedButtonStyle(update, std::nullopt, std::nullopt, 30);
    column->addWidget(update, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    auto *download = new QPushButton(texts.downloadOnWebsite, content);
    download->setObjectName(QStringLiteral("forceUpdateDownload"));
    textButtonStyle(download);
    column->addWidget(download, 0, Qt::AlignHCenter);
    column->addStretch(1);
    scroll->setWidget(content);
    // The scope is looked up at click time, not when the page is built. If none is found, the
    // click does nothing.
    QPointer<QWidget> self(this);
    connect(update, &QPushButton::clicked, this, [self] {
        if (AppScope *scope = AppScope::find(self))
            openForceUpdateFlow(*scope);
    });
    connect(download, &QPushButton::clicked, this, [self] {
        if (AppScope *scope = AppScope::find(self))
            openExternalUrl(scope->services().urlOpener, downloadPageUrl());
    });
}

void ForceUpdatePage::paintEvent(QPaintEvent *)
{
    // The theme is read on each paint, so a repaint after a theme change picks up the new
    // background.
    QPainter(this).fillRect(rect(), themeOf(this).background);
}

QCoro::Task<void> showForcePushOnce(AppScope &scope, std::function<QWidget *()> root)
{
    // The wait below can outlast the scope. After each sleep the guard is tested before anything
    // of the scope is touched again.
    QPointer<AppScope> guard(&scope);
    try {
        const RemoteConfigStore *config = scope.services().remoteConfig;
        Preferences *prefs = scope.services().preferences;
        if (!config || !prefs)
            co_return;
        const auto message = config->forcePush();
        if (!message)
            co_return;
        // Compares identifiers, not text: a message with a new id is shown even if its wording is
        // the same, and an edited one that keeps its id is not.
        if (prefs->getString(QString::fromLatin1(kForcePushSeenKey)) == message->id)
            co_return;
        // Stored before the first wait, so a second call made while this one is still looking for
        // a window finds the id and stops.
        prefs->setValue(QString::fromLatin1(kForcePushSeenKey), message->id);
        QWidget *window = root ? root() : nullptr;
        // Sleeps only while there is no window: 200 tries of 50 ms give about 10 seconds, after
        // which the call ends without a dialog.
        for (int i = 0; !window && i < 200; ++i) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
            if (!guard)
                co_return;
            window = root();
        }
        if (!window || !guard)
            co_return;
        const AppLocalizations &texts = app::tr(window);
        auto *dialog = new OrvaneAlertDialog(window, message->title.value_or(QString()), dialogText(window, message->body));
        dialog->setObjectName(QStringLiteral("forcePushDialog"));
        // Clicking outside does not dismiss the dialog, so the user has to answer it through its
        // buttons.
        dialog->setBarrierDismissible(false);
        // The link button exists only when the message carries a URL. Its handler captures the
        // opener and the URL by value, because this coroutine has finished by the time it is
        // clicked.
        if (message->url) {
            UrlOpener *opener = scope.services().urlOpener;
            const QUrl url(*message->url);
            dialog->addAction(texts.openLink, [opener, url] { openExternalUrl(opener, url); }, false);
        }
        dialog->addAction(texts.gotIt, {});
        dialog->open();
    } catch (...) {
        // the message is best effort
    }
}

} // namespace orvane::app
