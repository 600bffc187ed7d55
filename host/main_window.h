#pragma once

// The program's one window: it holds the application's root, takes its
// first frame from the screen (at most 1,280 by 800, centred), is at least
// 480 by 600, and only hides when closed, so the program keeps running
// (the tray icon or a second start brings it back).
//
// The attachment channel "orvane/attachments" lives here too: drags of
// files over the window are reported to the application ("dragHover",
// "dragExit", "drop" with the position in the window's content, y growing
// downwards), and "readPaste" answers the clipboard's files or picture.
// A drag of files over a widget that takes drops itself (a text field) is
// taken from it and reported the same way, so no field types a dropped
// file's address; drags of text stay the field's.

#include "host/method_channel.h"
#include "host/platform.h"

#include <QIcon>
#include <QMimeData>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class QSystemTrayIcon;

namespace orvane::host {

// The first frame for a screen's available area (none: no screen).
QRectF initialWindowFrame(std::optional<QRectF> available);

// The answer of "readPaste" for clipboard contents at `now` (local time):
// {"files": [{"path", "name"}]} for local files, {"image": PNG bytes,
// "name": "Скриншот yyyy-MM-dd HH.mm.ss.png"} for a picture, else null.
QVariant pasteReply(const QMimeData *data, const QDateTime &now);

class MainWindow : public QWidget, public WindowControl {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Puts the application's root into the window.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

    // Sets the first frame and shows the window.
    void showInitial();

    // Wires the attachment channel (as the application's end expects it).
    void attachChannel(MethodChannel *attachments);
    MethodChannel *attachments() const { return m_attachments; }

    // A tray icon with "open" and "quit" when the desktop has a tray.
    void installTrayIcon(const QString &openLabel, const QString &quitLabel);

    // Called for "quit" (tray menu, Ctrl+Q); the window itself only hides.
    void setQuitRequest(std::function<void()> quit) { m_quit = std::move(quit); }
    // Called once, at the first close, when the desktop has no tray (the
    // program then runs with nothing on screen).
    void setHiddenNotice(std::function<void()> notice) { m_hiddenNotice = std::move(notice); }
    bool hasTrayIcon() const { return m_tray != nullptr; }
    // Lets the next close really close (the program is quitting).
    void allowClose() { m_closeAllowed = true; }

    bool hasVisibleWindow() const override;
    void bringToFront() override;

    // Lines for the log (the standard error unless set); a drag's file
    // paths go only to the debug output.
    void setLog(SystemLog log) { m_log = std::move(log); }

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QVariantMap positionOf(const QPointF &windowPoint) const;
    void send(const QString &method, const QVariantMap &map);

    QWidget *m_content = nullptr;
    QPointer<MethodChannel> m_attachments;
    // The widget inside the window whose drag of files is taken (its leave
    // ends the hover).
    QPointer<QWidget> m_fileDragTarget;
    QSystemTrayIcon *m_tray = nullptr;
    std::function<void()> m_quit;
    bool m_closeAllowed = false;
    std::function<void()> m_hiddenNotice;
    bool m_hiddenNoticeGiven = false;
    SystemLog m_log;
};

// The program's icon: the accent square with its letter, painted.
QIcon programIcon();

// The local file paths of a drag or paste, in order.
QStringList localFilePaths(const QMimeData *data);

} // namespace orvane::host
