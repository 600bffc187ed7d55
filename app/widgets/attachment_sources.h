#pragma once

// Where attached files come from: the file-open dialog, files dropped on a
// form and files or a picture pasted with Ctrl+V (Command-V on the Mac).
// Drops and the clipboard are reached through the host's attachment channel
// "orvane/attachments": the application asks "readPaste", the host reports
// "dragHover", "dragExit" and "drop" with window coordinates.  Each source
// hands its receiver a list of file handles.
//
// Receivers wire them alike: the form sits in an AttachmentDropZone whose
// `onFiles` adds the files, the form offers every key press to
// maybePasteFiles with the same `onFiles`, and an attach button calls
// pickAttachmentFiles with it.

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace orvane::app {

// A file to attach: a path and its last segment as the name, an optional
// MIME type and, for a pasted picture or a picked file, its bytes.
struct FileHandle {
    QString path;
    QString name;
    std::optional<QString> mime;
    std::optional<QByteArray> bytes;

    static FileHandle forPath(const QString &path);
    // The bytes held, else the file's contents; throws orvane::Error when
    // the file cannot be read.
    QByteArray read() const;
};

using OnFiles = std::function<void(const QList<FileHandle> &files)>;

// A drag over the window: a hover (position, no paths), an exit (neither)
// or a drop (both).  Positions are in window coordinates.
struct MacDropEvent {
    std::optional<QPointF> position;
    QStringList paths;
};

// The host's answer to a call.
struct HostAnswer {
    enum class Kind { value, error, notImplemented };
    Kind kind = Kind::value;
    QVariant value;
    QString message;
};

// The application's end of "orvane/attachments" (one per process).
class MacDropChannel : public QObject {
    Q_OBJECT
public:
    using Invoke = std::function<QCoro::Task<HostAnswer>(QString method, QVariant argument)>;

    static MacDropChannel &instance();

    // How calls reach the host (the program wires the host's channel; none
    // makes every call fail as unanswered).
    void setInvoker(Invoke invoke) { m_invoke = std::move(invoke); }
    bool hasInvoker() const { return bool(m_invoke); }

    // The clipboard's files, or its picture as one in-memory file (named by
    // the host, "Скриншот.png" without a name); none when it holds neither
    // or the host answers with an error.  Other failures are thrown.
    QCoro::Task<std::optional<QList<FileHandle>>> readPaste();

    // A call of the host ("dragHover", "dragExit", "drop"); answers null.
    // Throws orvane::Error for a malformed argument (no event then).
    QVariant handleHostCall(const QString &method, const QVariant &argument);

signals:
    void event(const orvane::app::MacDropEvent &event);

private:
    Invoke m_invoke;
};

// Ctrl+V (a key press, not a repeat): reads the clipboard and hands a
// non-empty result to `onFiles`.  Answers true when the clipboard holds
// files: the caller then takes the key, so the text field does not type
// their addresses; otherwise the field still pastes text (or nothing, for
// a picture).
bool maybePasteFiles(QKeyEvent *event, OnFiles onFiles);

// Whether the clipboard holds local files.
bool clipboardHoldsFiles();

// Shows `child`, highlights itself while files are dragged over it, and
// hands `onFiles` the files dropped inside it.  Where zones overlap, only
// the innermost shown zone under the pointer takes the drop.
class AttachmentDropZone : public QWidget {
    Q_OBJECT
public:
    AttachmentDropZone(QWidget *child, OnFiles onFiles, QWidget *parent = nullptr);
    ~AttachmentDropZone() override;
    bool hovering() const { return m_hovering; }
    QWidget *child() const { return m_child; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Overlay;
    void onEvent(const MacDropEvent &event);
    bool hits(QPointF windowPoint) const;
    QWidget *m_child;
    Overlay *m_overlay;
    OnFiles m_onFiles;
    bool m_hovering = false;
};

// The file-open dialog (several files of any type); the chosen files with
// their bytes go to `onFiles`; a cancel does nothing.  Completes when the
// dialog closes.
QCoro::Task<void> pickAttachmentFiles(QPointer<QWidget> context, OnFiles onFiles);
// What the picker shows instead of the system dialog (tests): answers the
// chosen paths, empty for a cancel.  None restores the dialog.
void setAttachmentPickerForTests(std::function<QStringList()> picker);

} // namespace orvane::app
