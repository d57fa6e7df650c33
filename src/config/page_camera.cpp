/*
 * Shows a per-channel camera table and edits one row of it in a dialog. CameraPage copies each
 * channel's title, brightness, contrast, saturation, hue, covert and record values from the app's
 * DvrLive and DvrRec records into its arrays and shows them in a ReportList. Edit opens
 * CameraEditDialog preloaded with one row. The dialog fills its controls on first show and reads
 * them back on accept. The page then compares each value with its own copy, sets m_iLiveChanged or
 * m_iRecordChanged, redraws the row and writes the whole channel back to the records.
 */
#include "config/page_camera.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <cstring>

#include "config/core/syscfg_records.h"
#include "config/page_common.h"
#include "config/report_list.h"
#include "kernel/app_globals.h"
#include "platform/messages.h"

namespace {
constexpr int kMsgNoItemToEdit = 4046;
constexpr int kMsgTitleTooLong = 4112;
constexpr int kTitleChars = 6;

// The title ends at the first zero byte, or runs the full six bytes when there is none.
QString TitleText(const std::array<BYTE, 6>& title)
{
    size_t n = 0;
    while (n < title.size() && title[n]) ++n;
    return QString::fromLatin1(reinterpret_cast<const char*>(title.data()), qsizetype(n));
}
// Only the value 1 is YES; every other byte shows NO.
QString YesNo(BYTE v) { return v == 1 ? "YES" : "NO"; }
}  // namespace

// ============================================================ row dialog
CameraEditDialog::CameraEditDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Edit");
    setFixedSize(300, 250);
    // Controls are kept by id so Control can find them; registering the same id twice keeps the
    // later widget.
    auto reg = [this](int id, QWidget* w) { m_controls[id] = w; };
    MakeLabel(this, "NO.", 20, 15, 60);
    auto* row = new QLabel(this);
    row->setGeometry(100, 15, 60, 20);
    reg(IDC_CAMEDIT_ROW, row);
    MakeLabel(this, "TITLE", 20, 45, 60);
    auto* title = MakeEdit(this, 100, 44, 80);
    reg(IDC_CAMEDIT_TITLE, title);
    const struct {
        int id;
        const char* text;
        int y;
    } numbers[] = {{IDC_CAMEDIT_BR, "BR", 75}, {IDC_CAMEDIT_CT, "CT", 100}, {IDC_CAMEDIT_ST, "ST", 125},
                   {IDC_CAMEDIT_HUE, "HUE", 150}};
    for (const auto& n : numbers) {
        MakeLabel(this, n.text, 20, n.y, 60);
        auto* e = MakeEdit(this, 100, n.y - 1, 60);
        reg(n.id, e);
        const int id = n.id;
        // The id is captured by value, so each edit's lambda clamps its own edit.
        connect(e, &QLineEdit::textChanged, this, [this, id] { OnNumberChanged(id); });
    }
    MakeLabel(this, "COV", 180, 75, 40);
    auto* covert = MakeCombo(this, 220, 74, 60);
    // Index 0 is NO and 1 is YES, matching the 0/1 values OnEdit passes in m_iCovert and
    // m_iRecord.
    covert->addItems({"NO", "YES"});
    reg(IDC_CAMEDIT_COVERT, covert);
    MakeLabel(this, "REC", 180, 100, 40);
    auto* record = MakeCombo(this, 220, 99, 60);
    record->addItems({"NO", "YES"});
    reg(IDC_CAMEDIT_RECORD, record);
    auto* ok = MakeButton(this, "OK", 60, 200, 80, 24);
    auto* cancel = MakeButton(this, "Cancel", 160, 200, 80, 24);
    reg(IDC_DIALOG_OK, ok);
    reg(IDC_DIALOG_CANCEL, cancel);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CameraEditDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &CameraEditDialog::reject);
    connect(title, &QLineEdit::textChanged, this, [this] { OnTitleChanged(); });
}

QWidget* CameraEditDialog::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CameraEditDialog::showEvent(QShowEvent* event)
{
    // The controls are filled only on the first show, so showing the dialog again does not
    // overwrite the user's edits; the members must be set before exec.
    if (!m_initialised) {
        // OnInitDialog: the members into the controls.
        m_initialised = true;
        static_cast<QLabel*>(Control(IDC_CAMEDIT_ROW))->setText(m_strRow);
        m_strTitle = m_strPageTitle;
        static_cast<QLineEdit*>(Control(IDC_CAMEDIT_TITLE))->setText(m_strTitle);
        static_cast<QLineEdit*>(Control(IDC_CAMEDIT_BR))->setText(QString::number(m_iBrightness));
        static_cast<QLineEdit*>(Control(IDC_CAMEDIT_CT))->setText(QString::number(m_iContrast));
        static_cast<QLineEdit*>(Control(IDC_CAMEDIT_ST))->setText(QString::number(m_iSaturation));
        static_cast<QLineEdit*>(Control(IDC_CAMEDIT_HUE))->setText(QString::number(m_iHue));
        static_cast<QComboBox*>(Control(IDC_CAMEDIT_COVERT))->setCurrentIndex(m_iCovert);
        static_cast<QComboBox*>(Control(IDC_CAMEDIT_RECORD))->setCurrentIndex(m_iRecord);
    }
    QDialog::showEvent(event);
}

void CameraEditDialog::OnNumberChanged(int id) { ClampByteEdit(static_cast<QLineEdit*>(Control(id))); }

void CameraEditDialog::OnTitleChanged()
{
    auto* edit = static_cast<QLineEdit*>(Control(IDC_CAMEDIT_TITLE));
    const QString text = edit->text();
    if (text.isEmpty()) return;
    // Text over six characters is cut to the first six. The setText call fires this slot again,
    // and that second pass filters the characters: "abcdefg" becomes "abcdef", then "ABCDEF".
    if (text.size() > kTitleChars) {
        // The cut text passes the character filter on its own change notice.
        edit->setText(text.left(kTitleChars));
        edit->setCursorPosition(int(edit->text().size()));
        plat::MessageBoxId(kMsgTitleTooLong);
        return;
    }
    QString kept;
    // Digits and A-Z are kept, lower-case letters are raised, and everything else is dropped:
    // "a-1b" becomes "A1B".
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z')) kept += c;
        else if (u >= 'a' && u <= 'z') kept += QChar(char16_t(u - 'a' + 'A'));
    }
    // The text is set only when it changed, which ends the re-entry through the change notice.
    if (kept != text) edit->setText(kept);
    edit->setCursorPosition(int(edit->text().size()));
}

void CameraEditDialog::accept()
{
    // Each number is read through ByteEditValue, which is also given the value the dialog opened
    // with.
    m_iBrightness = ByteEditValue(static_cast<QLineEdit*>(Control(IDC_CAMEDIT_BR)), m_iBrightness);
    m_iContrast = ByteEditValue(static_cast<QLineEdit*>(Control(IDC_CAMEDIT_CT)), m_iContrast);
    m_iSaturation = ByteEditValue(static_cast<QLineEdit*>(Control(IDC_CAMEDIT_ST)), m_iSaturation);
    m_iHue = ByteEditValue(static_cast<QLineEdit*>(Control(IDC_CAMEDIT_HUE)), m_iHue);
    m_strTitle = static_cast<QLineEdit*>(Control(IDC_CAMEDIT_TITLE))->text().left(kTitleChars);
    m_iCovert = static_cast<QComboBox*>(Control(IDC_CAMEDIT_COVERT))->currentIndex();
    m_iRecord = static_cast<QComboBox*>(Control(IDC_CAMEDIT_RECORD))->currentIndex();
    QDialog::accept();
}

// ============================================================ page
void CameraPage::OnInitDialog()
{
    m_pList = new ReportList(this);
    m_pList->setGeometry(10, 10, 330, 300);
    RegisterControl(IDC_CAMERA_LIST, m_pList);
    auto* edit = MakeButton(this, "Edit", 350, 10, 70, 24);
    RegisterControl(IDC_CAMERA_EDIT, edit);
    connect(edit, &QPushButton::clicked, this, [this] { OnEdit(); });
    connect(m_pList, &ReportList::rowDoubleClicked, this, [this](int) { OnEdit(); });

    m_pList->AddColumn("NO.", 35);
    const struct {
        const char* text;
        int width;
    } columns[] = {{"TITLE", 65}, {"BR", 30}, {"CT", 30}, {"SU", 30}, {"HU", 30}, {"COV", 40}, {"REC", 35}};
    for (const auto& c : columns) m_pList->AddColumn(c.text, c.width);
    // Without the application object only the columns are made, with no rows.
    if (!g_lpApp) return;
    SysCfgRecord<SysCfgDvrLive> live(g_lpApp->DeviceConfig.DvrLive);
    SysCfgRecord<SysCfgDvrRec> rec(g_lpApp->DeviceConfig.DvrRec);
    const int rows = ChannelRowCount();
    for (int i = 0; i < rows; ++i) {
        const size_t c = size_t(i);
        // The six raw title bytes are copied from the channel's title field offset.
        std::memcpy(m_aTitle[c].data(), live.Data() + SysCfgDvrLive::aszTitle.at(i).offset, kTitleChars);
        m_abBrightness[c] = live.Get(SysCfgDvrLive::abBrightness.at(i));
        m_abContrast[c] = live.Get(SysCfgDvrLive::abContrast.at(i));
        m_abSaturation[c] = live.Get(SysCfgDvrLive::abSaturation.at(i));
        m_abHue[c] = live.Get(SysCfgDvrLive::abHue.at(i));
        m_abCovert[c] = live.Get(SysCfgDvrLive::abCovert.at(i));
        m_abRecord[c] = rec.Get(SysCfgDvrRec::abRecord.at(i));
        // The row is inserted holding only its number; ShowRow fills the other columns.
        m_pList->InsertRow({RowNumberText(i + 1)});
        ShowRow(i);
    }
}

void CameraPage::ShowRow(int row)
{
    const size_t c = size_t(row);
    m_pList->SetItemText(row, 1, TitleText(m_aTitle[c]));
    m_pList->SetItemText(row, 2, QString::number(m_abBrightness[c]));
    m_pList->SetItemText(row, 3, QString::number(m_abContrast[c]));
    m_pList->SetItemText(row, 4, QString::number(m_abSaturation[c]));
    m_pList->SetItemText(row, 5, QString::number(m_abHue[c]));
    m_pList->SetItemText(row, 6, YesNo(m_abCovert[c]));
    m_pList->SetItemText(row, 7, YesNo(m_abRecord[c]));
}

void CameraPage::OnEdit()
{
    const int row = m_pList ? m_pList->SelectedRow() : -1;
    // No selection, or a row of 16 or more, gets the no-item message.
    if (row < 0 || row >= 16) {
        plat::MessageBoxId(kMsgNoItemToEdit);
        return;
    }
    const size_t c = size_t(row);
    // exec runs a nested event loop during which the page or the dialog may be destroyed, so both
    // are checked afterwards.
    QPointer<CameraPage> self(this);
    QPointer<CameraEditDialog> dlg = new CameraEditDialog(this);
    dlg->m_strRow = QString::number(row + 1);
    dlg->m_iBrightness = m_abBrightness[c];
    dlg->m_iContrast = m_abContrast[c];
    dlg->m_iSaturation = m_abSaturation[c];
    dlg->m_iHue = m_abHue[c];
    dlg->m_strPageTitle = TitleText(m_aTitle[c]);
    dlg->m_iCovert = m_abCovert[c] == 1 ? 1 : 0;
    dlg->m_iRecord = m_abRecord[c] == 1 ? 1 : 0;
    const int result = dlg->exec();
    if (!self || !dlg) return;  // the sheet went away meanwhile
    // Ownership is taken only after the check, so the dialog is deleted on every return past this
    // point.
    std::unique_ptr<CameraEditDialog> owned(dlg.data());
    if (result != QDialog::Accepted) return;

    auto byte = [this](int value, BYTE& stored) {
        // The comparison is done after the cast to BYTE: 256 is stored as 0, and counts as no
        // change when 0 is already stored.
        if (BYTE(value) == stored) return;
        stored = BYTE(value);
        m_iLiveChanged = 1;
    };
    byte(dlg->m_iBrightness, m_abBrightness[c]);
    byte(dlg->m_iContrast, m_abContrast[c]);
    byte(dlg->m_iSaturation, m_abSaturation[c]);
    byte(dlg->m_iHue, m_abHue[c]);
    const QByteArray title = dlg->m_strTitle.toLatin1().left(kTitleChars);
    // The title is compared as text, so the zero padding in the stored bytes does not matter.
    if (QString::fromLatin1(title) != TitleText(m_aTitle[c])) {
        // Zeroing first leaves none of the old bytes behind a shorter title.
        m_aTitle[c].fill(0);
        std::memcpy(m_aTitle[c].data(), title.constData(), size_t(title.size()));
        m_iLiveChanged = 1;
    }
    // A stored byte other than 1 counts as 0, so a stored 2 with NO chosen is no change.
    const int oldCovert = m_abCovert[c] == 1 ? 1 : 0;
    // A combo index of -1 (nothing chosen) is ignored.
    if (dlg->m_iCovert >= 0 && dlg->m_iCovert != oldCovert) {
        m_abCovert[c] = BYTE(dlg->m_iCovert);
        m_iLiveChanged = 1;
    }
    const int oldRecord = m_abRecord[c] == 1 ? 1 : 0;
    if (dlg->m_iRecord >= 0 && dlg->m_iRecord != oldRecord) {
        m_abRecord[c] = BYTE(dlg->m_iRecord);
        m_iRecordChanged = 1;
    }
    // The flags are members and are not cleared here, so once one is set, every later accepted
    // edit writes its row back.
    if ((m_iLiveChanged || m_iRecordChanged) && g_lpApp) {
        ShowRow(row);
        SysCfgRecord<SysCfgDvrLive> live(g_lpApp->DeviceConfig.DvrLive);
        SysCfgRecord<SysCfgDvrRec> rec(g_lpApp->DeviceConfig.DvrRec);
        // Every field of the row is written, whichever ones changed.
        std::memcpy(live.Data() + SysCfgDvrLive::aszTitle.at(row).offset, m_aTitle[c].data(), kTitleChars);
        live.Set(SysCfgDvrLive::abBrightness.at(row), m_abBrightness[c]);
        live.Set(SysCfgDvrLive::abContrast.at(row), m_abContrast[c]);
        live.Set(SysCfgDvrLive::abHue.at(row), m_abHue[c]);
        live.Set(SysCfgDvrLive::abSaturation.at(row), m_abSaturation[c]);
        live.Set(SysCfgDvrLive::abCovert.at(row), m_abCovert[c]);
        rec.Set(SysCfgDvrRec::abRecord.at(row), m_abRecord[c]);
    }
}
