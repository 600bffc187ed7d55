/*
 * Runs the main window and its ties to the desktop: first placement, tray icon, hiding instead of
 * closing, and files that come in by drag or paste. File drags over the window itself reach its
 * drag handlers, those over child widgets are taken by an application-wide event filter, and both
 * report through the attachment channel in the content's coordinates. Pastes go the other way, as
 * a readPaste call answered from the clipboard. attachChannel switches drops on, and bringToFront
 * does nothing until setContent has run.
 */
#include "host/main_window.h"

#include "app/theme/theme.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTextStream>
#include <QVBoxLayout>

namespace orvane::host {

// The threshold is info, so the debug line with full file paths stays off unless logging rules
// enable it.
Q_LOGGING_CATEGORY(lcDrop, "orvane.drop", QtInfoMsg)

QRectF initialWindowFrame(std::optional<QRectF> available)
{
    const QRectF frame = available.value_or(QRectF(0, 0, 1280, 800));
    if (!available)
        return frame;
    // At most 1280 by 800, centred in the available area. An area of 1920 by 1040 at (0, 40) has
    // its centre at (960, 560), which gives a frame at (320, 160); a smaller area is filled
    // completely.
    const double width = std::min(frame.width(), 1280.0);
    const double height = std::min(frame.height(), 800.0);
    const QPointF centre = frame.center();
    return QRectF(centre.x() - width / 2, centre.y() - height / 2, width, height);
}

// Gives the local files in the data and leaves out web addresses. The drag handlers take an empty
// result, which null data also gives, as "not a file drag".
QStringList localFilePaths(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << url.toLocalFile();
    }
    return paths;
}

// Files come before images, so a copied picture file keeps its own name and path even if the
// clipboard also offers its pixels. An invalid variant means there is nothing to attach.
QVariant pasteReply(const QMimeData *data, const QDateTime &now)
{
    if (!data)
        return {};
    const QStringList paths = localFilePaths(data);
    if (!paths.isEmpty()) {
        QVariantList files;
        for (const QString &path : paths)
            files << QVariantMap{{QStringLiteral("path"), path}, {QStringLiteral("name"), QFileInfo(path).fileName()}};
        return QVariantMap{{QStringLiteral("files"), files}};
    }
    QByteArray png;
    // PNG bytes are passed on as they are; other image formats are decoded and encoded again as
    // PNG.
    if (data->hasFormat(QStringLiteral("image/png"))) {
        png = data->data(QStringLiteral("image/png"));
    } else if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull()) {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            // A failed save may leave part of an image in the buffer; clearing it makes the paste
            // count as empty.
            if (!image.save(&buffer, "PNG"))
                png.clear();
        }
    }
    if (png.isEmpty())
        return {};
    // The time is written with dots because some file systems do not allow colons in names.
    const QString name = QStringLiteral("Скриншот ") + now.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")) +
                         QStringLiteral(".png");
    return QVariantMap{{QStringLiteral("image"), png}, {QStringLiteral("name"), name}};
}

QIcon programIcon()
{
    QIcon icon;
    // Each size is drawn on its own rather than scaled, with corners and letter in proportion. At
    // 16 pixels the letter is int(9.28) = 9 high; the floor of 8 would matter only below 14
    // pixels.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(app::accentColor());
        p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.27, size * 0.27);
        p.setPen(Qt::white);
        QFont font = p.font();
        font.setPixelSize(std::max(8, int(size * 0.58)));
        font.setWeight(QFont::Black);
        p.setFont(font);
        p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, QStringLiteral("O"));
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

MainWindow::MainWindow(QWidget *parent) : QWidget(parent)
{
    setWindowIcon(programIcon());
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Orvane"));
    setMinimumSize(480, 600);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *quit = new QShortcut(QKeySequence::Quit, this);
    // m_quit is read when the shortcut fires, so it may be set after construction.
    connect(quit, &QShortcut::activated, this, [this] {
        if (m_quit)
            m_quit();
    });
}

MainWindow::~MainWindow() = default;

// content must not be null, nor the widget already set, which would be deleted. The old content is
// deleted later by the event loop, so it may itself be the caller.
void MainWindow::setContent(QWidget *content)
{
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    // setParent hides a widget, which is why show follows.
    content->setParent(this);
    layout()->addWidget(content);
    content->show();
}

void MainWindow::showInitial()
{
    std::optional<QRectF> available;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        available = QRectF(screen->availableGeometry());
    setGeometry(initialWindowFrame(available).toRect());
    show();
}

// attachments must not be null here, although the sending methods accept a missing channel.
void MainWindow::attachChannel(MethodChannel *attachments)
{
    m_attachments = attachments;
    setAcceptDrops(true);
    // Text fields take drops themselves and would type a dropped file's
    // address: drags of files over any widget of the window come here.
    if (qApp)
        qApp->installEventFilter(this);
    // Captures nothing, so an answer does not depend on the window still existing.
    attachments->setHandler(MethodChannel::Side::host, [](QString method, QVariant) -> QCoro::Task<ChannelReply> {
        if (method == QLatin1String("readPaste")) {
            const QMimeData *data = QGuiApplication::clipboard() ? QGuiApplication::clipboard()->mimeData() : nullptr;
            co_return ChannelReply::of(pasteReply(data, QDateTime::currentDateTime()));
        }
        co_return ChannelReply::notImplemented();
    });
}

void MainWindow::installTrayIcon(const QString &openLabel, const QString &quitLabel)
{
    // If the desktop has no tray, m_tray stays null, and closeEvent uses that to decide whether to
    // explain the hidden window.
    if (m_tray || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    m_tray->setToolTip(QStringLiteral("Orvane"));
    auto *menu = new QMenu(this);
    connect(menu->addAction(openLabel), &QAction::triggered, this, &MainWindow::bringToFront);
    connect(menu->addAction(quitLabel), &QAction::triggered, this, [this] {
        if (m_quit)
            m_quit();
    });
    m_tray->setContextMenu(menu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click brings the window up; other activations, such as the one for the
        // context menu, are left alone.
        if (reason == QSystemTrayIcon::Trigger)
            bringToFront();
    });
    m_tray->show();
}

// A minimised window still counts as visible in Qt, so both tests are needed.
bool MainWindow::hasVisibleWindow() const { return isVisible() && !isMinimized(); }

void MainWindow::bringToFront()
{
    // Before the application's root is in, there is nothing to show yet.
    if (!m_content)
        return;
    // show alone would leave a minimised window minimised.
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

// Closing only hides the window unless m_closeAllowed is set, so a real exit has to set that
// first.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_closeAllowed) {
        event->accept();
        return;
    }
    // The program keeps running; the window comes back on request.
    event->ignore();
    hide();
    // Without a tray nothing shows that it still runs: say once how the
    // window comes back.
    if (!m_tray && m_hiddenNotice && !m_hiddenNoticeGiven) {
        // Set before the call, so a close arriving while the notice runs does not repeat it.
        m_hiddenNoticeGiven = true;
        m_hiddenNotice();
    }
}

// Converts to the content's coordinates; without content the window's own are used.
QVariantMap MainWindow::positionOf(const QPointF &windowPoint) const
{
    const QPointF p = m_content ? m_content->mapFrom(this, windowPoint) : windowPoint;
    return QVariantMap{{QStringLiteral("x"), double(p.x())}, {QStringLiteral("y"), double(p.y())}};
}

void MainWindow::send(const QString &method, const QVariantMap &map)
{
    // A drop of two files gives "orvane-drop drop x=12 y=40 (2 files)". The log gets the count
    // only, and it is written even when no channel is attached.
    QString line = QStringLiteral("orvane-drop ") + method + QStringLiteral(" x=") +
                   QString::number(map.value(QStringLiteral("x")).toDouble()) + QStringLiteral(" y=") +
                   QString::number(map.value(QStringLiteral("y")).toDouble());
    if (map.contains(QStringLiteral("paths"))) {
        line += QStringLiteral(" (%1 files)").arg(map.value(QStringLiteral("paths")).toList().size());
        qCDebug(lcDrop).noquote() << "orvane-drop paths:" << map.value(QStringLiteral("paths")).toStringList();
    }
    // The system log is the standard error unless the window was given one.
    if (m_log)
        m_log(line);
    else
        QTextStream(stderr) << line << Qt::endl;
    if (m_attachments)
        m_attachments->send(MethodChannel::Side::app, method, map);
}

// The drag has to be accepted here for the moves and the drop to follow. No hover is reported yet;
// the first comes with dragMoveEvent.
void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // Only drags that carry files are taken.
    if (localFilePaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    // Copy is set whatever the source proposes, so a source offering a move does not remove its
    // files.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MainWindow::dragMoveEvent(QDragMoveEvent *event)
{
    if (localFilePaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    send(QStringLiteral("dragHover"), positionOf(event->position()));
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// Also called by eventFilter for child widgets. It bypasses send, so leaving writes no log line.
void MainWindow::dragLeaveEvent(QDragLeaveEvent *event)
{
    if (m_attachments)
        m_attachments->send(MethodChannel::Side::app, QStringLiteral("dragExit"));
    event->accept();
}

// Takes file drags from the window's child widgets before they see them; returning true ends the
// delivery. Everything else goes on to its widget.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop &&
        type != QEvent::DragLeave)
        return QWidget::eventFilter(watched, event);
    auto *widget = qobject_cast<QWidget *>(watched);
    // Events for the window itself are left to its own drag handlers, and those of other windows
    // are not touched.
    if (!widget || widget == this || widget->window() != this)
        return QWidget::eventFilter(watched, event);
    if (type == QEvent::DragLeave) {
        // A leave event carries no data, so only the remembered target tells whether a file drag
        // is ending. A text drag was never remembered and passes through.
        if (widget != m_fileDragTarget)
            return QWidget::eventFilter(watched, event);
        m_fileDragTarget = nullptr;
        dragLeaveEvent(static_cast<QDragLeaveEvent *>(event));
        return true;
    }
    // Enter and move events derive from QDropEvent, so this cast holds for all three types left.
    auto *drop = static_cast<QDropEvent *>(event);
    // Text and other drags stay the widget's own.
    const QStringList paths = localFilePaths(drop->mimeData());
    if (paths.isEmpty())
        return QWidget::eventFilter(watched, event);
    // The position is relative to the child: it is mapped to the window here and to the content by
    // positionOf.
    const QPointF at = widget->mapTo(this, drop->position());
    if (type == QEvent::Drop) {
        m_fileDragTarget = nullptr;
        QVariantMap map = positionOf(at);
        map.insert(QStringLiteral("paths"), paths);
        send(QStringLiteral("drop"), map);
    } else {
        // Remembered on enter as well as on move, so a drag that leaves at once still sends
        // dragExit.
        m_fileDragTarget = widget;
        if (type == QEvent::DragMove)
            send(QStringLiteral("dragHover"), positionOf(at));
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    return true;
}

// Handles drops on the window itself. No dragExit follows a drop, so the receiver has to treat the
// drop as the end of the hover.
void MainWindow::dropEvent(QDropEvent *event)
{
    const QStringList paths = localFilePaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    QVariantMap map = positionOf(event->position());
    map.insert(QStringLiteral("paths"), paths);
    send(QStringLiteral("drop"), map);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

} // namespace orvane::host
