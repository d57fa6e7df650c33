/*
 * Builds the Alarm page from fixed-position controls registered by id, loads the ALARM record and
 * a client setting into members, and hides the controls a model does not use. Each click handler
 * changes its member first and then sets the checked state of the related buttons itself, so the
 * members, not the widgets, carry those choices. The alarm action is a two-bit set of methods,
 * e-mail and FTP, where 0 means disabled. UpdateData copies back only the combo indices, the sound
 * path and the hidden check, and only once the page was shown.
 */
#include "config/page_alarm.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "config/core/syscfg_records.h"
#include "config/page_common.h"
#include "kernel/app_globals.h"
#include "kernel/device_identity.h"
#include "kernel/recording/frame_header.h"

namespace {
// Duration captions: six for the video-server group and four for the ZK10 family, chosen in
// OnInitDialog together with the matching AlarmDurationIndex flag.
const char* const kDurationsVideoServer[6] = {"3      SEC", "15     SEC", "30     SEC",
                                              "1      MIN", "30     MIN", "AUTO"};
const char* const kDurationsZK10[4] = {"5      SEC", "10     SEC", "20     SEC", "40     SEC"};

QRadioButton* Radio(QWidget* parent, const QString& text, int x, int y, int w)
{
    auto* r = new QRadioButton(text, parent);
    // Qt groups auto-exclusive radio buttons that share a parent, so all radios of this page would
    // clear each other; the page checks each pair itself instead.
    r->setAutoExclusive(false);
    r->setGeometry(x, y, w, 20);
    return r;
}
QCheckBox* CheckBox(QWidget* parent, const QString& text, int x, int y, int w)
{
    auto* c = new QCheckBox(text, parent);
    c->setGeometry(x, y, w, 20);
    return c;
}
}  // namespace

void AlarmPropertyPage::OnInitDialog()
{
    // Controls.
    auto reg = [this](int id, QWidget* w) { RegisterControl(id, w); };
    reg(IDC_ALARM_ENABLE, Radio(this, "Enable", 20, 10, 100));
    reg(IDC_ALARM_DISABLE, Radio(this, "Disable", 130, 10, 100));
    reg(IDC_ALARM_EMAIL, CheckBox(this, "Email", 40, 36, 80));
    reg(IDC_ALARM_FTP, CheckBox(this, "FTP", 130, 36, 80));
    reg(IDC_ALARM_SIZE_SMALL, Radio(this, "160*120", 40, 62, 80));
    reg(IDC_ALARM_SIZE_MEDIUM, Radio(this, "320*240", 130, 62, 80));
    reg(IDC_ALARM_SIZE_VGA, Radio(this, "VGA", 220, 62, 80));
    MakeLabel(this, "Post Numbers", 20, 92, 100);
    auto* post = MakeCombo(this, 130, 90, 100);
    // Items "1" to "10", so the combo index is the picture count minus one.
    for (int i = 1; i <= 10; ++i) post->addItem(QString::number(i));
    reg(IDC_ALARM_POST, post);
    MakeLabel(this, "Alarm Duration", 20, 122, 100);
    auto* duration = MakeCombo(this, 130, 120, 100);
    reg(IDC_ALARM_DURATION, duration);
    auto* recordLabel = new QLabel("Alarm Record :", this);
    recordLabel->setGeometry(20, 152, 100, 20);
    reg(IDC_ALARM_RECORD_LABEL, recordLabel);
    reg(IDC_ALARM_RECORD_ON, Radio(this, "ON", 130, 152, 60));
    reg(IDC_ALARM_RECORD_OFF, Radio(this, "OFF", 200, 152, 60));
    auto* sourceLabel = new QLabel("Alarm Source : ", this);
    sourceLabel->setGeometry(20, 178, 100, 20);
    reg(IDC_ALARM_SOURCE_LABEL, sourceLabel);
    reg(IDC_ALARM_SOURCE_CH1, Radio(this, "CH1", 130, 178, 60));
    reg(IDC_ALARM_SOURCE_CH2, Radio(this, "CH2", 200, 178, 60));
    reg(IDC_ALARM_AUTO_SWITCH, CheckBox(this, "Auto switch to alarm video", 20, 204, 240));
    reg(IDC_ALARM_REFRESH, MakeButton(this, "Alarm\nRefresh", 300, 10, 90, 44));
    auto* path = MakeEdit(this, 20, 232, 260);
    reg(IDC_ALARM_SOUND_PATH, path);
    reg(IDC_ALARM_LOAD, MakeButton(this, "Load", 290, 231, 60, 24));
    reg(IDC_ALARM_HIDDEN_CHECK, CheckBox(this, "", 360, 232, 20));
    // The alarm sound file and the picture size are not offered.
    for (int id : {IDC_ALARM_SOUND_PATH, IDC_ALARM_LOAD, IDC_ALARM_HIDDEN_CHECK, IDC_ALARM_SIZE_SMALL,
                   IDC_ALARM_SIZE_MEDIUM, IDC_ALARM_SIZE_VGA})
        Control(id)->hide();

    // Connects the clicked signal of the button registered under id to any callable handler.
    auto onClick = [this](int id, auto handler) {
        connect(static_cast<QAbstractButton*>(Control(id)), &QAbstractButton::clicked, this, handler);
    };
    onClick(IDC_ALARM_ENABLE, [this] { OnEnable(); });
    onClick(IDC_ALARM_DISABLE, [this] { OnDisable(); });
    onClick(IDC_ALARM_EMAIL, [this] { OnEmail(); });
    onClick(IDC_ALARM_FTP, [this] { OnFtp(); });
    onClick(IDC_ALARM_SIZE_SMALL, [this] { OnPictureSize(3); });
    onClick(IDC_ALARM_SIZE_MEDIUM, [this] { OnPictureSize(2); });
    onClick(IDC_ALARM_SIZE_VGA, [this] { OnPictureSize(1); });
    onClick(IDC_ALARM_RECORD_ON, [this] { OnAlarmRecord(1); });
    onClick(IDC_ALARM_RECORD_OFF, [this] { OnAlarmRecord(0); });
    onClick(IDC_ALARM_SOURCE_CH1, [this] { OnAlarmSource(1); });
    onClick(IDC_ALARM_SOURCE_CH2, [this] { OnAlarmSource(2); });
    onClick(IDC_ALARM_AUTO_SWITCH, [this] { OnAutoSwitch(); });
    onClick(IDC_ALARM_HIDDEN_CHECK, [this] { OnHiddenCheck(); });
    onClick(IDC_ALARM_LOAD, [this] { OnLoad(); });
    onClick(IDC_ALARM_REFRESH, [this] { OnAlarmRefresh(); });

    if (!g_lpApp) return;
    const std::string& model = g_lpApp->str_ProductID;
    SysCfgRecord<SysCfgAlarm> alarm(g_lpApp->DeviceConfig.Alarm);

    // 1. Duration list by family.
    const WORD seconds = alarm.Get(SysCfgAlarm::wAlarmDuration);
    if (IsVideoServerGroup(model)) {
        for (const char* t : kDurationsVideoServer) duration->addItem(t);
        m_iDurationIndex = AlarmDurationIndex(seconds, false);
    } else if (IsZK10Family(model)) {
        for (const char* t : kDurationsZK10) duration->addItem(t);
        m_iDurationIndex = AlarmDurationIndex(seconds, true);
    } else {
        // For other models the duration combo stays empty, and index -1 leaves it without a
        // selection.
        m_iDurationIndex = -1;
    }
    // 2. Pictures per alarm.
    const BYTE pictures = alarm.Get(SysCfgAlarm::bPostPictures);
    // A stored 0 shows as one picture at index 0; a stored 4 selects "4" at index 3.
    m_iPictureCountIndex = pictures ? pictures - 1 : 0;
    // 3. Action.
    m_bAction = alarm.Get(SysCfgAlarm::bAlarmAction);
    // The method boxes show the stored action before enabling is decided; action 0 leaves both
    // boxes unchecked and disabled.
    ShowMethods();
    Check(IDC_ALARM_ENABLE, m_bAction != 0);
    Check(IDC_ALARM_DISABLE, m_bAction == 0);
    if (m_bAction == 0) EnableMethods(false);
    // The picture size has no visible control: it keeps the device's value,
    // so that an APPLY never changes what the user cannot see.
    m_bPictureSize = alarm.Get(SysCfgAlarm::bAlarmPictureSize);
    Check(IDC_ALARM_SIZE_SMALL, m_bPictureSize == 3);
    Check(IDC_ALARM_SIZE_MEDIUM, m_bPictureSize == 2);
    Check(IDC_ALARM_SIZE_VGA, m_bPictureSize == 1);
    // 4. Alarm recording (a client setting), shown on ZK40 and the ZK60 family.
    Check(IDC_ALARM_RECORD_ON, m_bAlarmRecord != 0);
    Check(IDC_ALARM_RECORD_OFF, m_bAlarmRecord == 0);
    if (!IsZK40(model) && !IsZK60Family(model))
        for (int id : {IDC_ALARM_RECORD_LABEL, IDC_ALARM_RECORD_ON, IDC_ALARM_RECORD_OFF}) Control(id)->hide();
    // 5. Alarm source (ZK40); elsewhere it stays as loaded, so APPLY leaves it.
    m_bAlarmSource = alarm.Get(SysCfgAlarm::bAlarmSource) == 1 ? 1 : 2;
    if (IsZK40(model)) {
        Check(IDC_ALARM_SOURCE_CH1, m_bAlarmSource == 1);
        Check(IDC_ALARM_SOURCE_CH2, m_bAlarmSource == 2);
    } else {
        for (int id : {IDC_ALARM_SOURCE_LABEL, IDC_ALARM_SOURCE_CH1, IDC_ALARM_SOURCE_CH2}) Control(id)->hide();
    }
    // 6. Switching to the alarm's channel (ZK10 family with MULTICH).
    if (IsZK10Family(model) && IsMultiCh()) {
        // Only here is the auto-switch member loaded from the client settings; on other models it
        // keeps its default.
        m_bAutoSwitch = g_lpApp->m_Setting.m_bAlarmAutoSwitchVideo;
        Check(IDC_ALARM_AUTO_SWITCH, m_bAutoSwitch != 0);
    } else {
        Control(IDC_ALARM_AUTO_SWITCH)->hide();
    }
    // 7. Members into the controls.
    duration->setCurrentIndex(m_iDurationIndex);
    post->setCurrentIndex(m_iPictureCountIndex);
    path->setText(QString::fromStdString(m_strSoundPath));
    Check(IDC_ALARM_HIDDEN_CHECK, m_iHiddenCheck != 0);
}

bool AlarmPropertyPage::UpdateData()
{
    // Before the page was shown the members keep their loaded values.
    if (!WasShown()) return true;
    m_iDurationIndex = static_cast<QComboBox*>(Control(IDC_ALARM_DURATION))->currentIndex();
    m_iPictureCountIndex = static_cast<QComboBox*>(Control(IDC_ALARM_POST))->currentIndex();
    m_strSoundPath = static_cast<QLineEdit*>(Control(IDC_ALARM_SOUND_PATH))->text().toStdString();
    m_iHiddenCheck = static_cast<QAbstractButton*>(Control(IDC_ALARM_HIDDEN_CHECK))->isChecked() ? 1 : 0;
    return true;
}

void AlarmPropertyPage::Check(int id, bool on) { static_cast<QAbstractButton*>(Control(id))->setChecked(on); }

void AlarmPropertyPage::EnableMethods(bool on)
{
    // Enables or disables each registered control whose id lies from IDC_ALARM_EMAIL to
    // IDC_ALARM_SIZE_VGA; ids in that range without a control are skipped.
    for (int id = IDC_ALARM_EMAIL; id <= IDC_ALARM_SIZE_VGA; ++id)
        if (QWidget* w = Control(id)) w->setEnabled(on);
}

void AlarmPropertyPage::ShowMethods()
{
    // Bit 0 is e-mail and bit 1 FTP: action 3 checks both boxes, 0 checks neither.
    Check(IDC_ALARM_EMAIL, m_bAction == 1 || m_bAction == 3);
    Check(IDC_ALARM_FTP, m_bAction == 2 || m_bAction == 3);
}

void AlarmPropertyPage::OnEnable()
{
    Check(IDC_ALARM_ENABLE, true);
    Check(IDC_ALARM_DISABLE, false);
    // Enabling always starts with e-mail alone, whatever was chosen before the action was
    // disabled.
    m_bAction = 1;
    ShowMethods();
    EnableMethods(true);
}

void AlarmPropertyPage::OnDisable()
{
    Check(IDC_ALARM_DISABLE, true);
    Check(IDC_ALARM_ENABLE, false);
    m_bAction = 0;
    ShowMethods();
    EnableMethods(false);
}

// The action as a set of two methods (bit 0 e-mail, bit 1 FTP); a click
// toggles one, but the last method chosen stays.
void AlarmPropertyPage::OnEmail()
{
    // With both methods on (3) a click gives 2, FTP only; with e-mail alone (1) the toggle gives
    // 0, so the action stays 1 and the box is checked again.
    const BYTE toggled = BYTE((m_bAction & 3) ^ 1);
    m_bAction = toggled ? toggled : 1;
    ShowMethods();
}

void AlarmPropertyPage::OnFtp()
{
    // The mirror of OnEmail: 3 gives 1, 1 gives 3, and FTP alone (2) stays 2.
    const BYTE toggled = BYTE((m_bAction & 3) ^ 2);
    m_bAction = toggled ? toggled : 2;
    ShowMethods();
}

void AlarmPropertyPage::OnPictureSize(BYTE size)
{
    m_bPictureSize = size;
    Check(IDC_ALARM_SIZE_SMALL, size == 3);
    Check(IDC_ALARM_SIZE_MEDIUM, size == 2);
    Check(IDC_ALARM_SIZE_VGA, size == 1);
}

void AlarmPropertyPage::OnAlarmRecord(BYTE on)
{
    m_bAlarmRecord = on;
    Check(IDC_ALARM_RECORD_ON, on != 0);
    Check(IDC_ALARM_RECORD_OFF, on == 0);
}

void AlarmPropertyPage::OnAlarmSource(BYTE source)
{
    m_bAlarmSource = source;
    Check(IDC_ALARM_SOURCE_CH1, source == 1);
    Check(IDC_ALARM_SOURCE_CH2, source == 2);
}

void AlarmPropertyPage::OnAutoSwitch()
{
    // The member is toggled and the box is set from it, keeping both in step.
    m_bAutoSwitch = m_bAutoSwitch ? 0 : 1;
    Check(IDC_ALARM_AUTO_SWITCH, m_bAutoSwitch != 0);
}

void AlarmPropertyPage::OnHiddenCheck()
{
    m_iHiddenCheck = m_iHiddenCheck ? 0 : 1;
    Check(IDC_ALARM_HIDDEN_CHECK, m_iHiddenCheck != 0);
}

void AlarmPropertyPage::OnLoad()
{
    // A cancelled file dialog returns an empty path, which leaves the member and the edit
    // unchanged.
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), "WAV files (*.wav)");
    if (path.isEmpty()) return;
    m_strSoundPath = path.toStdString();
    static_cast<QLineEdit*>(Control(IDC_ALARM_SOUND_PATH))->setText(path);
}

void AlarmPropertyPage::OnAlarmRefresh()
{
    // Without an application object the click does nothing.
    if (g_lpApp) g_lpApp->C_StreamHeaderParser.ResetAlarmData();
}
