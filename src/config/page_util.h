#pragma once
// Small pieces shared by the configuration pages: the IPv4 address control,
// a form grid that registers controls by id, and the typing rules (a text cut
// to its limit with the caret at its end, digits-only edits).
#include <QGridLayout>
#include <QLineEdit>
#include <QString>
#include <string>

#include "kernel/types.h"

class CPropertyPage;
class QLabel;
class QTreeWidget;
class QWidget;

// The IPv4 address control: dotted text, each part 0..255. The address is
// carried as a DWORD with the first octet in the high byte.
class IpAddressEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit IpAddressEdit(QWidget* parent = nullptr);
    void SetAddress(DWORD address);
    // False (address untouched) unless the text is four parts 0..255.
    bool GetAddress(DWORD& address) const;
};

// Parses "a.b.c.d" (each part 1..3 digits, 0..255).
bool ParseDottedAddress(const QString& text, DWORD& address);

// Cuts the edit's text to `maxChars` characters when it is longer, writes it
// back and puts the caret at its end. True when it cut.
bool CutEditText(QLineEdit* edit, int maxChars);
// Keeps only the digits of the edit's text (FilterDigitText mode 1); writes
// it back only when something was removed. Returns the digits.
std::string KeepEditDigits(QLineEdit* edit);

// Text of a control as the device's 8-bit text (Latin-1) and back.
std::string ToDeviceText(const QString& text);
QString FromDeviceText(const std::string& text);
// Reads a text edit into `value`. An edit that shows the device's text
// `device` (cut to the edit's limit), left as it was or typed back so after
// an edit, gives the device's text whole, also one that fills its field on
// the device to the last byte (longer than the edit takes); any other text is
// cut to `maxChars`.
void ReadEditText(const QLineEdit* edit, int maxChars, const std::string& device, std::string& value);

// Rows of label + control on a page, each control registered under its id.
// Widens each column of a list to its header and its widest text (never
// narrower than set before) and gives the last column the room that is left.
void FitColumnsToText(QTreeWidget* list);

class PageForm {
public:
    explicit PageForm(CPropertyPage* page);
    QGridLayout* Grid() const { return m_grid; }
    // Adds a label (registered under labelId when not 0) and the control at the row.
    QLabel* Row(int row, const char* label, int labelId, int id, QWidget* control, int column = 0, int span = 1);
    // Adds a control alone.
    void Put(int row, int column, int id, QWidget* control, int rowSpan = 1, int columnSpan = 1);
    QLabel* Label(int row, int column, const char* text, int id = 0);

private:
    CPropertyPage* m_page;
    QGridLayout* m_grid;
};
