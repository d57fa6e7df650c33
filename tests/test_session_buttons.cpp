// The main window's session buttons, key buttons, PTZ selection and hot point,
// headless (offscreen), against the simulated device.
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstring>
#include <memory>

#include "config/page_account.h"
#include "config/page_network.h"
#include "config/page_peripheral.h"
#include "config/system_dialog.h"
#include "controls/vtx_button.h"
#include "device/sim_device.h"
#include "device/sim_serial.h"
#include "kernel/app_globals.h"
#include "kernel/session/login_exchange.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "support/gui_heartbeat.h"
#include "support/main_window_fixture.h"
#include "support/qt_app.h"
#include "support/text_fit.h"
#include "kernel/device/ctrl_file.h"
#include "viewer/marvolen_dlg.h"
#include "viewer/session_buttons.h"

namespace {

class SessionButtonsTest : public MainWindowDeviceTest {
protected:
    // A logged-in session with the device as its information left it.
    void Session(const char* model, BYTE type, BYTE multi = 0, simdevice::SerialSideOptions so = {})
    {
        simdevice::DeviceOptions o;
        o.model = model;
        o.multiCh = multi != 0;
        ASSERT_NO_FATAL_FAILURE(LogIn(o, so));
        app->b_MultiCh = multi;
        app->f_VideoConnected = 1;
        app->f_VideoStarted = 1;
        app->C_ControlD.Clear();
        app->C_ControlD.AddDevice(0, 3, type, LINKED_MASTER);
        app->C_ControlD.MakeCurrent(LINKED_MASTER, 0);
        ASSERT_NO_FATAL_FAILURE(BindCtrlFile());
    }
    static void Click(QAbstractButton* b)
    {
        ASSERT_NE(b, nullptr);
        b->click();
        QCoreApplication::processEvents();
    }
};

}  // namespace

TEST_F(SessionButtonsTest, KeyButtonsSendTheirMacros)
{
    Session("ZK40", 8);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.show();
    Click(dlg.Control(IDC_PANEL_OPEN));
    // ZOOM Tele (8291) of "PTZ": 05 A0 id 20 00 sum.
    Click(dlg.KeyButton(30));
    EXPECT_EQ(LastBody(), Body({0x05, 0xA0, 0x03, 0x20, 0x00, 0x23, 0x01, 0x32}));
    // TURBO: the zoom key repeats, its face changes; twice restores both.
    app->b_TurboRepeatStep = 10;
    Click(dlg.KeyButton(59));
    EXPECT_EQ(app->f_TurboOn.load(), 1u);
    EXPECT_EQ(dlg.KeyButton(59)->ImageIndex(), 1);
    Click(dlg.KeyButton(30));
    EXPECT_EQ(LastBody()[6], 0x0A);
    Click(dlg.KeyButton(46));  // ENTER is no turbo key
    EXPECT_EQ(LastBody()[6], 0x01);
    Click(dlg.KeyButton(59));
    EXPECT_EQ(app->f_TurboOn.load(), 0u);
    Click(dlg.KeyButton(30));
    EXPECT_EQ(LastBody()[6], 0x01);
    EXPECT_TRUE(messages->Ids().empty());
}

TEST_F(SessionButtonsTest, ResolutionQualityAndRecordButtons)
{
    Session("ZK40", 10);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    dlg.OnCommand(IDC_RESOLUTION);
    EXPECT_EQ(app->m_Setting.m_dwImageResolution, 1u);
    EXPECT_EQ(dev->Sessions()[0].resolution, 1);
    dlg.OnCommand(IDC_QUALITY);
    EXPECT_EQ(app->m_Setting.m_dwAlarmTriggerQuality, 1u);
    EXPECT_EQ(dev->Sessions()[0].quality, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(static_cast<CVtxButton*>(dlg.Control(IDC_RESOLUTION))->ImageIndex(), 1);
    // SYSTEM CONFIG fetches the sections and opens the sheet; pressed again it closes it.
    dlg.OnCommand(IDC_SYSTEM_CONFIG);
    EXPECT_TRUE(messages->Ids().empty());
    EXPECT_EQ(app->f_SystemDialogOpen.load(), 1u);
    EXPECT_NE(app->p_SystemDialog, nullptr);
    dlg.OnCommand(IDC_SYSTEM_CONFIG);
    EXPECT_EQ(app->f_SystemDialogOpen.load(), 0u);
    EXPECT_EQ(app->p_SystemDialog, nullptr);
    bool fetched = false;
    for (int i = 0; i < 100 && !fetched; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        for (const auto& r : dev->Requests()) fetched |= r.path == "/GetSysCfg.cgi" && r.status == 200;
    EXPECT_TRUE(fetched);
    // The colour button reads the device's values for the colour dialog.
    ColourValues got{-1, -1, -1};
    SetColourDialogRunner([&](QWidget*, const ColourValues& v) { got = v; });
    dlg.OnCommand(IDC_COLOUR);
    EXPECT_EQ(got.brightness, 64);
    EXPECT_EQ(got.contrast, 128);
    EXPECT_EQ(got.hue, 10);
    SetColourDialogRunner(nullptr);
    // DISCONNECT deletes an open sheet.
    dlg.OnCommand(IDC_SYSTEM_CONFIG);
    ASSERT_EQ(app->f_SystemDialogOpen.load(), 1u);
    SetReLoginHooks({[](uint32_t* id) { return plat::CreateThread([] { return 0u; }, id); }, [] {}});
    dlg.OnCommand(IDC_CONNECT);
    EXPECT_EQ(app->f_SystemDialogOpen.load(), 0u);
    EXPECT_EQ(app->p_SystemDialog, nullptr);
    EXPECT_EQ(app->f_VideoConnected.load(), 0u);
    // SNAPSHOT asks the renderer for the next frame.
    dlg.OnCommand(IDC_SNAPSHOT);
    EXPECT_EQ(app->f_SnapshotRequest.load(), 1u);
}

TEST_F(SessionButtonsTest, PtzSelectionDialogAndReturn)
{
    Session("ZK40", 15);  // a type whose PTZ_CONTROL key has its two faces
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    app->C_ControlD.AddDevice(2400, 7, 11, LINKED_SLAVE);
    int asked = -1;
    SetPtzDialogRunner([&](QWidget*, int* n) {
        asked = *n;
        *n = 1;
        return PtzDialogEnd::Ok;
    });
    dlg.OnCommand(IDC_PTZ_CONTROL);
    EXPECT_EQ(asked, 1);  // the current ordinal + 1
    EXPECT_FALSE(app->C_ControlD.IsCurrentMaster());
    EXPECT_EQ(LastBody(), Body({0x02, 0x05, 0x06, 0x01, 0x32}));
    EXPECT_EQ(dlg.KeyButton(60)->ImageIndex(), 1);
    EXPECT_EQ(app->b_HotPointMode, 2);
    // Keys now go to the camera.
    dlg.OnCommand(8241);  // UP
    EXPECT_EQ(LastBody()[1], 0xB0);
    SetPtzDialogRunner([](QWidget*, int*) { return PtzDialogEnd::Escape; });
    dlg.OnCommand(IDC_PTZ_CONTROL);
    EXPECT_TRUE(app->C_ControlD.IsCurrentMaster());
    EXPECT_EQ(LastBody(), Body({0x01, 0x10, 0x01, 0x32}));
    EXPECT_EQ(dlg.KeyButton(60)->ImageIndex(), 0);
    EXPECT_EQ(app->b_HotPointMode, 1);
}

TEST_F(SessionButtonsTest, SelectPtzDialogControls)
{
    Session("ZK40", 8);
    CSelectPtzDlg d;
    d.OnInitDialog();
    EXPECT_TRUE(d.m_hEscButton->isHidden());  // a master's dialog has no ESC
    EXPECT_EQ(d.m_nSelectNo, 1);
    d.accept();
    EXPECT_EQ(d.m_nSelectNo, 1);
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

// "Select PTZ device" holds its texts at larger fonts, for a master (CANCEL
// in the place of ESC) and for a slave (OK, CANCEL and ESC); at the usual
// font it keeps its size.
TEST_F(SessionButtonsTest, SelectPtzDialogFitsItsTextAtLargerFonts)
{
    Session("ZK40", 8);
    for (const bool master : {true, false}) {
        if (!master) {
            app->C_ControlD.AddDevice(2400, 2, 11, LINKED_SLAVE);
            ASSERT_EQ(app->C_ControlD.MakeCurrent(LINKED_SLAVE, 0), 0);
        }
        for (double scale : {1.0, 1.25, 1.6, 2.0}) {
            SCOPED_TRACE(testing::Message() << (master ? "master" : "slave") << ", font x" << scale);
            QSize size;
            bool whole = false;
            const testsupport::TextFit bad = testsupport::CheckTextFitsAtScale(
                scale,
                [&] {
                    auto d = std::make_unique<CSelectPtzDlg>();
                    d->OnInitDialog();
                    auto* edit = d->findChild<QLineEdit*>(QStringLiteral("1040"));
                    whole = edit && testsupport::FieldShowsWhole(*edit, QStringLiteral("999"));
                    return d;
                },
                master ? "Select PTZ device, master" : "Select PTZ device, slave", &size);
            EXPECT_EQ(bad.Total(), 0);
            EXPECT_TRUE(whole) << "the number field does not show 999 whole";
            // At the usual font the number field is as high as its font
            // needs (22, the template's 19 are too few): the buttons and
            // the window's bottom are 3 pixels lower than in the template.
            if (scale == 1.0) {
                EXPECT_EQ(size, master ? QSize(277, 89) : QSize(217, 77));
            }
        }
    }
}

TEST_F(SessionButtonsTest, HotPointClickOnThePicture)
{
    Session("ZK40", 8);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    app->C_ControlD.AddDevice(2400, 2, 11, LINKED_SLAVE);
    app->C_ControlD.MakeCurrent(LINKED_SLAVE, 0);
    app->b_HotPointMode = 2;
    dlg.show();
    QCoreApplication::processEvents();
    const LayoutRect v = LayoutRow(app->w_LayoutMode).VideoRect();
    const int cw = v.Width() / 16, ch = v.Height() / 12;
    const QPoint at(v.left + 5 * cw + 2, v.top + 3 * ch + 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, dlg.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, dlg.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&dlg, &release);
    for (int i = 0; i < 50 && serial->Bodies().empty(); ++i) QCoreApplication::processEvents();
    EXPECT_EQ(LastBody(), Body({0x07, 0xD0, 0x02, 0x3C, 0x52, 0x35, 0x00, 0x95, 0x01, 0x32}));
    EXPECT_EQ(app->w_MarkFrames, 4);
    // The hot-point button turns it off: clicks send nothing more.
    dlg.OnCommand(IDC_HOT_POINT);
    EXPECT_EQ(app->b_HotPointMode, 1);
}

TEST_F(SessionButtonsTest, ConnectDisconnectTenTimes)
{
    Session("ZK40", 10);
    CMarvolenDlg dlg;
    ASSERT_EQ(dlg.SetUpWindow(), 1);
    auto stop = plat::CreateEvent(true, false);
    std::atomic<int> running{0};
    ReLoginHooks hooks;
    hooks.start = [&](uint32_t* id) {
        stop->Reset();
        return plat::CreateThread(
            [&, stop]() -> uint32_t {
                ++running;
                plat::WaitForSingleObject(stop, plat::INFINITE_WAIT);
                --running;
                return 0;
            },
            id);
    };
    hooks.signalStop = [stop] { stop->Set(); };
    SetReLoginHooks(hooks);
    const uint32_t abandoned = plat::AbandonedThreadCount();
    app->f_VideoConnected = 0;
    for (int i = 0; i < 10; ++i) {
        dlg.OnCommand(IDC_CONNECT);
        EXPECT_EQ(dlg.StatusText(), "CONNECT!!");
        app->f_VideoConnected = 1;
        dlg.OnCommand(IDC_CONNECT);
        EXPECT_EQ(dlg.StatusText(), "DISCONNECT!!");
        EXPECT_EQ(app->f_VideoConnected.load(), 0u);
        EXPECT_FALSE(app->h_ReLoginThread);
    }
    EXPECT_EQ(running.load(), 0);
    EXPECT_EQ(plat::AbandonedThreadCount(), abandoned);
    // Status codes of the re-login thread.
    HandleShowStatus(dlg, 1, 0);
    EXPECT_EQ(dlg.StatusText(), "Start login");
    HandleShowStatus(dlg, 0, 61);
    EXPECT_EQ(dlg.StatusText(), "ESCAPED TIME:  01:01");
}

namespace {

void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

bool PumpUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        Pump(5);
    }
    return true;
}

void TypeInto(CPropertyPage& page, int id, const char* text)
{
    auto* edit = qobject_cast<QLineEdit*>(page.Control(id));
    ASSERT_NE(edit, nullptr) << id;
    edit->setText(QString::fromLatin1(text));
}

void ClickOn(CPropertyPage& page, int id)
{
    auto* b = qobject_cast<QAbstractButton*>(page.Control(id));
    ASSERT_NE(b, nullptr) << id;
    b->click();
}

// How the configuration sheet goes while the device holds one of its sends:
// SYSTEM CONFIG, DISCONNECT or the main window's end.
enum class SheetGoes { SystemConfig, Disconnect, WindowEnd };
// What the sheet's APPLY sends.
enum class Change { OwnPassword, Address, PeripheralId };
// The sheet's state when it goes: closed by its title bar while its send is
// out, or still open with its APPLY under way.
enum class SheetState { Closed, Open };
struct SheetSendCase {
    const char* name;
    Change change;
    SheetState state;
    SheetGoes goes;
};
void PrintTo(const SheetSendCase& c, std::ostream* os) { *os << c.name; }

// A session on a ZK40 whose only account is admin/1234 (room for five), its
// main window set up, and a sheet whose APPLY the device holds until the
// test lets it go: the device then takes it, whether or not the client is
// still waiting for the answer.
class HeldSheetSend : public SessionButtonsTest {
protected:
    void TearDown() override
    {
        DeleteSystemDialog();  // a send still out is cut
        dlg.reset();
        SessionButtonsTest::TearDown();
    }
    void Begin()
    {
        simdevice::DeviceOptions o;
        o.model = "ZK40";
        o.maxUsers = 5;
        o.accounts = {{"admin", "1234"}};
        o.alsoBindAddresses = {"127.0.0.2"};  // where the address change moves it
        ASSERT_NO_FATAL_FAILURE(LogIn(o));
        app->f_VideoConnected = 1;
        app->f_VideoStarted = 1;
        SetReLoginHooks({[](uint32_t* id) { return plat::CreateThread([] { return 0u; }, id); }, [] {}});
        dlg = std::make_unique<CMarvolenDlg>();
        ASSERT_EQ(dlg->SetUpWindow(), 1);
        dlg->show();
    }
    MySystemDialog* Sheet() const { return static_cast<MySystemDialog*>(app->p_SystemDialog); }
    // SYSTEM CONFIG opens the sheet; `change` is made on its page.
    void OpenAndChange(Change change)
    {
        dlg->OnCommand(IDC_SYSTEM_CONFIG);
        MySystemDialog* sheet = Sheet();
        ASSERT_NE(sheet, nullptr);
        sheet->m_nNetworkSettleMs = 1;
        if (change == Change::OwnPassword) {
            AccountPropertyPage& p = sheet->m_AccountPage;
            ASSERT_TRUE(sheet->SetActivePage(&p));
            p.List()->clearSelection();
            p.List()->topLevelItem(0)->setSelected(true);
            ClickOn(p, IDC_ACC_EDIT);
            TypeInto(p, IDC_ACC_PASSWORD, "n3w");
            ClickOn(p, IDC_ACC_OK);
        } else if (change == Change::Address) {
            ASSERT_TRUE(sheet->SetActivePage(&sheet->m_NetworkPage));
            TypeInto(sheet->m_NetworkPage, IDC_NET_ADDRESS, "127.0.0.2");
        } else {
            ASSERT_TRUE(sheet->SetActivePage(&sheet->m_PeripheralPage));
            TypeInto(sheet->m_PeripheralPage, IDC_PERI_DEV1_ID, "7");
        }
    }
    // The device holds every section sent from now on until `release`.
    void HoldSends()
    {
        simdevice::CommandEntry held = dev->Command("/SetSysCfg.cgi");
        held.handler = [arrived = arrived, release = release, handle = held.handler](simdevice::CommandContext& ctx) {
            *arrived = true;
            while (!*release && ctx.Sleep(5)) {
            }
            return handle(ctx);
        };
        dev->SetCommand(held);
    }
    // The device reads a configuration fetch as it holds it at that moment,
    // then lets the held section go and answers the fetch 300 ms later: the
    // client has the held section's answer first, and a fetch that was out
    // meanwhile brings the older state after it.
    void AnswerFetchesLate()
    {
        simdevice::CommandEntry get = dev->Command("/GetSysCfg.cgi");
        get.handler = [release = release, handle = get.handler](simdevice::CommandContext& ctx) {
            simdevice::Reply reply = handle(ctx);
            if (!*release) {
                *release = true;
                ctx.Sleep(300);
            }
            return reply;
        };
        dev->SetCommand(get);
    }
    bool Booked() const { return ClosedSheetSendsOut() == 0 && !(Sheet() && Sheet()->ClosedRequestOut()); }
    std::string Slot(int offset) const
    {
        const std::vector<uint8_t> sec = dev->Section(simdevice::kSecure);
        return std::string(reinterpret_cast<const char*>(&sec[size_t(offset)]));
    }

    std::unique_ptr<CMarvolenDlg> dlg;
    std::shared_ptr<std::atomic<bool>> arrived = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
};

class SheetSendOut : public HeldSheetSend, public ::testing::WithParamInterface<SheetSendCase> {};

}  // namespace

// The configuration sheet goes (SYSTEM CONFIG, DISCONNECT, the main window's
// end) while the device holds one of its sends: a new own password, address
// or peripheral id; the sheet was closed with the send out, or is still open
// with its APPLY under way. The device takes the send 400 ms after the
// button. No button waits for the device on the window's thread; the send
// runs on to the device's answer on its own thread, and what the device took
// is what the client then holds: a login with the stored password works (the
// settings the window's end saves hold it), the client is at the new address,
// the linked-device list has the new id. SYSTEM CONFIG over a closed sheet
// opens the new sheet once the device has answered, showing what the device
// then holds; its pages send that, not what the device held before.
TEST_P(SheetSendOut, IsBookedWhicheverWayTheSheetGoes)
{
    const SheetSendCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_NO_FATAL_FAILURE(OpenAndChange(c.change));
    MySystemDialog* sheet = Sheet();
    HoldSends();
    AnswerFetchesLate();
    sheet->OnClickApply();
    ASSERT_TRUE(PumpUntil([&] { return arrived->load(); }, 10000));
    if (c.state == SheetState::Closed) {
        sheet->close();
        ASSERT_FALSE(sheet->ApplyPending());
        ASSERT_TRUE(sheet->ClosedRequestOut());
    } else {
        ASSERT_TRUE(sheet->ApplyPending());
    }
    std::string savedPassword, savedServer;
    int shutdowns = 0;
    CMarvolenDlg::SetShutdownAction([&] {
        ++shutdowns;
        savedPassword = app->m_Setting.m_strPassword;  // what the shut-down saves
        savedServer = app->m_Setting.m_strServerName;
    });

    const uint32_t abandoned = plat::AbandonedThreadCount();
    testsupport::GuiHeartbeat beat(std::chrono::milliseconds(20));
    QTimer::singleShot(400, [r = release] { *r = true; });  // the device answers
    testsupport::OwnStopwatch took;
    switch (c.goes) {
    case SheetGoes::SystemConfig: dlg->OnCommand(IDC_SYSTEM_CONFIG); break;
    case SheetGoes::Disconnect:
        dlg->OnCommand(IDC_CONNECT);
        EXPECT_EQ(dlg->StatusText(), "DISCONNECT!!");
        break;
    case SheetGoes::WindowEnd: dlg->DestroyWindow(); break;
    }
    const long pressMs = took.ElapsedMs();
    const bool fetches = c.goes == SheetGoes::SystemConfig && c.state == SheetState::Closed;
    // A new sheet's page shown at once, as the user would.
    MySystemDialog* opened = Sheet();
    if (fetches) {
        ASSERT_NE(opened, nullptr) << "SYSTEM CONFIG opened no sheet";
        opened->m_nNetworkSettleMs = 1;
        CPropertyPage* page = c.change == Change::OwnPassword ? static_cast<CPropertyPage*>(&opened->m_AccountPage)
                              : c.change == Change::Address   ? static_cast<CPropertyPage*>(&opened->m_NetworkPage)
                                                              : static_cast<CPropertyPage*>(&opened->m_PeripheralPage);
        ASSERT_TRUE(opened->SetActivePage(page));
    } else {
        EXPECT_EQ(opened, nullptr);
        // Nothing to fetch: the button returns at once (the device still holds the send).
        EXPECT_LT(pressMs, testsupport::kNoWaitOwnMs) << "the button waited for the sheet's send";
    }
    // The device has taken the send (whether or not the client still waits for its answer).
    const auto deviceTook = [&] {
        if (c.change == Change::OwnPassword) return Slot(88) == "n3w";
        if (c.change == Change::Address) return dev->Section(simdevice::kIp)[7] == 2;
        return dev->Section(simdevice::kPeri)[12] == 7;
    };
    ASSERT_TRUE(PumpUntil(deviceTook, 10000)) << "the device did not take the send";
    ASSERT_TRUE(PumpUntil([&] { return Booked(); }, 30000)) << "the send was never booked";
    if (c.goes == SheetGoes::WindowEnd) {
        // (As the window's own loop would: no loop above it.)
        ASSERT_TRUE(WaitUntil([&] { return shutdowns == 1; }, 30000)) << "the window's end did not finish";
    }
    Pump(50);
    EXPECT_LT(beat.LateMs(), testsupport::kNoWaitOwnMs) << "the window's thread waited for the device";
    beat.Print(c.name);
    std::printf("[ figure ] %s: the button took %ld ms own time (%ld ms by the wall clock)\n", c.name, pressMs,
                took.WallMs());
    EXPECT_EQ(plat::AbandonedThreadCount(), abandoned) << "the send's thread was given up";
    EXPECT_TRUE(messages->Ids().empty());

    LoginOptions lo;
    lo.fStoreLastConnectionMac = false;
    if (c.change == Change::OwnPassword) {
        EXPECT_EQ(Slot(88), "n3w") << "the device did not take the send";
        EXPECT_EQ(app->m_Setting.m_strPassword, "n3w");
        if (c.goes == SheetGoes::WindowEnd) {
            EXPECT_EQ(savedPassword, "n3w") << "the window's end saved the old password";
        }
        if (fetches) {
            // The new sheet's Account page lists what the device holds: an
            // account added there goes with the new own password.
            AccountPropertyPage& p = opened->m_AccountPage;
            EXPECT_EQ(app->UserTable[0].password, "n3w") << "the page lists the password the device held before";
            ClickOn(p, IDC_ACC_ADD);
            TypeInto(p, IDC_ACC_NAME, "dan");
            TypeInto(p, IDC_ACC_PASSWORD, "pw-d");
            qobject_cast<QComboBox*>(p.Control(IDC_ACC_LEVEL))->setCurrentIndex(2);
            qobject_cast<QComboBox*>(p.Control(IDC_ACC_LIFETIME))->setCurrentIndex(0);
            ClickOn(p, IDC_ACC_OK);
            opened->OnClickApply();
            ASSERT_TRUE(PumpUntil([&] { return opened->EndCode() == 3; }, 10000));
            EXPECT_EQ(Slot(8 + 16), "dan");
            EXPECT_EQ(Slot(88), "n3w") << "the APPLY sent the own password back to the old one";
        }
        EXPECT_TRUE(PerformLogin(lo).Ok()) << "the stored login no longer logs in";
    } else if (c.change == Change::Address) {
        const std::vector<uint8_t> ip = dev->Section(simdevice::kIp);
        EXPECT_EQ(std::vector<uint8_t>(ip.begin() + 4, ip.begin() + 8), (std::vector<uint8_t>{127, 0, 0, 2}));
        EXPECT_EQ(app->m_Setting.m_strServerName, "127.0.0.2");
        if (c.goes == SheetGoes::WindowEnd) {
            EXPECT_EQ(savedServer, "127.0.0.2");
        }
        const BYTE* image = app->DeviceConfig.Ip;
        EXPECT_EQ(std::vector<uint8_t>(image, image + ip.size()), ip) << "the client's image is not the device's";
        if (fetches) {
            auto* address = qobject_cast<QLineEdit*>(opened->m_NetworkPage.Control(IDC_NET_ADDRESS));
            ASSERT_NE(address, nullptr);
            EXPECT_EQ(address->text().toStdString(), "127.0.0.2") << "the Network page shows the address before";
            const BYTE* held = opened->DeviceHeld().Ip;
            EXPECT_EQ(std::vector<uint8_t>(held, held + ip.size()), ip);
        }
    } else {
        EXPECT_EQ(dev->Section(simdevice::kPeri)[12], 7);
        EXPECT_EQ(app->C_ControlD.Entry(0).bId, 7);
        if (fetches) {
            auto* id = qobject_cast<QLineEdit*>(opened->m_PeripheralPage.Control(IDC_PERI_DEV1_ID));
            ASSERT_NE(id, nullptr);
            EXPECT_EQ(id->text().toStdString(), "7");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetSendOut,
    ::testing::Values(
        SheetSendCase{"ClosedOwnPasswordSystemConfig", Change::OwnPassword, SheetState::Closed, SheetGoes::SystemConfig},
        SheetSendCase{"ClosedOwnPasswordDisconnect", Change::OwnPassword, SheetState::Closed, SheetGoes::Disconnect},
        SheetSendCase{"ClosedOwnPasswordWindowEnd", Change::OwnPassword, SheetState::Closed, SheetGoes::WindowEnd},
        SheetSendCase{"ClosedAddressDisconnect", Change::Address, SheetState::Closed, SheetGoes::Disconnect},
        SheetSendCase{"ClosedAddressSystemConfig", Change::Address, SheetState::Closed, SheetGoes::SystemConfig},
        SheetSendCase{"ClosedPeripheralIdDisconnect", Change::PeripheralId, SheetState::Closed, SheetGoes::Disconnect},
        SheetSendCase{"ClosedPeripheralIdSystemConfig", Change::PeripheralId, SheetState::Closed,
                      SheetGoes::SystemConfig},
        SheetSendCase{"OpenOwnPasswordSystemConfig", Change::OwnPassword, SheetState::Open, SheetGoes::SystemConfig},
        SheetSendCase{"OpenOwnPasswordDisconnect", Change::OwnPassword, SheetState::Open, SheetGoes::Disconnect},
        SheetSendCase{"OpenOwnPasswordWindowEnd", Change::OwnPassword, SheetState::Open, SheetGoes::WindowEnd},
        SheetSendCase{"OpenAddressDisconnect", Change::Address, SheetState::Open, SheetGoes::Disconnect},
        SheetSendCase{"OpenAddressWindowEnd", Change::Address, SheetState::Open, SheetGoes::WindowEnd},
        SheetSendCase{"OpenPeripheralIdSystemConfig", Change::PeripheralId, SheetState::Open,
                      SheetGoes::SystemConfig}),
    [](const ::testing::TestParamInfo<SheetSendCase>& i) { return std::string(i.param.name); });

// The main window's end while the device holds a sheet's send for good: the
// end waits a bounded time for the answer, with the window's thread handling
// events meanwhile, then cuts the send and ends; no thread is given up.
TEST_F(HeldSheetSend, TheWindowsEndGivesAHeldSendABoundedTime)
{
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_NO_FATAL_FAILURE(OpenAndChange(Change::OwnPassword));
    HoldSends();
    Sheet()->OnClickApply();
    ASSERT_TRUE(PumpUntil([&] { return arrived->load(); }, 10000));
    int shutdowns = 0;
    CMarvolenDlg::SetShutdownAction([&] { ++shutdowns; });
    const uint32_t abandoned = plat::AbandonedThreadCount();
    testsupport::GuiHeartbeat beat(std::chrono::milliseconds(20));
    testsupport::OwnStopwatch own;
    dlg->DestroyWindow();
    const long callMs = own.ElapsedMs();
    // (As the window's own loop would: no loop above it.)
    ASSERT_TRUE(WaitUntil([&] { return shutdowns == 1; }, 20000)) << "the window's end did not finish";
    // The window's thread's own time to the end: the wait counts in it (the
    // thread handles its events meanwhile), a loaded machine's delays do not.
    const long endMs = own.ElapsedMs(), endWallMs = own.WallMs();
    std::printf("[ figure ] the window's end over a send held for good: %ld ms own time (%ld ms by the wall clock; "
                "the call %ld ms)\n",
                endMs, endWallMs, callMs);
    beat.Print("the window's end");
    EXPECT_LT(callMs, testsupport::kNoWaitOwnMs);
    EXPECT_LT(beat.LateMs(), testsupport::kNoWaitOwnMs) << "the window's thread waited for the device";
    EXPECT_GE(endWallMs, kClosedSheetSendEndWaitMs - 50) << "the end did not wait for the answer";
    EXPECT_LT(endMs, kClosedSheetSendEndWaitMs + testsupport::kNoWaitOwnMs) << "the end outlasted its bound";
    EXPECT_TRUE(dlg->Closing());
    EXPECT_EQ(ClosedSheetSendsOut(), 0);
    EXPECT_EQ(app->m_Setting.m_strPassword, "1234") << "a send the device never answered is not booked";
    EXPECT_EQ(plat::AbandonedThreadCount(), abandoned) << "the send's thread was given up";
    *release = true;
}
