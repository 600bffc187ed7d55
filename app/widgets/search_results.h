#pragma once

// The list of task search hits with their highlighted snippets.

#include "_shared/task_search.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace orvane::app {

// One piece of a snippet; `match` is the found text, drawn bold.
struct SnippetSpan {
    QString text;
    bool match = false;
    bool operator==(const SnippetSpan &) const = default;
};

// Line feeds become spaces; the query is found literally and without regard
// to case; the snippet runs from 60 before the match to 90 after it, with
// "…" where it is cut.  Without a match: the whole text.
QList<SnippetSpan> snippetSpans(const QString &text, const QString &query);

// The search box of the task searches: a magnifier, a one-line field with the
// hint "Задачи, комментарии" and, while the trimmed text is not empty, a clear
// icon that empties the field; submitting only removes the focus.  The parts
// are named `<name>Field` and `<name>Clear`.
struct SearchBox {
    QLineEdit *field = nullptr;
    QPushButton *clear = nullptr;
};
SearchBox addSearchBox(QHBoxLayout *row, QWidget *parent, const QString &name);

class SearchHitCard : public QPushButton {
    Q_OBJECT
public:
    SearchHitCard(const TaskSearchHit &hit, const QString &query, QWidget *parent = nullptr);
    const TaskSearchHit &hit() const { return m_hit; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TaskSearchHit m_hit;
    QList<SnippetSpan> m_snippet;
};

class SearchResultsList : public QWidget {
    Q_OBJECT
public:
    SearchResultsList(const std::vector<TaskSearchHit> &hits, const QString &query,
                      std::function<void(const TaskSearchHit &)> onOpen, QWidget *parent = nullptr,
                      bool shrinkWrap = false);
};

} // namespace orvane::app
