// Entry point of every non-GUI test program: GoogleTest inside a
// QCoreApplication, so coroutines, timers and sockets have an event loop.

#include <QCoreApplication>

#include <gmock/gmock.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
