/*
 * Builds a read-only page showing the current peripheral's id and model text, an alarm trigger
 * page with remote record, day, hour, minute, a check address and hidden option controls, and the
 * MPEG4 stream dialog whose four numeric edits are range-checked on OK. Three free functions map
 * device values to list indexes, returning -1 where no entry fits. The alarm trigger page starts
 * from its members and keeps only the remote record choice in a member on click.
 */
#include "config/page_nocaller.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "config/page_util.h"
#include "kernel/app_globals.h"
#include "platform/messages.h"

namespace {
QLineEdit* Edit(const CPropertyPage* p, int id) { return static_cast<QLineEdit*>(p->Control(id)); }

// Keeps only digits in the edit, then for up to three digits replaces a value above maximum by
// maximum: "75" in the minute edit becomes "59". That setText fires textChanged again, which finds
// 59 in range and stops.
void ClampDigits(QLineEdit* edit, int maximum)
{
    const std::string digits = KeepEditDigits(edit);
    if (digits.empty()) return;
    const long v = digits.size() > 3 ? maximum : std::stol(digits);
    if (v > maximum) edit->setText(QString::number(maximum));
}
}  // namespace

// Unknown types give an empty string, which leaves the Model field blank; two types share each of
// two texts.
QString ZK60PeripheralModelText(BYTE type)
{
    switch (type) {
    case 113:
    case 114: return QStringLiteral("4CH NETWORK DVR (BASIC)");
    case 115: return QStringLiteral("4CH NETWORK DVR (FULL)");
    case 118: return QStringLiteral("9CH NETWORK DMR");
    case 119: return QStringLiteral("16CH NETWORK DMR");
    case 132:
    case 138: return QStringLiteral("4CH NETWORK MEPG2 DVR");
    default: return {};
    }
}

void CZK60Peripheral::OnInitDialog()
{
    PageForm form(this);
    auto* id = new QLineEdit;
    auto* model = new QLineEdit;
    id->setReadOnly(true);
    model->setReadOnly(true);
    form.Row(0, "ID :", 0, 1040, id);
    form.Row(1, "Model :", 0, 1041, model);
    if (!g_lpApp) return;
    // Both fields are read once from C_ControlD when the page is built and kept as display
    // strings.
    m_strId = QString::asprintf("%d", int(g_lpApp->C_ControlD.GetCurrentId()));
    m_strModel = ZK60PeripheralModelText(g_lpApp->C_ControlD.GetCurrentType());
    id->setText(m_strId);
    model->setText(m_strModel);
}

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
    // The hidden radios fill row 3 from column 0 to 6 and are neither grouped nor connected here.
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
    // Only remote record is kept in a member on click; day, hour, minute and address stay in their
    // widgets.
    connect(enable, &QRadioButton::clicked, this, [this] { m_iRemoteRecord = 1; });
    connect(disable, &QRadioButton::clicked, this, [this] { m_iRemoteRecord = 0; });
    connect(hour, &QLineEdit::textChanged, this, [this] { OnChangeHour(); });
    connect(minute, &QLineEdit::textChanged, this, [this] { OnChangeMinute(); });
    // A zero address leaves the IP edit untouched instead of showing it.
    if (m_dwCheckAddress) address->SetAddress(m_dwCheckAddress);
    (m_iRemoteRecord ? enable : disable)->setChecked(true);
    // Set after the textChanged connections, so a stored hour of 30 is shown as 23 through
    // OnChangeHour.
    hour->setText(QString::number(m_iHour));
    minute->setText(QString::number(m_iMinute));
}

void CAlarmTriggerPage::OnChangeHour() { ClampDigits(Edit(this, 1040), 23); }
void CAlarmTriggerPage::OnChangeMinute() { ClampDigits(Edit(this, 1041), 59); }

int VideoResolutionIndex(int width, int height)
{
    // Two heights are accepted per width; 352 by 288 gives 1, and a width such as 640 gives -1.
    if (width == 176 && (height == 112 || height == 144)) return 2;
    if (width == 352 && (height == 240 || height == 288)) return 1;
    if (width == 704 && (height == 480 || height == 576)) return 0;
    return -1;
}

int VideoQualityIndex(int quality)
{
    // Quality 0 or above 100 gives -1; 60 gives 1.
    if (quality >= 1 && quality <= 49) return 0;
    if (quality >= 50 && quality <= 69) return 1;
    if (quality >= 70 && quality <= 100) return 2;
    return -1;
}

int VideoBitRateIndex(int code)
{
    // Upper bounds per index: 60 falls in 51..67 and gives 3, anything above 152 gives 6, and any
    // value up to 20, negatives included, gives 0.
    if (code <= 20) return 0;
    if (code <= 33) return 1;
    if (code <= 50) return 2;
    if (code <= 67) return 3;
    if (code <= 101) return 4;
    if (code <= 152) return 5;
    return 6;
}

CMpeg4StreamDialog::CMpeg4StreamDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("MPEG4 Stream Setting"));
    auto* grid = new QGridLayout(this);
    const struct {
        int id;
        const char* label;
    } kRows[] = {{1041, "Target Bit Rate :"}, {1266, "GOP :"}, {1267, "Image Width :"}, {1268, "Image Height :"}};
    int row = 0;
    // Each edit starts at "0" and is stored under its id so Control and UpdateData can find it;
    // only these four ids are in the map.
    for (const auto& r : kRows) {
        auto* edit = new QLineEdit(QStringLiteral("0"), this);
        grid->addWidget(new QLabel(QString::fromLatin1(r.label), this), row, 0);
        grid->addWidget(edit, row, 1);
        m_controls[r.id] = edit;
        ++row;
    }
    grid->addWidget(new QLabel(QStringLiteral("kbps"), this), 0, 2);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    grid->addWidget(ok, row, 1);
    // OK closes the dialog only when every field passes; otherwise it stays open on the failing
    // edit.
    connect(ok, &QPushButton::clicked, this, [this] {
        if (UpdateData()) accept();
    });
}

QWidget* CMpeg4StreamDialog::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

bool CMpeg4StreamDialog::UpdateData()
{
    const struct {
        int id;
        unsigned low, high;
        unsigned* member;
    } kFields[] = {{1041, 50, 2000, &m_uBitRate}, {1266, 1, 65535, &m_uGop}, {1267, 1, 720, &m_uWidth},
                   {1268, 1, 576, &m_uHeight}};
    // Fields are checked in table order and each good one is written at once, so a width of 800
    // reports the 1 to 720 range after bit rate and GOP were already stored. The initial "0" in
    // Target Bit Rate already fails, being below 50.
    for (const auto& f : kFields) {
        bool ok = false;
        const qulonglong v = static_cast<QLineEdit*>(Control(f.id))->text().toULongLong(&ok);
        if (!ok || v < f.low || v > f.high) {
            plat::MessageBoxText("Please enter an integer between " + std::to_string(f.low) + " and " +
                                 std::to_string(f.high) + ".");
            Control(f.id)->setFocus();
            return false;
        }
        *f.member = unsigned(v);
    }
    return true;
}
