/*
 * Shared helpers for the channel pages: the row count per product, two-column row labels,
 * byte-valued edit parsing, and factories that place a control at fixed coordinates.
 */
#include "config/page_common.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "kernel/device_identity.h"
#include "kernel/app_globals.h"

int ChannelRowCount()
{
    // Zero rows without app globals or for any other product ID.
    if (!g_lpApp) return 0;
    const std::string& m = g_lpApp->str_ProductID;
    if (m == "ZK10") return 16;
    if (m == "ZK20") return 8;
    if (m == "ZK30") return 4;
    return 0;
}

QString RowNumberText(int number) { return QString::asprintf("%2d", number); }

namespace {
// Digits of the text and their value clamped to 0..255 (-1 when none).
int DigitsValue(const QString& text, std::string& digits)
{
    digits = text.toStdString();
    if (!FilterDigitText(digits, 1)) digits.clear();
    if (digits.empty()) return -1;
    // Long runs of digits are above 255 anyway; never overflow.
    if (digits.size() > 3) return 255;
    // E.g. "42" gives 42 and "300" gives 255; four or more digits give 255 without calling stoi.
    return std::min(255, std::stoi(digits));
}
}  // namespace

int ClampByteEdit(QLineEdit* edit)
{
    // An empty edit returns -1 untouched; otherwise the shown text is compared first, so the
    // textChanged raised by setText re-enters once, finds the same text and stops.
    if (!edit || edit->text().isEmpty()) return -1;
    std::string digits;
    const int value = DigitsValue(edit->text(), digits);
    const QString shown = value < 0 ? QString() : QString::number(value);
    if (edit->text() != shown) edit->setText(shown);
    return value;
}

int ByteEditValue(const QLineEdit* edit, int fallback)
{
    if (!edit) return fallback;
    std::string digits;
    const int value = DigitsValue(edit->text(), digits);
    return value < 0 ? fallback : value;
}

QPushButton* MakeButton(QWidget* parent, const QString& text, int x, int y, int w, int h)
{
    auto* b = new QPushButton(text, parent);
    b->setGeometry(x, y, w, h);
    return b;
}

QComboBox* MakeCombo(QWidget* parent, int x, int y, int w)
{
    auto* c = new QComboBox(parent);
    c->setGeometry(x, y, w, 22);
    return c;
}

QLineEdit* MakeEdit(QWidget* parent, int x, int y, int w)
{
    auto* e = new QLineEdit(parent);
    e->setGeometry(x, y, w, 22);
    return e;
}

void MakeLabel(QWidget* parent, const QString& text, int x, int y, int w, int h)
{
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, w, h);
}
