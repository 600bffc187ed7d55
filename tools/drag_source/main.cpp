// A window of its own that starts a drag as soon as the left button goes
// down on it, as a file manager does when a file is dragged out of it.
//
//   drag_source [--text TEXT] [FILE ...]
//
// The drag carries the files as file:// URLs (with their addresses as plain
// text, as file managers offer them) or, with --text, only that text.  Once
// shown, the window prints "ready X Y W H" (its frame on the screen) on
// standard output; after each drag it prints "dropped ACTION" (the action
// the target took: "copy", "move", "link" or "none").

#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class Source : public QWidget {
public:
    Source(QList<QUrl> urls, QString text) : m_urls(std::move(urls)), m_text(std::move(text))
    {
        setWindowTitle(QStringLiteral("drag source"));
        setFixedSize(100, 40);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        auto *data = new QMimeData;
        if (!m_urls.isEmpty()) {
            data->setUrls(m_urls);
            QStringList lines;
            for (const QUrl &url : m_urls)
                lines << url.toString();
            data->setText(lines.join(QLatin1Char('\n')));
        } else {
            data->setText(m_text);
        }
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        const char *name = action == Qt::CopyAction   ? "copy"
                           : action == Qt::MoveAction ? "move"
                           : action == Qt::LinkAction ? "link"
                                                      : "none";
        std::printf("dropped %s\n", name);
        std::fflush(stdout);
    }

    void showEvent(QShowEvent *) override
    {
        QTimer::singleShot(200, this, [this] {
            const QRect frame(mapToGlobal(QPoint(0, 0)), size());
            std::printf("ready %d %d %d %d\n", frame.x(), frame.y(), frame.width(), frame.height());
            std::fflush(stdout);
        });
    }

private:
    QList<QUrl> m_urls;
    QString m_text;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments().mid(1);
    QString text;
    QList<QUrl> urls;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--text") && i + 1 < args.size())
            text = args[++i];
        else
            urls << QUrl::fromLocalFile(QFileInfo(args[i]).absoluteFilePath());
    }
    Source source(urls, text);
    // The bottom-left corner of the screen, clear of a centred window.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    source.move(screen.left(), screen.bottom() - 40);
    source.show();
    return QApplication::exec();
}
