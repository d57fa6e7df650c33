/*
 * Implements the helpers the configuration pages share. The IPv4 edit's validator accepts partly
 * typed dotted text, while ParseDottedAddress decides what counts as a whole address. The text
 * helpers move strings between edits and the device's Latin-1 bytes. PageForm lays controls on a
 * page's grid and registers them under their ids, so the page can find them later with
 * Control(id).
 */
#include "config/page_util.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <algorithm>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStringList>

#include "config/property_page.h"
#include "kernel/device_identity.h"

IpAddressEdit::IpAddressEdit(QWidget* parent) : QLineEdit(parent)
{
    // The pattern lets through unfinished input such as "192.16" or "10." so typing is never
    // blocked; only GetAddress requires all four parts.
    static const QRegularExpression kDotted(
        QStringLiteral("^((25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])\\.){0,3}(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])?$"));
    setValidator(new QRegularExpressionValidator(kDotted, this));
    setMaxLength(15);
    SetAddress(0);
}

void IpAddressEdit::SetAddress(DWORD address)
{
    setText(QString::fromStdString(std::to_string((address >> 24) & 0xFF) + "." +
                                   std::to_string((address >> 16) & 0xFF) + "." +
                                   std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF)));
}

bool IpAddressEdit::GetAddress(DWORD& address) const { return ParseDottedAddress(text(), address); }

bool ParseDottedAddress(const QString& text, DWORD& address)
{
    // Empty text splits into one empty part and fails the count check, as "1.2.3" does with three
    // parts.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) return false;
    DWORD value = 0;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3) return false;
        for (QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        const int n = part.toInt();
        if (n > 255) return false;
        value = (value << 8) | DWORD(n);
    }
    address = value;
    return true;
}

bool CutEditText(QLineEdit* edit, int maxChars)
{
    if (!edit || edit->text().size() <= maxChars) return false;
    edit->setText(edit->text().left(maxChars));
    edit->setCursorPosition(int(edit->text().size()));
    return true;
}

std::string KeepEditDigits(QLineEdit* edit)
{
    if (!edit) return {};
    std::string text = edit->text().toStdString();
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    // Writing back only on a change leaves the caret where the user put it when the text was
    // already all digits.
    if (digits != text) {
        edit->setText(QString::fromStdString(digits));
        edit->setCursorPosition(int(digits.size()));
    }
    return digits;
}

std::string ToDeviceText(const QString& text) { return text.toLatin1().toStdString(); }
QString FromDeviceText(const std::string& text) { return QString::fromLatin1(text.data(), qsizetype(text.size())); }

void ReadEditText(const QLineEdit* edit, int maxChars, const std::string& device, std::string& value)
{
    if (!edit) return;
    const QString text = edit->text();
    // The device's text as the edit shows it, also one typed back after an
    // edit: the device's text, whole.
    if (text == FromDeviceText(device).left(maxChars)) {
        value = device;
        return;
    }
    // Example: a 40-byte device text in an edit limited to 32 comes back whole while the edit
    // still shows its first 32 characters; any other text is cut to 32.
    value = ToDeviceText(text.left(maxChars));
}

PageForm::PageForm(CPropertyPage* page) : m_page(page), m_grid(new QGridLayout(page))
{
    // Columns 0 to 3 keep their natural widths and rows stay at the top, because the spare space
    // goes to column 4 and row 40.
    m_grid->setColumnStretch(4, 1);
    m_grid->setRowStretch(40, 1);
}

QLabel* PageForm::Label(int row, int column, const char* text, int id)
{
    auto* label = new QLabel(QString::fromLatin1(text), m_page);
    m_grid->addWidget(label, row, column);
    if (id) m_page->RegisterControl(id, label);
    return label;
}

void FitColumnsToText(QTreeWidget* list)
{
    if (!list || list->columnCount() == 0) return;
    const QFontMetrics fm(list->font());
    const int pad = 16;
    for (int c = 0; c < list->columnCount(); ++c) {
        // Starts from the present width so a column is never narrowed; the 16 pixels of padding
        // keep the text clear of the column edge.
        int w = std::max(list->columnWidth(c), fm.horizontalAdvance(list->headerItem()->text(c)) + pad);
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            w = std::max(w, fm.horizontalAdvance(list->topLevelItem(r)->text(c)) + pad);
        list->setColumnWidth(c, w);
    }
    list->header()->setStretchLastSection(true);
}

QLabel* PageForm::Row(int row, const char* label, int labelId, int id, QWidget* control, int column, int span)
{
    QLabel* l = Label(row, column, label, labelId);
    Put(row, column + 1, id, control, 1, span);
    l->setBuddy(control);
    return l;
}

void PageForm::Put(int row, int column, int id, QWidget* control, int rowSpan, int columnSpan)
{
    // Reparenting hands ownership to the page; an id registered again replaces the earlier control
    // in the map.
    control->setParent(m_page);
    m_grid->addWidget(control, row, column, rowSpan, columnSpan);
    if (id) m_page->RegisterControl(id, control);
}
