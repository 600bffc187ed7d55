// The stand-in tracker server for tests, benchmarks and the demo run.
//
//   tracker_server [--port N] [--db PATH] [--token T]... [--enable-control]
//                  [--fault push=NAME]... [--fault pull=NAME]... [--max-limit N]
//                  [--demo] [--otp-ttl SECONDS] [--ws-fault MODE] [--config FILE]
//
// Prints "listening on <port>" once it accepts connections.

#include "tools/tracker_server/src/tracker_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

// Turns the command line into server options, starts the server and runs the event loop until the
// application quits. Checks go from cheap to costly: options, config file and port are settled
// before the server is built, and faults are queued before it listens, so that even the first
// request can meet them. The exit code is 2 for a bad argument and 1 when the server cannot start
// or throws.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Stand-in tracker server (REST, sync, sign-in, live socket)");
    parser.addHelpOption();
    parser.addOption({"port", "Port on 127.0.0.1 (0 picks a free one).", "port", "0"});
    parser.addOption({"db", "SQLite file of the server (default: in memory).", "path", ":memory:"});
    parser.addOption({"token", "An accepted bearer token (repeatable; none accepts any).", "token"});
    parser.addOption({"enable-control", "Serve the /_control/ endpoints for tests."});
    parser.addOption({"fault", "Queue a fault: push=NAME or pull=NAME (repeatable).", "spec"});
    parser.addOption({"max-limit", "Largest page the server gives.", "n", "1000"});
    parser.addOption({"seed", "Seed of the shuffling faults.", "n", "1"});
    parser.addOption({"demo", "Create the demo account, project, tasks and comments (code printed at start)."});
    parser.addOption({"otp-ttl", "Lifetime of a one-time code in seconds.", "seconds", "600"});
    parser.addOption({"ws-fault", "Socket test switch: refuse, close-after-greeting or garbage.", "mode", "normal"});
    parser.addOption({"config", "JSON file whose object /api/config answers with.", "path"});
    // Handles --help and unknown options by itself and ends the process there, so the code below
    // sees only options declared above.
    parser.process(app);

    orvane::tracker::TrackerServerOptions options;
    options.databasePath = parser.value("db");
    options.tokens = parser.values("token");
    options.controlEnabled = parser.isSet("enable-control");
    // Text that is not a number converts to 0, so it ends up as 1, just like zero and negative
    // values.
    options.maxPullLimit = std::max(1, parser.value("max-limit").toInt());
    options.faultSeed = parser.value("seed").toUInt();
    options.demo = parser.isSet("demo");
    options.otpTtlSeconds = std::max(1, parser.value("otp-ttl").toInt());
    options.wsMode = parser.value("ws-fault");
    // Checked here so that a misspelt mode stops the run instead of starting a server that behaves
    // differently from what the test asked for.
    if (!QStringList{"normal", "refuse", "close-after-greeting", "garbage"}.contains(options.wsMode)) {
        std::fprintf(stderr, "bad socket test switch: %s\n", qPrintable(options.wsMode));
        return 2;
    }
    if (parser.isSet("config")) {
        QFile file(parser.value("config"));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
            return 2;
        }
        try {
            // Malformed JSON arrives as an exception and is reported as a bad argument, apart from
            // the server failures caught at the end.
            options.config = orvane::parseJson(file.readAll());
        } catch (const std::exception &error) {
            std::fprintf(stderr, "bad config: %s\n", error.what());
            return 2;
        }
    }

    bool portOk = false;
    const uint port = parser.value("port").toUInt(&portOk);
    // The range check must precede the cast to quint16 below: 70000 parses as a number but would
    // wrap to port 4464. A negative number already fails the conversion.
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "bad port\n");
        return 2;
    }
    try {
        orvane::tracker::TrackerServer server(options);
        for (const QString &spec : parser.values("fault")) {
            // Splits at the first equals sign, so the name may contain more of them. Without one,
            // eq is -1 and left() returns the whole text; a bare "push" would then pass as an
            // endpoint, which is why eq is tested as well.
            const qsizetype eq = spec.indexOf('=');
            const QString endpoint = spec.left(eq);
            const orvane::Json fault = spec.mid(eq + 1).toStdString();
            if (eq < 0 || (endpoint != "push" && endpoint != "pull") || !server.isKnownFault(fault)) {
                std::fprintf(stderr, "bad fault: %s\n", qPrintable(spec));
                return 2;
            }
            server.queueFault(endpoint, fault);
        }
        if (!server.listen(quint16(port))) {
            std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
            return 1;
        }
        // Asks the server for its port, since with --port 0 the number is known only after
        // listening.
        std::printf("listening on %u\n", unsigned(server.port()));
        if (options.demo)
            std::printf("demo account %s, one-time code %s\n", orvane::tracker::kDemoEmail,
                        orvane::tracker::kDemoCode);
        // Output to a pipe is buffered in full and exec() blocks, so without the flush a process
        // waiting for the port would not see the line.
        std::fflush(stdout);
        return app.exec();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tracker_server: %s\n", error.what());
        return 1;
    }
}
