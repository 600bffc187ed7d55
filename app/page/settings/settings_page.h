#pragma once

// The settings screen (the home shell's Settings tab): the signed-in user's
// profile with renaming, the theme cards, the sync state with a reset of the
// local copy, the application's entries (update check, intro, logs, privacy
// policy, support) and the account's (log out, delete account).
//
// `PersonalCubit` reads the user through the current client and again 500 ms
// after the last member change of the replica, and whenever local mode's
// client is set up for its owner.  Renaming, the account check before a
// reset and the deletion go to the server's REST client.

#include "_shared/model.h"
#include "app/services/app_services.h"
#include "app/theme/theme.h"
#include "app/utils/state_container.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace orvane {
class Replica;
}

namespace orvane::app {

class AppScope;
class LoadingButton;
class OrvaneAlertDialog;

// The support address (ORVANE_SUPPORT_EMAIL overrides it) and the privacy
// policy page for a language ("ru" gets the Russian one).
QString supportEmailAddress();
QUrl privacyPolicyUrl(const QString &language);

struct PersonalState {
    OrvaneUser user;
};

class PersonalCubit : public StateContainer<std::optional<PersonalState>> {
    Q_OBJECT
public:
    using State = PersonalState;
    PersonalCubit(AppScope &scope, AccountActions &actions, QObject *parent = nullptr);
    ~PersonalCubit() override;

    // Reads the user through the current client; nothing while local mode
    // is off or has no client.  A failure reaches the caller.
    QCoro::Task<void> fetchWhoami();
    // Renames the user on the server and shows the new name.
    QCoro::Task<void> save(QString name);
    void close();
    // The pending re-read (tests).
    bool rereadPending() const { return m_timer.isActive(); }
    int reads() const { return m_reads; }

signals:
    void stateChanged();

private:
    void announce() override { emit stateChanged(); }
    void wireReplica();

    AppScope &m_scope;
    AccountActions &m_actions;
    QMetaObject::Connection m_ownerReady;
    QTimer m_timer;
    int m_reads = 0;
};

// The text typed into the account deletion dialog.
class DeleteAccountCubit : public StateContainer<QString> {
    Q_OBJECT
public:
    explicit DeleteAccountCubit(QObject *parent = nullptr) : StateContainer(parent) {}
    void changed(const QString &text) { setState(text); }

signals:
    void stateChanged(const QString &text);

private:
    void announce() override { emit stateChanged(state()); }
};

// The three theme cards: Light, Dark, System.
class ThemeSection : public QWidget {
    Q_OBJECT
public:
    ThemeSection(AppScope &scope, QWidget *parent);
    QList<QWidget *> cards() const { return m_cards; }
    // "theme-preview-mobile" or "theme-preview-desktop".
    QString previewKind() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    AppScope &m_scope;
    QList<QWidget *> m_cards;
    bool m_mobile = false;
};

struct PersonalPageOptions {
    // None: the program's (AppServices::account).
    AccountActions *actions = nullptr;
};

class PersonalPage : public QWidget {
    Q_OBJECT
public:
    PersonalPage(AppScope &scope, PersonalPageOptions options, QWidget *parent);
    ~PersonalPage() override;

    PersonalCubit *cubit() const { return m_cubit; }
    ThemeSection *themeSection() const { return m_theme; }
    // The clickable rows by object name: "renameButton", "resetLocalData",
    // "checkForUpdates", "showIntro", "openLogs", "privacyPolicy",
    // "contactUs", "logOut", "deleteAccount".
    QWidget *row(const QString &name) const;
    bool showsProgress() const;
    QString versionText() const;
    QString syncChipText() const;

    // The flows of the rows.
    QCoro::Task<void> logOut();
    QCoro::Task<void> resetLocalData();
    OrvaneAlertDialog *showRemoveAccountDialog(const QString &email);
    OrvaneAlertDialog *showRenameDialog();
    void contactSupport();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void render();
    void renderSyncChip();
    QWidget *buildList();
    AccountActions &actions() const;

    AppScope &m_scope;
    PersonalPageOptions m_options;
    PersonalCubit *m_cubit;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_listHolder = nullptr;
    QVBoxLayout *m_listColumn = nullptr;
    ThemeSection *m_theme = nullptr;
    QLabel *m_version = nullptr;
    QLabel *m_syncChip = nullptr;
    // The user the list was built for.
    std::optional<OrvaneUser> m_shownUser;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvane::app
