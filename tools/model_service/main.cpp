// The stand-in model service for the agent tools' tests.
//
//   model_service --scenario FILE [--port N]
//
// Prints "listening on <port>" once it accepts connections.  The scenario
// format is described in model_service.h.

#include "tools/model_service/model_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

// Reads the scenario, checks the port, starts listening and then gives control to the event loop,
// in that order, so bad input ends the process before a port is taken. Status 2 means an unusable
// scenario or port, 1 a failure to listen. Without --scenario the service gets an empty object.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Stand-in model service (Messages, Responses, Chat Completions)");
    parser.addHelpOption();
    parser.addOption({"port", "Port on 127.0.0.1 (0 picks a free one).", "port", "0"});
    parser.addOption({"scenario", "The scenario file (JSON).", "path"});
    parser.process(app);

    orvane::Json scenario = orvane::Json::object();
    if (parser.isSet("scenario")) {
        QFile file(parser.value("scenario"));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read the scenario: %s\n", qPrintable(file.errorString()));
            return 2;
        }
        try {
            scenario = orvane::parseJson(file.readAll());
        } catch (const std::exception &error) {
            std::fprintf(stderr, "bad scenario: %s\n", error.what());
            return 2;
        }
    }
    bool portOk = false;
    const uint port = parser.value("port").toUInt(&portOk);
    // The range is checked before the cast to quint16, which would turn 65536 into 0, the value
    // that asks for a free port.
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "bad port\n");
        return 2;
    }
    orvane::model_service::ModelService service(scenario);
    if (!service.listen(quint16(port))) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    // Asks the service for its port, since the option may have been 0. The flush is needed because
    // output to a pipe is buffered and exec does not return while the service runs.
    std::printf("listening on %u\n", unsigned(service.port()));
    std::fflush(stdout);
    return app.exec();
}
