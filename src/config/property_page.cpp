/*
 * Base page plumbing: a hidden widget with no parent, whose controls are built on the first
 * EnsureCreated and looked up by id.
 */
#include "config/property_page.h"

CPropertyPage::CPropertyPage(const char* caption, int dialogId)
    : QWidget(nullptr), m_caption(QString::fromUtf8(caption)), m_dialogId(dialogId)
{
    hide();
}

CPropertyPage::~CPropertyPage() = default;

void CPropertyPage::EnsureCreated()
{
    if (m_created) return;
    // The flag is set before OnInitDialog, so a nested EnsureCreated call cannot run it twice.
    m_created = true;
    OnInitDialog();
}

QWidget* CPropertyPage::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CPropertyPage::RegisterControl(int id, QWidget* widget) { m_controls[id] = widget; }
