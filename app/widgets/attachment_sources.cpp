// The sources of attached files: the picker, drops and the clipboard.

#include "app/widgets/attachment_sources.h"

#include "app/theme/theme.h"
#include "app/utils/uncaught.h"
#include "support/error.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace orvane::app {

// Works on the text alone and does not touch the disk: "/tmp/a/b.txt" gets the name "b.txt", and a
// path without a slash is its own name. The MIME type and bytes stay unset.
FileHandle FileHandle::forPath(const QString &path)
{
    FileHandle f;
    f.path = path;
    f.name = path.section(QLatin1Char('/'), -1);
    return f;
}

QByteArray FileHandle::read() const
{
    // Held bytes win even when they are empty, since the optional is tested and not its size. A
    // pasted picture depends on this, as its path is made up.
    if (bytes)
        return *bytes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    return file.readAll();
}

MacDropChannel &MacDropChannel::instance()
{
    static MacDropChannel channel;
    return channel;
}

// Checks run from the outside in: an invoker, the kind of answer, a map, then files before a
// picture. A throw is kept in the task and comes out where it is awaited, in pasteFiles.
QCoro::Task<std::optional<QList<FileHandle>>> MacDropChannel::readPaste()
{
    if (!m_invoke)
        throw Error("orvane/attachments: no host handler for readPaste");
    // The copy lives in the coroutine's frame, so a setInvoker call during the wait cannot destroy
    // the function whose call is still running.
    const Invoke invoke = m_invoke;
    const QString method = QStringLiteral("readPaste");
    auto call = invoke(method, QVariant());
    const HostAnswer answer = co_await call;
    // An error answer counts as nothing to paste, while a host that does not know the method is a
    // wiring mistake and throws.
    if (answer.kind == HostAnswer::Kind::error)
        co_return std::nullopt;
    if (answer.kind == HostAnswer::Kind::notImplemented)
        throw Error("orvane/attachments: readPaste is not implemented by the host");
    if (answer.value.typeId() != QMetaType::QVariantMap)
        co_return std::nullopt;
    const QVariantMap map = answer.value.toMap();
    const QVariant files = map.value(QStringLiteral("files"));
    // Files win when the host sends both; an empty list falls through to the picture.
    if (files.typeId() == QMetaType::QVariantList && !files.toList().isEmpty()) {
        QList<FileHandle> out;
        for (const QVariant &entry : files.toList()) {
            if (entry.typeId() != QMetaType::QVariantMap)
                throw Error("orvane/attachments: a file entry is not a map");
            const QVariantMap file = entry.toMap();
            const QVariant path = file.value(QStringLiteral("path"));
            const QVariant name = file.value(QStringLiteral("name"));
            // A missing path passes this check, turns into an empty text below and is skipped. A
            // path of another type fails the whole paste.
            if (path.isValid() && path.typeId() != QMetaType::QString)
                throw Error("orvane/attachments: a file path is not a text");
            if (name.isValid() && !name.isNull() && name.typeId() != QMetaType::QString)
                throw Error("orvane/attachments: a file name is not a text");
            const QString p = path.toString();
            if (!p.isEmpty())
                out << FileHandle::forPath(p);
        }
        // The list can be empty here if no entry had a path; pasteFiles drops such a result.
        co_return out;
    }
    const QVariant image = map.value(QStringLiteral("image"));
    if (image.typeId() == QMetaType::QByteArray) {
        const QVariant name = map.value(QStringLiteral("name"));
        if (name.isValid() && !name.isNull() && name.typeId() != QMetaType::QString)
            throw Error("orvane/attachments: the picture's name is not a text");
        const QString n = name.toString().isEmpty() ? QStringLiteral("Скриншот.png") : name.toString();
        // The made-up folder lets forPath derive the name, so a host name like "a/b.png" is cut to
        // "b.png". Nothing is written at this path, so the bytes must be set below.
        FileHandle handle = FileHandle::forPath(QStringLiteral("/pasteboard/") + n);
        handle.mime = QStringLiteral("image/png");
        handle.bytes = image.toByteArray();
        co_return QList<FileHandle>{handle};
    }
    co_return std::nullopt;
}

namespace {

// A missing or null coordinate becomes -1, which hits() refuses, so such a position lies in no
// zone.
double coordinate(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (!v.isValid() || v.isNull())
        return -1;
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok || (v.typeId() == QMetaType::QString))
        throw Error("orvane/attachments: a coordinate is not a number");
    return d;
}

QPointF positionOf(const QVariant &argument)
{
    const QVariantMap map = argument.toMap();
    return QPointF(coordinate(map, QStringLiteral("x")), coordinate(map, QStringLiteral("y")));
}

} // namespace

// Arguments are checked before the emit, so a malformed call throws without any zone having seen
// an event. An unknown method emits nothing and gets the same null answer.
QVariant MacDropChannel::handleHostCall(const QString &method, const QVariant &argument)
{
    if (method == QLatin1String("dragHover")) {
        emit event(MacDropEvent{positionOf(argument), {}});
    } else if (method == QLatin1String("dragExit")) {
        emit event(MacDropEvent{std::nullopt, {}});
    } else if (method == QLatin1String("drop")) {
        const QVariant paths = argument.toMap().value(QStringLiteral("paths"));
        if (paths.typeId() != QMetaType::QVariantList && paths.typeId() != QMetaType::QStringList)
            throw Error("orvane/attachments: the dropped paths are not a list");
        QStringList list;
        // toList also converts a QStringList, so one loop serves both accepted types.
        for (const QVariant &p : paths.toList()) {
            if (p.typeId() != QMetaType::QString)
                throw Error("orvane/attachments: a dropped path is not a text");
            list << p.toString();
        }
        emit event(MacDropEvent{positionOf(argument), list});
    }
    return QVariant();
}

namespace {

// The receiver is taken by value because the coroutine outlives the key event that started it; a
// reference would dangle after the first wait.
QCoro::Task<void> pasteFiles(OnFiles onFiles)
{
    auto read = MacDropChannel::instance().readPaste();
    const std::optional<QList<FileHandle>> files = co_await read;
    if (files && !files->isEmpty() && onFiles)
        onFiles(*files);
}

} // namespace

bool clipboardHoldsFiles()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    // One local file among the addresses is enough; web links alone leave the key to the text
    // field.
    return std::any_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); });
}

bool maybePasteFiles(QKeyEvent *event, OnFiles onFiles)
{
    if (!event || event->type() != QEvent::KeyPress)
        return false;
    // Qt reports the Mac's Command key as ControlModifier, so one test covers both. Other
    // modifiers are not looked at: Ctrl+Shift+V counts as well.
    if (event->key() != Qt::Key_V || !(event->modifiers() & Qt::ControlModifier))
        return false;
    // The read runs on its own and may finish after this function has returned, so the answer
    // below comes from the clipboard directly and not from the read's result.
    if (!event->isAutoRepeat())
        launch(pasteFiles(std::move(onFiles)));
    // Copied files come as attachments only: their addresses are no text
    // to paste, not even on a held key.
    return clipboardHoldsFiles();
}

// ------------------------------------------------------------ drop zone

class AttachmentDropZone::Overlay : public QWidget {
public:
    explicit Overlay(QWidget *parent) : QWidget(parent)
    {
        // The overlay lies over the whole form, so without this it would take the clicks meant for
        // the fields below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("dropOverlay"));
        // An explicit hide keeps the overlay from appearing along with its parent.
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(withOpacity(accentColor(), 0.06));
        p.setPen(QPen(accentColor(), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
};

AttachmentDropZone::AttachmentDropZone(QWidget *child, OnFiles onFiles, QWidget *parent)
    : QWidget(parent), m_child(child), m_overlay(nullptr), m_onFiles(std::move(onFiles))
{
    setObjectName(QStringLiteral("attachmentDropZone"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the zone the child's parent, so the child is destroyed with the zone.
    if (m_child)
        layout->addWidget(m_child);
    m_overlay = new Overlay(this);
    connect(&MacDropChannel::instance(), &MacDropChannel::event, this, &AttachmentDropZone::onEvent);
}

AttachmentDropZone::~AttachmentDropZone() = default;

void AttachmentDropZone::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
}

void AttachmentDropZone::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The overlay is in no layout, so its size is kept here by hand; raising it keeps it above the
    // child.
    m_overlay->setGeometry(rect());
    m_overlay->raise();
}

// Every zone gets every event and decides here, on its own, whether the point is its own.
bool AttachmentDropZone::hits(QPointF windowPoint) const
{
    if (!isVisible() || windowPoint.x() < 0 || windowPoint.y() < 0)
        return false;
    QWidget *top = window();
    const QPoint local = mapFrom(top, windowPoint.toPoint());
    if (!rect().contains(local))
        return false;
    // The zone under the pointer is the nearest zone around the topmost
    // widget there, so overlapping zones never both take one drop.
    QWidget *under = top->childAt(windowPoint.toPoint());
    // With zone B inside zone A and the pointer over B, the walk meets B first: B answers true and
    // A false, though the point is in both rectangles. If a widget outside any zone covers the
    // point, the walk ends without a match and the answer is false.
    for (QWidget *w = under; w; w = w->parentWidget()) {
        if (auto *zone = qobject_cast<const AttachmentDropZone *>(w))
            return zone == this;
    }
    return under == nullptr;
}

void AttachmentDropZone::onEvent(const MacDropEvent &event)
{
    // A zone hidden in the middle of a drag still listens while highlighted, so that the next
    // event can clear its highlight.
    if (!isVisible() && !m_hovering)
        return;
    if (event.paths.isEmpty()) {
        // An exit has no position, so it counts as outside and takes the highlight away.
        const bool inside = event.position && hits(*event.position);
        if (inside != m_hovering) {
            m_hovering = inside;
            m_overlay->setVisible(inside);
            if (inside)
                m_overlay->raise();
        }
        return;
    }
    if (event.position && hits(*event.position) && m_onFiles) {
        QList<FileHandle> files;
        for (const QString &path : event.paths)
            files << FileHandle::forPath(path);
        m_onFiles(files);
    }
    // A drop ends the drag for each zone, whether it took the files or not, and no exit event is
    // needed to clear the highlight.
    if (m_hovering) {
        m_hovering = false;
        m_overlay->hide();
    }
}

// --------------------------------------------------------------- picker

namespace {

// An empty function means the system dialog; the static inside is shared by the setter and the
// picker.
std::function<QStringList()> &pickerOverride()
{
    static std::function<QStringList()> picker;
    return picker;
}

} // namespace

void setAttachmentPickerForTests(std::function<QStringList()> picker)
{
    pickerOverride() = std::move(picker);
}

QCoro::Task<void> pickAttachmentFiles(QPointer<QWidget> context, OnFiles onFiles)
{
    // The context may be gone by the time this runs; the dialog then opens without a parent.
    const QStringList paths = pickerOverride() ? pickerOverride()()
                                               : QFileDialog::getOpenFileNames(context ? context->window() : nullptr);
    if (paths.isEmpty())
        co_return;
    QList<FileHandle> files;
    for (const QString &path : paths) {
        FileHandle handle = FileHandle::forPath(path);
        // Reading happens before the hand-over, so one unreadable file throws and the receiver
        // gets none of the chosen files. From here on the handle no longer depends on the file on
        // disk.
        handle.bytes = handle.read();
        files << handle;
    }
    if (onFiles)
        onFiles(files);
    co_return;
}

} // namespace orvane::app
