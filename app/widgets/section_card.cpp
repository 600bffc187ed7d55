/*
 * Lays out an optional title row above a child widget and paints a rounded card behind them. The
 * background colour is looked up at each paint, while the title's colour is fixed at construction.
 */
#include "app/widgets/section_card.h"

#include "app/theme/theme.h"
#include "app/widgets/styles.h"
#include "app/widgets/text_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane::app {

SectionCard::SectionCard(const QString &title, QWidget *child, QWidget *parent, QPushButton *trailing)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 14);
    column->setSpacing(8);
    // A trailing button alone also makes the row: the empty title label then takes the stretch and
    // pushes the button to the right. With neither, `m_title` stays null and so does
    // `titleLabel()`.
    if (!title.isEmpty() || trailing) {
        auto *row = new QHBoxLayout;
        m_title = new QLabel(title, this);
        m_title->setFont(sizedFont(font(), 13, QFont::DemiBold));
        setTextColor(m_title, OrvaneThemeColors::of(parent).textSecondary);
        row->addWidget(m_title, 1);
        if (trailing) {
            textButtonStyle(trailing);
            row->addWidget(trailing);
        }
        column->addLayout(row);
    }
    if (child)
        column->addWidget(child);
}

void SectionCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(OrvaneThemeColors::of(this).cardSurface);
    p.drawRoundedRect(rect(), 12, 12);
}

} // namespace orvane::app
