// The DVR pages of the configuration sheet against the simulated device on
// loopback: Device, Detection (with the motion-area grid fed like the
// renderer feeds it) and Camera. Controls are driven by their ids; APPLY's
// sections are compared byte by byte with what the device received.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/core/motion_grid.h"
#include "config/report_list.h"
#include "config/system_dialog.h"
#include "device/sim_device.h"
#include "kernel/cgi_client.h"
#include "kernel/handles.h"
#include "kernel/session/login_exchange.h"
#include "platform/thread.h"
#include "support/device_session.h"
#include "support/cgi_test_env.h"
#include "support/qt_app.h"

using testsupport::CgiTestEnv;

namespace {

// Returns the value of the first "Option" parameter of a recorded request, or an empty string when
// there is none; SentOptions uses it to name each SetSysCfg request by the section it carries.
std::string OptionOf(const simdevice::RequestRecord& r)
{
    for (const auto& p : r.params)
        if (p.first == "Option") return p.second;
    return {};
}

// Runs `act` on the modal dialog of type D once it is shown (bounded).
template <class D>
void WhenModal(std::function<void(D*)> act)
{
    // The timer has no parent and deletes itself once it has either found the dialog or given up
    // after 1000 ticks of 5 ms, about five seconds. It must be started before the call that opens
    // the dialog, because that call blocks in the dialog's own event loop and the timer fires from
    // inside it. The counter is held in a shared_ptr because the lambda is not mutable and cannot
    // change a captured int.
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
        if (auto* d = qobject_cast<D*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            // The timer is stopped before `act` runs, so a nested event loop started by `act`
            // cannot run it a second time.
            act(d);
        } else if (++*tries > 1000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(5);
}

// Unchecked casts: the caller must pass a control that really is a line edit or a combo box.
QLineEdit* Edit(QWidget* w) { return static_cast<QLineEdit*>(w); }
QComboBox* Combo(QWidget* w) { return static_cast<QComboBox*>(w); }

class DvrPagesTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }
    // The dialog is deleted before `main`, the widget it was opened on, and the static key hook
    // replaced in Start is put back.
    void TearDown() override
    {
        DeleteSystemDialog();
        main.reset();
        DetectionPage::s_sendDeviceKey = savedKey;
    }

    // Runs in this order: start the device, mark its reserved bytes, apply `seed`, log in and
    // fetch, snapshot the fetched images, then install the key hook. A test that needs a changed
    // section must change it in `seed`, because the fetch has already read the device by the time
    // Start returns.
    void Start(const std::string& model, const std::function<void(simdevice::DeviceOptions&)>& options = nullptr,
               const std::function<void(simdevice::Device&)>& seed = nullptr)
    {
        simdevice::DeviceOptions o;
        o.model = model;
        if (options) options(o);
        dev = std::make_unique<simdevice::Device>(o);
        std::string error;
        ASSERT_TRUE(dev->Start(&error)) << error;
        // Reserved bytes marked, so that a send which loses them shows.
        for (int option : {simdevice::kDvrLive, simdevice::kDvrRec, simdevice::kRs485, simdevice::kAlarm}) {
            std::vector<uint8_t> s = dev->Section(option);
            for (size_t b : ReservedOf(option)) s[b] = 0xA5;
            dev->SetSection(option, std::string(s.begin(), s.end()));
        }
        if (seed) seed(*dev);
        // `fetched` is the number of requests that login and fetch used; SentOptions skips that
        // many and looks only at what came after.
        fetched = LoginAndFetchConfiguration(*dev, *env.app);
        // An ASSERT inside a helper only leaves the helper, so this check is what stops Start
        // after a failed login or fetch.
        if (HasFatalFailure()) return;
        // A copy of the client images as fetched, taken before any page is edited.
        original = env.app->DeviceConfig;
        main = std::make_unique<QWidget>();
        savedKey = DetectionPage::s_sendDeviceKey;
        // A lambda without captures, so that it converts to the plain function pointer type that
        // savedKey holds. It records every key and reports success.
        DetectionPage::s_sendDeviceKey = [](int key) {
            Keys().push_back(key);
            return true;
        };
        Keys().clear();
    }
    // Byte offsets of the reserved fields in each section. For example kDvrRec gives 0..19 and
    // 36..131, 116 offsets in all, and kAlarm gives 0, 1 and 4 (joined with the comma operator).
    // Start indexes the section with these offsets without checking its length.
    static std::vector<size_t> ReservedOf(int option)
    {
        std::vector<size_t> r;
        auto range = [&](size_t from, size_t n) {
            for (size_t i = 0; i < n; ++i) r.push_back(from + i);
        };
        if (option == simdevice::kDvrLive) { range(0, 4); range(68, 16); range(100, 16); range(212, 96); }
        if (option == simdevice::kDvrRec) { range(0, 20); range(36, 96); }
        if (option == simdevice::kRs485) range(0, 12);
        if (option == simdevice::kAlarm) range(0, 2), range(4, 1);
        return r;
    }
    // A function-local static, so that the captureless key hook can reach it. It is shared by
    // every test, and Start clears it.
    static std::vector<int>& Keys()
    {
        static std::vector<int> keys;
        return keys;
    }
    MySystemDialog* Open()
    {
        MySystemDialog* s = OpenSystemDialog(main.get());
        // The settle delay is set to 1 before any apply runs.
        s->m_nNetworkSettleMs = 1;
        return s;
    }
    // Waits up to five seconds for n requests after the fetch, then another 20 ms so that an extra
    // request would also be caught. Everything after the fetch is returned, so a surplus request
    // makes the comparison fail. SetSysCfg requests are listed by their Option and all others by
    // path.
    std::vector<std::string> SentOptions(size_t n)
    {
        dev->WaitForRequests(fetched + n, 5000);
        plat::Sleep(20);
        std::vector<std::string> out;
        auto all = dev->Requests();
        for (size_t i = fetched; i < all.size(); ++i)
            out.push_back(all[i].path == "/SetSysCfg.cgi" ? OptionOf(all[i]) : all[i].path);
        return out;
    }
    bool ApplyAndWait(MySystemDialog* s)
    {
        s->OnClickApply();
        // Apply is taken as finished when EndCode reaches 3; the wait gives up after ten seconds.
        return WaitUntil([s] { return s->EndCode() == 3; }, 10000);
    }
    std::vector<uint8_t> Image(BYTE option)
    {
        const BYTE* p = env.app->DeviceConfig.Image(option, false);
        // The length comes from SysCfgOption, so the vector is the whole client-side section and
        // can be compared with Device::Section.
        return std::vector<uint8_t>(p, p + SysCfgOption[option].size);
    }
    // Lists the offsets where the section the device now holds differs from the fetched one. It
    // reads `original` up to the device section's length.
    std::vector<int> DiffFromOriginal(BYTE option)
    {
        const BYTE* a = original.Image(option, false);
        const std::vector<uint8_t> b = dev->Section(option);
        std::vector<int> d;
        for (size_t i = 0; i < b.size(); ++i)
            if (a[i] != b[i]) d.push_back(int(i));
        return d;
    }
    static std::vector<int> Range(int from, int n)
    {
        std::vector<int> v;
        for (int i = 0; i < n; ++i) v.push_back(from + i);
        return v;
    }

    CgiTestEnv env;
    std::unique_ptr<simdevice::Device> dev;
    std::unique_ptr<QWidget> main;
    size_t fetched = 0;
    DeviceConfigImages original;
    bool (*savedKey)(int) = nullptr;
};

// ============================================================ row counts
struct RowCase {
    const char* model;
    int rows;
};
class DvrRowCount : public DvrPagesTest, public ::testing::WithParamInterface<RowCase> {};

// Row labels are formatted with "%2d", so the first is " 1" and the last is "16" for ZK10 but " 8"
// for ZK20 and " 4" for ZK30.
TEST_P(DvrRowCount, EveryListShowsOneRowPerChannel)
{
    Start(GetParam().model);
    MySystemDialog* s = Open();
    for (CPropertyPage* page : std::initializer_list<CPropertyPage*>{&s->m_DevicePage, &s->m_DetectionPage,
                                                                     &s->m_CameraPage}) {
        ASSERT_TRUE(s->SetActivePage(page));
        const int listId = page == &s->m_DevicePage ? IDC_DEVICE_LIST
                           : page == &s->m_DetectionPage ? IDC_DETECTION_LIST
                                                         : IDC_CAMERA_LIST;
        auto* list = static_cast<ReportList*>(page->Control(listId));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->RowCount(), GetParam().rows) << page->Caption().toStdString();
        EXPECT_EQ(list->ItemText(0, 0), " 1");
        EXPECT_EQ(list->ItemText(GetParam().rows - 1, 0), QString::asprintf("%2d", GetParam().rows));
    }
}

// The model string becomes the name of each test instance.
INSTANTIATE_TEST_SUITE_P(Models, DvrRowCount,
                         ::testing::Values(RowCase{"ZK10", 16}, RowCase{"ZK20", 8}, RowCase{"ZK30", 4}),
                         [](const ::testing::TestParamInfo<RowCase>& i) { return std::string(i.param.model); });

// ============================================================ Device page
TEST_F(DvrPagesTest, DevicePageListsTheRs485Rows)
{
    // In this layout RS485 holds the ids at 12, kinds at 28, protocols at 44 and rates as 32-bit
    // values at 60, one entry per channel. Offset 2 is channel 3, shown in row 2.
    Start("ZK10", nullptr, [](simdevice::Device& d) {
        std::vector<uint8_t> rs = d.Section(simdevice::kRs485);
        rs[28 + 2] = 1;  // channel 3: PTZ
        rs[44 + 2] = 1;  // P-D
        d.SetSection(simdevice::kRs485, std::string(rs.begin(), rs.end()));
    });
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_DevicePage));
    auto* list = static_cast<ReportList*>(s->m_DevicePage.Control(IDC_DEVICE_LIST));
    EXPECT_EQ(list->ItemText(2, 1), "PTZ");
    EXPECT_EQ(list->ItemText(2, 2), "3");
    EXPECT_EQ(list->ItemText(2, 3), "P-D");
    // The id "3" and the rate "2400" of row 2 come from the section as the simulated device first
    // holds it.
    EXPECT_EQ(list->ItemText(2, 4), "2400");
    EXPECT_EQ(list->ItemText(0, 1), "CAMERA");
    EXPECT_EQ(list->ItemText(0, 3), "NORMAL");
}

TEST_F(DvrPagesTest, DeviceEditWithoutSelectionShows4046AndDoubleClickStaysSilent)
{
    Start("ZK10");
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_DevicePage));
    // The `true` argument is the double-click path: with no row selected it raises no message,
    // while clicking the button raises 4046.
    s->m_DevicePage.OnEdit(true);
    EXPECT_TRUE(env.messages->Ids().empty());
    static_cast<QPushButton*>(s->m_DevicePage.Control(IDC_DEVICE_EDIT))->click();
    EXPECT_EQ(env.messages->Ids(), (std::vector<int>{4046}));
}

TEST_F(DvrPagesTest, DeviceEditSendsOnlyTheEditedRow)
{
    Start("ZK10", nullptr, [](simdevice::Device& d) {
        std::vector<uint8_t> rs = d.Section(simdevice::kRs485);
        // Channel 5's rate sits at 60 + 16 = 76. 1200 is 0x04B0, stored little-endian as B0 04,
        // which the checks at the end of the test confirm.
        simdevice::PutU32(rs, 60 + 4 * 4, 1200);  // channel 5: a rate not in the list
        d.SetSection(simdevice::kRs485, std::string(rs.begin(), rs.end()));
    });
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_DevicePage));
    auto* list = static_cast<ReportList*>(s->m_DevicePage.Control(IDC_DEVICE_LIST));
    // Channel 5: no rate selected, OK keeps 1200; kind and id change.
    list->SelectRow(4);
    int rateShown = 99;
    QString rowShown;
    WhenModal<DeviceEditDialog>([&](DeviceEditDialog* d) {
        rateShown = Combo(d->Control(IDC_DEVEDIT_RATE))->currentIndex();
        rowShown = static_cast<QLabel*>(d->Control(IDC_DEVEDIT_ROW))->text();
        Combo(d->Control(IDC_DEVEDIT_KIND))->setCurrentIndex(1);
        Edit(d->Control(IDC_DEVEDIT_ID))->setText("300");  // clamped
        d->accept();
    });
    s->m_DevicePage.OnEdit();
    // A rate that is not in the list leaves the rate combo at -1, and accepting the dialog keeps
    // the stored value.
    EXPECT_EQ(rateShown, -1);
    EXPECT_EQ(rowShown, " 5");
    EXPECT_EQ(s->m_DevicePage.m_iRowsChanged, 1);
    EXPECT_EQ(list->ItemText(4, 1), "PTZ");
    // The typed 300 is clamped to 255.
    EXPECT_EQ(list->ItemText(4, 2), "255");
    EXPECT_EQ(list->ItemText(4, 4), "1200");
    // Channel 1: a new rate.
    list->SelectRow(0);
    WhenModal<DeviceEditDialog>([](DeviceEditDialog* d) {
        Combo(d->Control(IDC_DEVEDIT_RATE))->setCurrentIndex(6);
        d->accept();
    });
    s->m_DevicePage.OnEdit();
    // Channel 2: cancelled.
    list->SelectRow(1);
    WhenModal<DeviceEditDialog>([](DeviceEditDialog* d) {
        Combo(d->Control(IDC_DEVEDIT_KIND))->setCurrentIndex(1);
        d->reject();
    });
    // Rejecting the dialog leaves the row as it was and does not count as a changed row.
    s->m_DevicePage.OnEdit();
    EXPECT_EQ(list->ItemText(1, 1), "CAMERA");
    ASSERT_TRUE(ApplyAndWait(s));
    // Only the Device page changed, so RS485 is the only section sent.
    EXPECT_EQ(SentOptions(1), (std::vector<std::string>{"RS485"}));
    EXPECT_EQ(dev->Section(SYSCFG_RS485), Image(SYSCFG_RS485));
    // Id and kind of channel 5, the rate of channel 1; reserved bytes as received.
    EXPECT_EQ(DiffFromOriginal(SYSCFG_RS485), (std::vector<int>{16, 32, 60, 61, 62}));
    EXPECT_EQ(dev->Section(SYSCFG_RS485)[60 + 16], 0xB0);  // 1200 kept
    EXPECT_EQ(dev->Section(SYSCFG_RS485)[60 + 17], 0x04);
}

// ============================================================ Detection page
TEST_F(DvrPagesTest, DetectionListShowsDeviceValuesAndOemAlarmTexts)
{
    // DVRLIVE holds detection on/off at 308, four 16-byte per-channel value arrays at 324, 340,
    // 356 and 372, and the motion masks at 388. ALARM holds one byte per channel from 8.
    Start("ZK10", [](simdevice::DeviceOptions& o) { o.featureBits = 0x83; },
          [](simdevice::Device& d) {
              std::vector<uint8_t> live = d.Section(simdevice::kDvrLive);
              live[308] = 1;
              live[308 + 1] = 7;  // neither 0 nor 1: "OFF"
              live[324] = 11;
              live[340] = 22;
              live[356] = 33;
              live[372] = 44;
              d.SetSection(simdevice::kDvrLive, std::string(live.begin(), live.end()));
              std::vector<uint8_t> alarm = d.Section(simdevice::kAlarm);
              alarm[8] = 0;
              alarm[9] = 1;
              alarm[10] = 2;
              d.SetSection(simdevice::kAlarm, std::string(alarm.begin(), alarm.end()));
          });
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_DetectionPage));
    auto* list = static_cast<ReportList*>(s->m_DetectionPage.Control(IDC_DETECTION_LIST));
    EXPECT_EQ(list->ItemText(0, 1), "ON");
    EXPECT_EQ(list->ItemText(1, 1), "OFF");
    EXPECT_EQ(list->ItemText(0, 2), "11");
    EXPECT_EQ(list->ItemText(0, 3), "22");
    EXPECT_EQ(list->ItemText(0, 4), "33");
    EXPECT_EQ(list->ItemText(0, 5), "44");
    EXPECT_EQ(list->ItemText(0, 6), "N.O.");
    EXPECT_EQ(list->ItemText(1, 6), "N.C.");
    EXPECT_EQ(list->ItemText(2, 6), "OFF");
    list->SelectRow(0);
    QStringList items;
    WhenModal<DetectionEditDialog>([&](DetectionEditDialog* d) {
        auto* c = Combo(d->Control(IDC_DETEDIT_ALARM));
        for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
        d->reject();
    });
    s->m_DetectionPage.OnEdit();
    // With these feature bits, the alarm combo offers the same three texts that the list shows.
    EXPECT_EQ(items, (QStringList{"N.O.", "N.C.", "OFF"}));
}

TEST_F(DvrPagesTest, DetectionEditClampsAndClearAllStoresTheMaskAndSends)
{
    Start("ZK10");
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_DetectionPage));
    auto* list = static_cast<ReportList*>(s->m_DetectionPage.Control(IDC_DETECTION_LIST));
    list->SelectRow(2);
    QString typed;
    WhenModal<DetectionEditDialog>([&](DetectionEditDialog* d) {
        Edit(d->Control(IDC_DETEDIT_LS))->setText("300");
        // The edit clamps while the text is typed, so reading it back gives "255", not "300".
        typed = Edit(d->Control(IDC_DETEDIT_LS))->text();
        Edit(d->Control(IDC_DETEDIT_RE))->setText("4x2");
        Combo(d->Control(IDC_DETEDIT_ALARM))->setCurrentIndex(1);
        // OnSetup has to run before the clear-all button is visible and can be clicked.
        d->OnSetup();
        EXPECT_TRUE(d->Control(IDC_DETEDIT_CLEAR_ALL)->isVisible());
        static_cast<QPushButton*>(d->Control(IDC_DETEDIT_CLEAR_ALL))->click();
        d->accept();
    });
    s->m_DetectionPage.OnEdit();
    EXPECT_EQ(typed, "255");
    EXPECT_EQ(s->m_DetectionPage.m_iDvrLiveChanged, 1);
    EXPECT_EQ(s->m_DetectionPage.m_iAlarmChanged, 1);
    EXPECT_EQ(list->ItemText(2, 2), "255");
    // Non-digits are dropped, so "4x2" is stored as 42.
    EXPECT_EQ(list->ItemText(2, 5), "42");
    // With the default feature bits, index 1 is shown as "HIGH" rather than the texts of the
    // previous test.
    EXPECT_EQ(list->ItemText(2, 6), "HIGH");
    // The master shows the edited channel with its key.
    EXPECT_EQ(Keys(), (std::vector<int>{2}));
    ASSERT_TRUE(ApplyAndWait(s));
    EXPECT_EQ(SentOptions(2), (std::vector<std::string>{"DVRLIVE", "ALARM"}));
    EXPECT_EQ(dev->Section(SYSCFG_DVRLIVE), Image(SYSCFG_DVRLIVE));
    // Channel 2 changes at 324 + 2 (the clamped 255) and 372 + 2 (the 42). Its 24-byte mask starts
    // at 388 + 2 × 24 = 436, and clear all sets all of it to 0xFF.
    std::vector<int> want = {324 + 2, 372 + 2};
    for (int b : Range(388 + 2 * 24, 24)) want.push_back(b);
    EXPECT_EQ(DiffFromOriginal(SYSCFG_DVRLIVE), want);
    for (int b : Range(388 + 2 * 24, 24)) EXPECT_EQ(dev->Section(SYSCFG_DVRLIVE)[size_t(b)], 0xFF);
    EXPECT_EQ(DiffFromOriginal(SYSCFG_ALARM), (std::vector<int>{8 + 2}));
}

TEST_F(DvrPagesTest, DetectionGridShowsRendererFramesAndTakesClicksAndDrags)
{
    Start("ZK10");
    // The dialog can only receive frames once the shared capture buffer exists.
    env.app->p_CaptureBuffer = std::make_unique<uint8_t[]>(kPictureBufferBytes);
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_DetectionPage));
    auto* list = static_cast<ReportList*>(s->m_DetectionPage.Control(IDC_DETECTION_LIST));
    list->SelectRow(0);
    const uint32_t abandoned = plat::AbandonedThreadCount();
    bool threadEnded = false;
    QImage grid;
    QSize gridSize;
    WhenModal<DetectionEditDialog>([&](DetectionEditDialog* d) {
        EXPECT_FALSE(d->PicturePresent());
        d->OnSetup();
        gridSize = d->GridPictureSize();
        // The renderer's side: a 640 x 480 frame (lines doubled) whenever asked.
        AppGlobals& a = *env.app;
        for (int frame = 0; frame < 2; ++frame) {
            // The handshake for each frame: wait for the request flag, fill the buffer, set the
            // size, clear the flag, then release the ready semaphore. It is done twice, so the
            // worker asks again after the first frame.
            ASSERT_TRUE(WaitUntil([&] { return a.f_CaptureRequest.load() == 1; }, 5000));
            std::memset(a.p_CaptureBuffer.get(), 0x40, 640 * 480 * 3);
            a.w_CaptureWidth = 640;
            a.w_CaptureHeight = 480;
            a.f_CaptureRequest = 0;
            Grab(a.h_CaptureReadySem)->Release(1);
        }
        ASSERT_TRUE(WaitUntil([&] { return d->PicturePresent(); }, 5000));
        grid = d->GridImage();
        const QPoint o = d->GridOrigin();
        // A click toggles one cell.
        d->OnLButtonDown(o + QPoint(5, 5));
        d->OnLButtonUp(o + QPoint(5, 5));
        EXPECT_TRUE(motion::CellBit(d->m_abMask.data(), 0));
        // A drag across cells 1..3 of the top row toggles those three.
        motion::SetCellBit(d->m_abMask.data(), 2, true);
        d->OnLButtonDown(o + QPoint(25, 5));
        d->OnMouseMove(o + QPoint(26, 6));
        d->OnMouseMove(o + QPoint(75, 10));
        // MouseState is 2 while a drag is in progress and goes back to 1 once the button is
        // released.
        EXPECT_EQ(d->MouseState(), 2);
        d->OnLButtonUp(o + QPoint(75, 10));
        EXPECT_EQ(d->MouseState(), 1);
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(motion::CellBit(d->m_abMask.data(), c), c == 0 || c == 1 || c == 3) << c;
        d->accept();
        // Read right after accept, so the worker has to be stopped by the time accept returns.
        threadEnded = !d->ThreadRunning();
    });
    s->m_DetectionPage.OnEdit();
    // The 640 × 480 frame is shown at half size, 320 × 240. The picture area reported for video
    // mode 0 is 320 × 228, while mode 1 in the next test gives 320 × 276.
    EXPECT_EQ(gridSize, QSize(320, 228));
    EXPECT_EQ(grid.width(), 320);
    EXPECT_EQ(grid.height(), 240);
    EXPECT_TRUE(threadEnded);
    // When the dialog closes, no capture request is left pending and no worker thread has been
    // abandoned.
    EXPECT_EQ(env.app->f_CaptureRequest.load(), 0u);
    EXPECT_EQ(plat::AbandonedThreadCount(), abandoned);
    const auto& mask = s->m_DetectionPage.m_abMotionArea[0];
    // Cells 0, 1 and 3 map to bits 0, 1 and 3 of byte 1: 1 + 2 + 8 = 0x0B.
    EXPECT_EQ(mask[1], 0x0B);  // cells 0, 1 and 3
}

TEST_F(DvrPagesTest, DetectionDialogWithoutFramesEndsItsWorkerOnClose)
{
    // The video mode is set on both the device and the application. No renderer feeds frames here,
    // so the worker never gets a picture.
    Start("ZK10", [](simdevice::DeviceOptions& o) { o.videoMode = 1; });
    env.app->b_VideoMode = 1;
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_DetectionPage));
    static_cast<ReportList*>(s->m_DetectionPage.Control(IDC_DETECTION_LIST))->SelectRow(1);
    const uint32_t abandoned = plat::AbandonedThreadCount();
    QSize gridSize;
    WhenModal<DetectionEditDialog>([&](DetectionEditDialog* d) {
        d->OnSetup();
        gridSize = d->GridPictureSize();
        plat::Sleep(50);
        EXPECT_FALSE(d->PicturePresent());
        EXPECT_TRUE(d->GridImage().isNull());
        d->reject();
    });
    s->m_DetectionPage.OnEdit();
    EXPECT_EQ(gridSize, QSize(320, 276));
    EXPECT_EQ(plat::AbandonedThreadCount(), abandoned);
    // Rejecting the dialog leaves DVRLIVE unchanged.
    EXPECT_EQ(s->m_DetectionPage.m_iDvrLiveChanged, 0);
}

// ============================================================ Camera page
TEST_F(DvrPagesTest, CameraListShowsTitlesValuesAndFlags)
{
    // Offsets used here: brightness per channel at 4, the column-4 value at 52, covert at 84, and
    // six-byte titles at 116 + 6 × channel. Channel 2's title therefore starts at 122.
    Start("ZK20", nullptr, [](simdevice::Device& d) {
        std::vector<uint8_t> live = d.Section(simdevice::kDvrLive);
        live[84] = 2;  // covert 2: "NO"
        live[84 + 1] = 1;
        std::memcpy(&live[116 + 6], "ABCDEF", 6);  // six characters, no terminator
        live[4] = 7;
        live[52] = 9;
        d.SetSection(simdevice::kDvrLive, std::string(live.begin(), live.end()));
    });
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_CameraPage));
    auto* list = static_cast<ReportList*>(s->m_CameraPage.Control(IDC_CAMERA_LIST));
    ASSERT_EQ(list->RowCount(), 8);
    EXPECT_EQ(list->ItemText(0, 1), "CH1");
    EXPECT_EQ(list->ItemText(1, 1), "ABCDEF");
    EXPECT_EQ(list->ItemText(0, 2), "7");
    EXPECT_EQ(list->ItemText(0, 4), "9");
    EXPECT_EQ(list->ItemText(0, 6), "NO");
    EXPECT_EQ(list->ItemText(1, 6), "YES");
    // Row 0's record flag "YES" comes from the simulated device's default DVRREC section.
    EXPECT_EQ(list->ItemText(0, 7), "YES");
}

// The characters typed into the title edit, the text the edit then holds, and the message ids
// expected to be raised.
struct TitleCase {
    const char* name;
    const char* typed;
    const char* shown;
    std::vector<int> messages;
};
class CameraTitle : public DvrPagesTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(CameraTitle, TitleRules)
{
    Start("ZK10");
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_CameraPage));
    static_cast<ReportList*>(s->m_CameraPage.Control(IDC_CAMERA_LIST))->SelectRow(0);
    QString shown;
    WhenModal<CameraEditDialog>([&](CameraEditDialog* d) {
        Edit(d->Control(IDC_CAMEDIT_TITLE))->setText(GetParam().typed);
        shown = Edit(d->Control(IDC_CAMEDIT_TITLE))->text();
        d->reject();
    });
    s->m_CameraPage.OnEdit();
    EXPECT_EQ(shown, GetParam().shown);
    EXPECT_EQ(env.messages->Ids(), GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, CameraTitle,
    ::testing::Values(TitleCase{"LowerCaseAndHyphen", "cam-1a", "CAM1A", {}},
                      TitleCase{"EightCapitals", "ABCDEFGH", "ABCDEF", {4112}},
                      TitleCase{"EightMixed", "ab-cdefgh", "ABCDE", {4112}},
                      TitleCase{"OnlyOthers", "--", "", {}}),
    [](const ::testing::TestParamInfo<TitleCase>& i) { return std::string(i.param.name); });

TEST_F(DvrPagesTest, CameraEditGoesIntoBothImagesAndApplySendsThem)
{
    Start("ZK10");
    MySystemDialog* s = Open();
    ASSERT_TRUE(s->SetActivePage(&s->m_CameraPage));
    auto* list = static_cast<ReportList*>(s->m_CameraPage.Control(IDC_CAMERA_LIST));
    // Cancel first: nothing changes.
    list->SelectRow(3);
    WhenModal<CameraEditDialog>([](CameraEditDialog* d) {
        Edit(d->Control(IDC_CAMEDIT_BR))->setText("1");
        d->reject();
    });
    s->m_CameraPage.OnEdit();
    EXPECT_EQ(s->m_CameraPage.m_iLiveChanged, 0);
    // Cancelling leaves the whole client DvrLive image byte for byte as it was fetched.
    EXPECT_EQ(std::memcmp(env.app->DeviceConfig.DvrLive, original.DvrLive, sizeof original.DvrLive), 0);
    EXPECT_EQ(list->ItemText(3, 2), "128");

    QString br, row;
    WhenModal<CameraEditDialog>([&](CameraEditDialog* d) {
        row = static_cast<QLabel*>(d->Control(IDC_CAMEDIT_ROW))->text();
        Edit(d->Control(IDC_CAMEDIT_BR))->setText("300");
        br = Edit(d->Control(IDC_CAMEDIT_BR))->text();
        Edit(d->Control(IDC_CAMEDIT_HUE))->setText("5");
        Edit(d->Control(IDC_CAMEDIT_TITLE))->setText("gate");
        Combo(d->Control(IDC_CAMEDIT_RECORD))->setCurrentIndex(0);
        d->accept();
    });
    s->m_CameraPage.OnEdit();
    // Unlike the Device page, this row label is not padded to two characters.
    EXPECT_EQ(row, "4");
    EXPECT_EQ(br, "255");
    EXPECT_EQ(list->ItemText(3, 1), "GATE");
    EXPECT_EQ(list->ItemText(3, 2), "255");
    EXPECT_EQ(list->ItemText(3, 5), "5");
    EXPECT_EQ(list->ItemText(3, 7), "NO");
    EXPECT_EQ(s->m_CameraPage.m_iLiveChanged, 1);
    EXPECT_EQ(s->m_CameraPage.m_iRecordChanged, 1);
    ASSERT_TRUE(ApplyAndWait(s));
    EXPECT_EQ(SentOptions(2), (std::vector<std::string>{"DVRLIVE", "DVRREC"}));
    EXPECT_EQ(dev->Section(SYSCFG_DVRLIVE), Image(SYSCFG_DVRLIVE));
    EXPECT_EQ(dev->Section(SYSCFG_DVRREC), Image(SYSCFG_DVRREC));
    // "CH4" -> "GATE": bytes 0..3 of the title change, the rest stay zero.
    EXPECT_EQ(DiffFromOriginal(SYSCFG_DVRLIVE), (std::vector<int>{4 + 3, 36 + 3, 116 + 18, 116 + 19, 116 + 20, 116 + 21}));
    // The record flag is one DVRREC byte per channel from 20, and index 0 is shown as "NO".
    EXPECT_EQ(DiffFromOriginal(SYSCFG_DVRREC), (std::vector<int>{20 + 3}));
}

}  // namespace
