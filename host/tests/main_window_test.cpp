// The main window's first frame, its close, the attachment channel's drag
// reports and paste answers.

#include "host/main_window.h"
#include "host_doubles.h"

#include <QBuffer>
#include <QDragMoveEvent>
#include <QImage>
#include <QLineEdit>
#include <QTextEdit>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

namespace orvane::host::test {
namespace {

TEST(InitialFrame, CentredAndAtMost1280By800)
{
    // Centred in the available area: x = (1440 - 1280) / 2 = 80 and y = 25 + (875 - 800) / 2 =
    // 62.5. The area's own offset of 25 counts.
    EXPECT_EQ(initialWindowFrame(QRectF(0, 25, 1440, 875)), QRectF(80, 62.5, 1280, 800));
    // Smaller than 1280 by 800 in both directions, so the window takes the whole area.
    EXPECT_EQ(initialWindowFrame(QRectF(0, 0, 1024, 740)), QRectF(0, 0, 1024, 740));
    // Without a known area the full size is placed at the origin.
    EXPECT_EQ(initialWindowFrame(std::nullopt), QRectF(0, 0, 1280, 800));
    MainWindow window;
    EXPECT_EQ(window.minimumSize(), QSize(480, 600));
}

// Encodes a picture as PNG bytes, for a clipboard that offers the encoded form itself.
QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(PasteReply, FilesThenPictureThenNothing)
{
    // The time is passed in and ends up in the picture's name, so the expected name can be exact.
    const QDateTime at(QDate(2025, 3, 9), QTime(14, 5, 7));
    QMimeData files;
    // The middle URL is not a local file and is left out, which is why two of the three come back,
    // in their order.
    files.setUrls({QUrl::fromLocalFile("/home/me/a b.txt"), QUrl("https://example.com/x"),
                   QUrl::fromLocalFile("/tmp/c.png")});
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // The same clipboard also holds a picture, to show which of the two is chosen.
    files.setImageData(image);
    const QVariantMap fileReply = pasteReply(&files, at).toMap();
    ASSERT_TRUE(fileReply.contains("files")) << "files win over a picture";
    const QVariantList list = fileReply["files"].toList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toMap()["path"], "/home/me/a b.txt");
    EXPECT_EQ(list[0].toMap()["name"], "a b.txt");

    QMimeData png;
    const QByteArray bytes = pngOf(image);
    png.setData("image/png", bytes);
    const QVariantMap pngReply = pasteReply(&png, at).toMap();
    // Equal bytes rule out decoding and encoding again, which could change the data even where the
    // picture looks the same.
    EXPECT_EQ(pngReply["image"].toByteArray(), bytes) << "a PNG is sent unchanged";
    // The hours, minutes and seconds are separated by dots, not colons.
    EXPECT_EQ(pngReply["name"], "Скриншот 2025-03-09 14.05.07.png");

    QMimeData other;
    // setImageData stores a decoded image and no PNG bytes, so the reply has to encode it first.
    other.setImageData(image); // a picture in another form becomes PNG
    const QByteArray converted = pasteReply(&other, at).toMap()["image"].toByteArray();
    // The PNG signature proves the format; decoding the bytes then proves that the picture's size
    // survived.
    ASSERT_TRUE(converted.startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(converted).size(), QSize(4, 3));

    QMimeData text;
    text.setText("hello");
    // Plain text is no attachment. The null reply is also the answer when there is no clipboard
    // data at all.
    EXPECT_TRUE(pasteReply(&text, at).isNull());
    EXPECT_TRUE(pasteReply(nullptr, at).isNull());
}

// The leave event reaches a window only from a real drag.
struct TestWindow : MainWindow {
    using MainWindow::dragLeaveEvent;
};

// The window sits at the host's end of the attachments channel and the scripted application at the
// other, so a drag event sent to the window can be checked by the calls that reach the
// application.
struct Window : ::testing::Test {
    MethodChannel attachments{QStringLiteral("orvane/attachments")};
    ScriptedApp app{attachments};
    TestWindow window;
    QWidget *content = new QWidget;
    QStringList logged;

    void SetUp() override
    {
        window.setContent(content);
        window.attachChannel(&attachments);
        window.setLog([this](const QString &line) { logged << line; });
        // Shown at a fixed size so that the layout gives the content its real height, which the
        // drag positions below use.
        window.resize(800, 600);
        window.show();
    }
    // Sends one drag event straight to the window. Delivery is synchronous, so accepted is up to
    // date on return. A leave does not touch it: the value of the event before remains.
    void drag(QEvent::Type type, QPointF at, const QMimeData &data)
    {
        if (type == QEvent::DragMove) {
            // Enter and move events take whole pixels, so the position is rounded; a drop keeps
            // its fractions.
            QDragMoveEvent event(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &event);
            accepted = event.isAccepted();
        } else if (type == QEvent::DragEnter) {
            QDragEnterEvent event(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &event);
            accepted = event.isAccepted();
        } else if (type == QEvent::Drop) {
            QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &event);
            accepted = event.isAccepted();
        } else {
            QDragLeaveEvent event;
            window.dragLeaveEvent(&event);
        }
    }
    bool accepted = false;
};

TEST_F(Window, DragsOfFilesAreReportedWithTheirPosition)
{
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/home/me/secret plan.txt")});
    drag(QEvent::DragEnter, {0, 0}, files);
    EXPECT_TRUE(accepted);
    // The same position as the enter, so it is not reported again.
    drag(QEvent::DragMove, {0, 0}, files);
    // One pixel below the content's last row, and still reported as it is.
    drag(QEvent::DragMove, {10, qreal(content->height())}, files);
    drag(QEvent::Drop, {30, 40}, files);
    EXPECT_TRUE(accepted);
    drag(QEvent::DragLeave, {}, files);
    // Five events make four calls: the enter, the second move, the drop and the leave.
    ASSERT_TRUE(waitUntil([&] { return app.calls.size() == 4; }, 1000)) << app.calls.join(",").toStdString() << " / " << logged.join(",").toStdString();
    // The double appends the argument's text after a colon. A map has no text form, so the colon
    // alone shows that there was an argument; dragExit below has none.
    EXPECT_EQ(app.calls[0], "dragHover:") << "a map argument";
    EXPECT_EQ(app.calls[3], "dragExit");
    // Three lines for four calls: the leave is not logged. The drop's line gives the number of
    // files in place of their paths.
    EXPECT_EQ(logged, (QStringList{"orvane-drop dragHover x=0 y=0",
                                   QStringLiteral("orvane-drop dragHover x=10 y=%1").arg(content->height()),
                                   "orvane-drop drop x=30 y=40 (1 files)"}));
    for (const QString &line : logged)
        EXPECT_FALSE(line.contains("secret")) << "paths only at debug level";
}

// The program gives its window no log of its own: the drop lines go to the
// standard error, the system log here.
TEST(ProgramWindow, TheDropLineReachesTheStandardErrorWithoutALogOfItsOwn)
{
    MethodChannel attachments(QStringLiteral("orvane/attachments"));
    MainWindow window;
    window.setContent(new QWidget);
    window.attachChannel(&attachments);
    window.resize(400, 300);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/home/me/secret plan.txt")});
    // The capture has to start before the events, as the line is written while they are handled.
    testing::internal::CaptureStderr();
    QDragEnterEvent enter(QPoint(30, 40), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    QDropEvent drop(QPointF(30, 40), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    const std::string written = testing::internal::GetCapturedStderr();
    // Searched for rather than compared, since other output may share the stream.
    EXPECT_NE(written.find("orvane-drop drop x=30 y=40 (1 files)"), std::string::npos) << written;
    EXPECT_EQ(written.find("secret"), std::string::npos) << "paths only at debug level";
}

TEST_F(Window, TheDropMapCarriesThePaths)
{
    QVariantMap received;
    // Replaces the scripted application's handler, because that one records a map argument without
    // its contents.
    attachments.setHandler(MethodChannel::Side::app, [&](QString method, QVariant argument) -> QCoro::Task<ChannelReply> {
        // The enter sends a dragHover with a map of its own, which must not end the wait below.
        if (method == "drop")
            received = argument.toMap();
        co_return ChannelReply::none();
    });
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/a/1.txt"), QUrl::fromLocalFile("/a/2.txt")});
    drag(QEvent::DragEnter, {5, 6}, files);
    drag(QEvent::Drop, {5, 6}, files);
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }, 1000));
    EXPECT_EQ(received["x"].toDouble(), 5.0);
    EXPECT_EQ(received["y"].toDouble(), 6.0);
    EXPECT_EQ(received["paths"].toStringList(), (QStringList{"/a/1.txt", "/a/2.txt"}));
}

TEST_F(Window, DragsWithoutFilesAreRefused)
{
    QMimeData text;
    text.setText("hello");
    drag(QEvent::DragEnter, {1, 1}, text);
    EXPECT_FALSE(accepted);
    // A desktop would not send a drop after a refused enter. Sent by hand, it shows that the drop
    // checks its data for itself.
    drag(QEvent::Drop, {1, 1}, text);
    EXPECT_FALSE(accepted);
    // Calls reach the application asynchronously, so wait before concluding that there was none.
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(app.calls.isEmpty());
}

// A file dragged onto a text field becomes a drop of the window (at the
// window's position of the pointer), never its address typed into the
// field; text dragged onto the field is still typed.
TEST_F(Window, FilesDroppedOnTextFieldsAreTheWindowsDrops)
{
    QVariantMap received;
    QStringList methods;
    attachments.setHandler(MethodChannel::Side::app, [&](QString method, QVariant argument) -> QCoro::Task<ChannelReply> {
        methods << method;
        if (method == "drop")
            received = argument.toMap();
        co_return ChannelReply::none();
    });
    auto *line = new QLineEdit(content);
    line->setGeometry(100, 50, 200, 30);
    auto *edit = new QTextEdit(content);
    edit->setGeometry(100, 200, 300, 200);
    line->show();
    edit->show();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/a/1.txt")});
    // The data carries the address as text too, as file managers commonly offer it. A field that
    // took the drop would have something to type, so its staying empty is a real result.
    files.setText("file:///a/1.txt");
    QMimeData text;
    text.setText("plain words");

    struct Field {
        const char *name;
        // The widget that gets the event. A text edit is a scroll area, and its drags arrive at
        // the viewport, not at the edit itself.
        QWidget *receiver;
        std::function<QString()> contents;
    };
    const Field fields[] = {
        {"line edit", line, [line] { return line->text(); }},
        {"text edit", edit->viewport(), [edit] { return edit->toPlainText(); }},
    };
    for (const Field &field : fields) {
        SCOPED_TRACE(field.name);
        received.clear();
        methods.clear();
        // In the receiver's own coordinates. For the line edit at (100, 50) the application should
        // see (110, 62).
        const QPoint at(10, 12);
        QDragEnterEvent enter(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field.receiver, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDragMoveEvent move(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field.receiver, &move);
        QDropEvent drop(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field.receiver, &drop);
        EXPECT_TRUE(drop.isAccepted());
        ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }, 1000));
        // Computed rather than written out, because the viewport lies inside the text edit's
        // frame, whose width depends on the style.
        const QPoint expected = field.receiver->mapTo(content, at);
        EXPECT_EQ(received["x"].toDouble(), expected.x());
        EXPECT_EQ(received["y"].toDouble(), expected.y());
        EXPECT_EQ(received["paths"].toStringList(), QStringList{"/a/1.txt"});
        // The hover is reported before the drop, as with a drag straight onto the window.
        EXPECT_EQ(methods.first(), "dragHover");
        // Checked before the text drag below, while the field is still untouched.
        EXPECT_EQ(field.contents(), QString()) << "no address typed";

        // The same three events with text alone. They have to pass through to the field, so that
        // what keeps files out does not disable ordinary text drops.
        QDragEnterEvent textEnter(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field.receiver, &textEnter);
        QDragMoveEvent textMove(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field.receiver, &textMove);
        QDropEvent textDrop(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field.receiver, &textDrop);
        EXPECT_EQ(field.contents(), "plain words") << "text stays the field's";
    }
}

TEST_F(Window, ReadPasteAndOtherMethods)
{
    EXPECT_EQ(runTask(attachments.callHost("nope")).kind, ChannelReply::Kind::notImplemented);
    // The test does not set the clipboard, so it checks just that the method is known and answers
    // with a value, whatever that holds.
    EXPECT_EQ(runTask(attachments.callHost("readPaste")).kind, ChannelReply::Kind::value);
}

TEST_F(Window, ClosingOnlyHidesTheWindow)
{
    // No tray here: the first close says once how to come back.
    int notices = 0;
    window.setHiddenNotice([&] { ++notices; });
    // The notice belongs to the case without a tray icon, so the count below depends on this.
    ASSERT_FALSE(window.hasTrayIcon());
    // Hides the window and gives the notice. The window object stays alive, which lets
    // bringToFront() show it again.
    window.close();
    window.bringToFront();
    EXPECT_EQ(notices, 1);
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.hasVisibleWindow());
    window.bringToFront();
    EXPECT_TRUE(window.isVisible());
    // After this a close is a real one: the close event is accepted, and close() returns true.
    window.allowClose();
    EXPECT_TRUE(window.close());
}

} // namespace
} // namespace orvane::host::test
