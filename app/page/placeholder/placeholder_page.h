#pragma once

#include <QWidget>

namespace orvane::app {

// A page with a title and a faint line saying the screen is not available in
// this version; stands in for screens that are not built yet.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(const QString &name, const QString &title, const QString &detail, QWidget *parent);
    QString title() const { return m_title; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
};

} // namespace orvane::app
