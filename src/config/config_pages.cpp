/*
 * Fills a page that has no controls yet with one centred label holding its caption.
 */
#include "config/config_pages.h"

#include <QLabel>
#include <QVBoxLayout>

void PlaceholderPage::OnInitDialog()
{
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(Caption(), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}
