// The board screens of the screenshot run: the demo account of the server at
// ORVANE_API_URL (the stand-in tracker server started with --demo) signed in
// with its fixed code, its operations pulled into a replica of a temporary
// folder, and the projects list, a board, its search, a drag, a task and the
// archive shown over that replica.

#include "tools/screenshots/screenshots_boards.h"
#include "tools/screenshots/screenshots.h"
#include "tools/screenshots/screenshots_tasks.h"

#include "_shared/local_orvane.h"
#include "_shared/replica/replica.h"
#include "_shared/sync/sync_engine.h"
#include "_shared/sync/sync_transport.h"
#include "_shared/token_provider.h"
#include "app/app_root.h"
#include "app/app_scope.h"
#include "app/page/board/board_page.h"
#include "app/page/home/home_shell.h"
#include "app/page/projects/projects_page.h"
#include "app/router/navigator.h"
#include "app/router/screen_factory.h"
#include "app/theme/theme_controller.h"
#include "app/utils/uncaught.h"
#include "app/widgets/dialogs.h"
#include "support/json.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTextStream>

#include <chrono>

namespace orvane::app {

namespace {

// Local mode over the demo replica.
QCoro::Task<Json> post(QNetworkAccessManager &http, QString url, Json body)
{
    // url and body are copies held by the coroutine frame, but http is a reference, so the caller
    // must keep it alive until this finishes.
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Ten seconds without any transfer abort the request, so a server that hangs cannot stall the
    // run.
    request.setTransferTimeout(10000);
    const QByteArray bytes = dumpCompact(body);
    QNetworkReply *reply = http.post(request, bytes);
    co_await reply;
    const QByteArray answer = reply->readAll();
    // Without an HTTP answer the attribute is empty and toInt() gives 0, so a refused connection
    // is reported as status 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Handed to deletion before the status check, so the reply is released on the throwing path
    // too; body and status have been read by then.
    reply->deleteLater();
    if (status != 200)
        throw Error(QStringLiteral("demo sign-in refused (%1)").arg(status));
    co_return parseJson(answer);
}

// What sign-in yields: the token goes to the sync transport, the member id to the replica's owner
// entry and the local client.
struct DemoAccount {
    QString token;
    QString memberId;
};

// Signs in with two requests in a fixed order, as the second must carry the track_id answered to
// the first. A missing field makes at() throw, which ends the sign-in just as a refused status
// does.
QCoro::Task<DemoAccount> signInDemo(QString baseUrl)
{
    QNetworkAccessManager http;
    Json request = Json::object();
    request["email"] = "demo@orvane.test";
    const Json track = co_await post(http, baseUrl + QStringLiteral("/api/request-otp"), request);
    Json verify = Json::object();
    verify["track_id"] = track.at("track_id");
    verify["code"] = "123456";
    const Json answer = co_await post(http, baseUrl + QStringLiteral("/api/verify-otp"), verify);
    DemoAccount account;
    account.token = QString::fromStdString(answer.at("token").get<std::string>());
    account.memberId = parseId(answer.at("user"), "id");
    co_return account;
}

} // namespace

// Pulls the demo data once and then shows the same replica in all four passes, so a change made to
// it in one pass would be seen in the next. Answers the number of files saved, or 0 when there is
// no server to pull from.
QCoro::Task<int> writeBoardScreenshots(QString folder, AppServices baseServices)
{
    const QString baseUrl = QString::fromUtf8(qgetenv("ORVANE_API_URL"));
    if (baseUrl.isEmpty()) {
        QTextStream(stdout) << "screenshots: no ORVANE_API_URL, board screens left out\n";
        co_return 0;
    }
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Removes its folder when destroyed. It is declared before the replica, so the database in it
    // is closed first.
    QTemporaryDir dir;
    std::unique_ptr<Replica> replica = Replica::open(dir.filePath(QStringLiteral("replica.sqlite3")),
                                                     QStringLiteral("screenshots"));
    // The client is created inside the try but used by the passes after it, so its owner and this
    // plain pointer are declared out here.
    LocalOrvane *clientPtr = nullptr;
    std::unique_ptr<LocalOrvane> client;
    QString shotTask, shotProject;
    try {
        const DemoAccount account = co_await signInDemo(baseUrl);
        auto tokens = std::make_shared<FixedTokenProvider>(account.token);
        HttpSyncTransport transport(nullptr, baseUrl, tokens);
        // Transport and engine live only within the try: they fill the replica, and the passes
        // then read it without them.
        SyncEngine engine([]() -> QCoro::Task<void> { co_return; }, *replica, transport);
        co_await engine.bootstrap();
        engine.stop();
        // Stored before the client is built, with the same member id, so the replica's owner and
        // the client agree.
        replica->setMeta(QString::fromLatin1(LocalOrvane::kOwnerMemberIdKey), account.memberId);
        client = std::make_unique<LocalOrvane>(*replica, account.memberId);
        clientPtr = client.get();
        // The task screens' own task: a long markdown description and thread.
        shotTask = co_await makeScreenshotTask(*client, *replica, QStringLiteral("DEMO"));
        if (!shotTask.isEmpty())
            replica->applyAssignedOrders({{shotTask, 99}});
        // If the project is not in the replica, shotProject stays empty.
        if (std::optional<ProjectRow> demo = replica->projectByKey(QStringLiteral("DEMO")))
            shotProject = demo->id;
        QTextStream(stdout) << "screenshots: demo account pulled, " << LocalReads(*replica, account.memberId).getProjects().size()
                            << " projects\n";
    } catch (const std::exception &e) {
        // A failed sign-in, pull or task set-up costs only the board screens: the count is 0 and
        // the caller goes on with its other groups.
        QTextStream(stdout) << "screenshots: demo account not reached (" << e.what() << "), board screens left out\n";
        co_return 0;
    }

    int written = 0;
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("ru")}) {
        for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            const QString suffix = QLatin1Char('-') + language + QLatin1Char('-') + themeModeName(mode) +
                                   QStringLiteral(".png");
            // Lends the shared replica and client to this pass. Declared before the services and
            // scope that point to it, so it outlives them.
            FixedLocalMode local;
            local.replica_ = replica.get();
            local.client_ = clientPtr;
            // A copy for this pass, so the fields changed below leave baseServices as it was for
            // the next one.
            AppServices services = baseServices;
            services.localMode = &local;
            // Signed in as the demo account through the replica alone.
            services.signIn = nullptr;
            services.fetchConfig = nullptr;
            AppScope scope(services);
            scope.setLanguage(language);
            ThemeController theme(scope, nullptr);
            theme.forceMode(mode);
            ScreenFactory screens;
            // Also passed to writeTaskScreenshots, so the files saved there get this pass's suffix
            // and add to the same count.
            const auto save = [&](QWidget *widget, const QString &name) {
                if (widget->grab().save(QDir(folder).filePath(name + suffix)))
                    ++written;
            };
            AppRoot root(scope, screens);
            root.resize(1200, 800);
            root.show();
            root.start(QStringLiteral("/"));
            co_await settle(600);
            save(&root, QStringLiteral("projects-wide"));
            root.resize(1100, 760);
            root.navigator()->push(QStringLiteral("/DEMO"));
            co_await settle(600);
            save(&root, QStringLiteral("board"));
            // Hidden board pages or ones without a table are passed over, and the last match wins.
            // With none found, the board and task pictures are skipped but the archive and later
            // ones are still taken.
            BoardPage *board = nullptr;
            for (BoardPage *page : root.findChildren<BoardPage *>())
                if (page->isVisible() && page->upperTable())
                    board = page;
            if (board) {
                board->cubit()->toggleSearch();
                co_await settle(500);
                // The overlay or its panel may be absent; the picture is then taken without the
                // search text.
                if (board->searchOverlay() && board->searchOverlay()->panel())
                    board->searchOverlay()->panel()->field()->setText(QStringLiteral("сборк"));
                co_await settle(500);
                save(&root, QStringLiteral("board-search"));
                // The second toggle closes the search again, so it does not cover the drag
                // picture.
                board->cubit()->toggleSearch();
                co_await settle(500);
                // A card lifted over the archive zone.
                if (board->upperTable()) {
                    // Comes before the cards are read, since the loop below can only lift a card
                    // that a column already holds.
                    board->upperTable()->buildVisible();
                    QList<TaskColumn *> columns = board->upperTable()->columns();
                    TaskThumbnail *card = nullptr;
                    // Takes the front card of the first column that has any: with 0, 3 and 2
                    // cards, the first of the second column. The !card test keeps later columns
                    // from replacing it.
                    for (TaskColumn *column : columns)
                        if (!column->cards().isEmpty() && !card)
                            card = column->cards().front();
                    if (card && board->archiveZone()) {
                        // Press, start, move and release are called on the card in that order with
                        // global positions, so the drag needs no real mouse.
                        const QPoint start = card->mapToGlobal(QPoint(30, 15));
                        card->pressAt(start);
                        card->startDrag();
                        const QPoint over = board->archiveZone()->mapToGlobal(QPoint(40, 20));
                        card->moveAt(over);
                        co_await settle(200);
                        save(&root, QStringLiteral("board-drag"));
                        // Cancelled before the release, which still happens over the archive zone.
                        // A real drop there could change the replica that the later passes show.
                        if (CardDrag *drag = CardDrag::current())
                            drag->cancel();
                        card->releaseAt(over);
                        co_await settle(200);
                        // The task view over the board.
                        if (const TaskView *view = card->task().view())
                            launch(board->cubit()->showTask(board, *board->cubit()->state().board, *view,
                                                            std::nullopt));
                        // The task view was launched, not awaited, so this coroutine can go on and
                        // grab it while it is open.
                        co_await settle(400);
                        save(&root, QStringLiteral("board-task"));
                        // Leaves the bare board for the task screens that start from it next.
                        for (OrvaneAlertDialog *dialog : OrvaneAlertDialog::openDialogs(&root))
                            dialog->close();
                    }
                }
                // The task screens (task view with its thread, editor, project settings).
                co_await writeTaskScreenshots(&root, board, shotTask, shotProject, save);
            }
            root.navigator()->push(QStringLiteral("/DEMO/archive"));
            co_await settle(600);
            save(&root, QStringLiteral("archive"));
            root.navigator()->go(QStringLiteral("/inbox"));
            co_await settle(600);
            save(&root, QStringLiteral("my-tasks"));
            root.navigator()->go(QStringLiteral("/bots"));
            co_await settle(600);
            save(&root, QStringLiteral("bots-board"));
            // Resized before the route changes, so the projects page is laid out at the narrow
            // width.
            root.resize(700, 900);
            root.navigator()->go(QStringLiteral("/"));
            co_await settle(600);
            save(&root, QStringLiteral("projects-narrow"));
            // Each step down to the search field is checked; if one is missing, only the
            // projects-search picture is left out.
            if (auto *shell = qobject_cast<HomeShell *>(root.navigator()->topPage()))
                if (auto *projects = qobject_cast<ProjectsPage *>(shell->projectsColumn()))
                    if (projects->searchField()) {
                        projects->searchField()->setText(QStringLiteral("код"));
                        co_await settle(300);
                        save(&root, QStringLiteral("projects-search"));
                    }
            root.close();
            // Lets events posted by the close run while the root, scope and local mode of this
            // pass still exist.
            co_await settle(100);
        }
    }
    co_return written;
}

} // namespace orvane::app
