/*
 * Builds the "R.E.T.R." page: an Enable/Disable radio pair, a day combo, hour and minute edits, a
 * gateway address edit, and hidden radios and a duration combo. Of the page's members, only
 * m_iRemoteRecord is written by its controls here. The controls are filled from the members after
 * the signals are connected, so setting the hour and minute texts already runs the clamp.
 */
#include "config/page_alarm_trigger.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include "config/page_util.h"

namespace {
// The cast assumes the id was registered with a QLineEdit.
QLineEdit* Edit(const CPropertyPage* p, int id) { return static_cast<QLineEdit*>(p->Control(id)); }

void ClampDigits(QLineEdit* edit, int maximum)
{
    const std::string digits = KeepEditDigits(edit);
    if (digits.empty()) return;
    // More than three digits count as over the maximum without parsing, so stol cannot overflow.
    // With maximum 59, "75" becomes "59", and "0012" becomes "59" too.
    const long v = digits.size() > 3 ? maximum : std::stol(digits);
    // Values at or below the maximum leave the text as it is.
    if (v > maximum) edit->setText(QString::number(maximum));
}
}  // namespace

void CAlarmTriggerPage::OnInitDialog()
{
    PageForm form(this);
    auto* enable = new QRadioButton(QStringLiteral("Enable"));
    auto* disable = new QRadioButton(QStringLiteral("Disable"));
    auto* group = new QButtonGroup(this);
    group->addButton(enable);
    group->addButton(disable);
    form.Label(0, 0, "Remote Record :");
    form.Put(0, 1, 1348, enable);
    form.Put(0, 2, 1349, disable);
    auto* day = new QComboBox;
    for (const char* d : {"DAILY", "OFF", "MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"}) day->addItem(d);
    form.Row(1, "R.E.T.R :  \nTime Limit ", 0, 1351, day);
    auto* hour = new QLineEdit;
    auto* minute = new QLineEdit;
    form.Put(1, 2, 1040, hour);
    form.Put(1, 3, 1041, minute);
    auto* address = new IpAddressEdit;
    form.Row(2, "Connection Check IP :\n(GATEWAY)", 0, 1055, address);
    // Hidden controls with members of their own.
    const struct {
        int id;
        const char* text;
    } kHidden[] = {{1340, "High"}, {1341, "Middle"}, {1342, "Low"}, {1343, "VGA"},
                   {1344, "QVGA"}, {1346, "ON"},     {1347, "OFF"}};
    int column = 0;
    for (const auto& h : kHidden) {
        auto* r = new QRadioButton(QString::fromLatin1(h.text));
        form.Put(3, column++, h.id, r);
        r->hide();
    }
    auto* duration = new QComboBox;
    for (const char* d : {"AUTO", "3     SEC", "15   SEC", "30   SEC", "1     MIN", "30   MIN"}) duration->addItem(d);
    form.Put(4, 0, 1195, duration);
    duration->hide();
    connect(enable, &QRadioButton::clicked, this, [this] { m_iRemoteRecord = 1; });
    connect(disable, &QRadioButton::clicked, this, [this] { m_iRemoteRecord = 0; });
    connect(hour, &QLineEdit::textChanged, this, [this] { OnChangeHour(); });
    connect(minute, &QLineEdit::textChanged, this, [this] { OnChangeMinute(); });
    // A zero address leaves the edit at its default.
    if (m_dwCheckAddress) address->SetAddress(m_dwCheckAddress);
    (m_iRemoteRecord ? enable : disable)->setChecked(true);
    hour->setText(QString::number(m_iHour));
    minute->setText(QString::number(m_iMinute));
}

void CAlarmTriggerPage::OnChangeHour() { ClampDigits(Edit(this, 1040), 23); }
void CAlarmTriggerPage::OnChangeMinute() { ClampDigits(Edit(this, 1041), 59); }
