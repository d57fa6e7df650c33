// The login window, headless: its skin and controls, the checks before a
// login, Enter and Escape, the painted version, and logins against the
// simulated device on loopback.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

#include "controls/vtx_button.h"
#include "device/sim_device.h"
#include "kernel/app_globals.h"
#include "login/login_dialog.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/qt_app.h"
#include "support/text_fit.h"

namespace {

class LoginDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        app = std::make_unique<AppGlobals>();
        app->str_ProgramVersion = "1.0.4.1";
        g_lpApp = app.get();
        g_strLocalIP = "127.0.0.1";
        // Cleared so that a nonzero first byte after a test's login can only have been written by
        // that login. The success tests check g_szSessionID[0] != 0 and the failure tests check
        // that it stays 0.
        std::memset(g_szSessionID, 0, sizeof g_szSessionID);
        messages = std::make_shared<plat::RecordingMessageSink>();
        // The previous sink is kept so that TearDown can put it back. Messages raised by the
        // dialog land in this recording sink, and the tests read them through Ids().
        previousSink = plat::SetMessageSink(messages);
        // The skin is drawn into the program folder's BMP folder by the build.
        plat::SetProgramFolderOverride(HV_BIN_DIR);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order. g_lpApp is nulled before the globals are freed, so
        // nothing can reach a destroyed object through it.
        plat::SetProgramFolderOverride("");
        plat::SetMessageSink(previousSink);
        g_lpApp = nullptr;
        app.reset();
    }
    // Types straight into the four edits and overrides the values given to the constructor. Tests
    // that build the dialog with empty strings use it to aim at the real target.
    static void Fill(LoginDialog& dlg, const QString& address, const QString& port, const QString& user, const QString& password)
    {
        dlg.Edit(IDC_LOGIN_ADDRESS)->setText(address);
        dlg.Edit(IDC_LOGIN_PORT)->setText(port);
        dlg.Edit(IDC_LOGIN_USERNAME)->setText(user);
        dlg.Edit(IDC_LOGIN_PASSWORD)->setText(password);
    }

    std::unique_ptr<AppGlobals> app;
    std::shared_ptr<plat::RecordingMessageSink> messages;
    std::shared_ptr<plat::MessageSink> previousSink;
};

TEST_F(LoginDialogTest, BuiltFromTheSkinWithItsControls)
{
    LoginDialog dlg("10.1.2.3", "admin", "80");
    EXPECT_TRUE(dlg.SkinLoaded());
    // At the usual font the window takes the skin's size of 304 by 341. Its shape mask cuts the
    // corners away while the middle stays inside.
    EXPECT_EQ(dlg.size(), QSize(304, 341));
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(dlg.mask().contains(QPoint(0, 0)));  // round corners
    EXPECT_TRUE(dlg.mask().contains(QPoint(150, 170)));
    EXPECT_EQ(dlg.AddressText(), "10.1.2.3");
    EXPECT_EQ(dlg.UserNameText(), "admin");
    EXPECT_EQ(dlg.PortText(), "80");
    EXPECT_EQ(dlg.PasswordText(), "");
    // The bit rate field holds "1200" although it is hidden, so a value exists without being
    // offered to the user.
    EXPECT_EQ(dlg.BitRateText(), "1200");
    EXPECT_TRUE(dlg.Edit(IDC_LOGIN_BITRATE)->isHidden());
    EXPECT_EQ(dlg.Edit(IDC_LOGIN_PASSWORD)->echoMode(), QLineEdit::Password);

    // Each entry pairs a control id with the geometry and button style the skin should give it.
    // The five tool buttons and Connect/Cancel are hover push buttons, and the four row labels are
    // single-image pictures.
    struct Place { int id; QRect rect; uint16_t style; };
    const Place places[] = {
        {IDC_LOGIN_ADDRESSBOOK, {30, 50, 34, 34}, VBS_PUSHHOVER}, {IDC_LOGIN_SEARCH, {80, 50, 34, 34}, VBS_PUSHHOVER},
        {IDC_LOGIN_PLAYER, {130, 50, 34, 34}, VBS_PUSHHOVER},     {IDC_LOGIN_COPY, {180, 50, 34, 34}, VBS_PUSHHOVER},
        {IDC_LOGIN_UPGRADE, {230, 50, 34, 34}, VBS_PUSHHOVER},    {IDC_LOGIN_CONNECT, {50, 275, 32, 32}, VBS_PUSHHOVER},
        {IDC_LOGIN_CANCEL, {215, 275, 32, 32}, VBS_PUSHHOVER},    {IDC_LOGIN_LABEL_USER, {30, 100, 28, 28}, VBS_SINGLE},
        {IDC_LOGIN_LABEL_PASSWORD, {30, 136, 28, 28}, VBS_SINGLE}, {IDC_LOGIN_LABEL_IP, {30, 172, 28, 28}, VBS_SINGLE},
        {IDC_LOGIN_LABEL_PORT, {30, 208, 28, 28}, VBS_SINGLE},
    };
    for (const auto& pl : places) {
        SCOPED_TRACE(pl.id);
        CVtxButton* b = dlg.Button(pl.id);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->geometry(), pl.rect);
        EXPECT_EQ(b->Style(), pl.style);
        // A non-null current image shows that the button found its picture in the skin folder.
        EXPECT_FALSE(b->CurrentImage().isNull());
    }
    struct EditPlace { int id; QRect rect; };
    const EditPlace edits[] = {{IDC_LOGIN_USERNAME, {93, 100, 180, 28}}, {IDC_LOGIN_PASSWORD, {93, 136, 180, 28}},
                               {IDC_LOGIN_ADDRESS, {93, 172, 180, 28}}, {IDC_LOGIN_PORT, {93, 208, 100, 28}}};
    // The port field is narrower (100 against 180), but it shares the x of 93 and the 36-pixel row
    // step with the other fields.
    for (const auto& e : edits) EXPECT_EQ(dlg.Edit(e.id)->geometry(), e.rect) << e.id;
    EXPECT_EQ(dlg.Button(IDC_LOGIN_CONNECT)->toolTip(), "Connect");
    // An id with no control gives nullptr rather than failing, so callers must check the result.
    EXPECT_EQ(dlg.Control(9999), nullptr);
}

// At larger fonts the login window's fields are as high as their font needs,
// each around its row's middle beside its label picture, apart from each
// other; at the usual font they keep their places, 28 high.
TEST_F(LoginDialogTest, FieldsFitTheirTextAtLargerFonts)
{
    // rows and rowTops line up index by index, and rowTops holds each field's top at the usual
    // font.
    const int rows[] = {IDC_LOGIN_USERNAME, IDC_LOGIN_PASSWORD, IDC_LOGIN_ADDRESS, IDC_LOGIN_PORT};
    const int rowTops[] = {100, 136, 172, 208};
    QColor rightSide;
    // The order matters: 1.0 comes first, so rightSide is taken from the unscaled window before
    // the larger scales are compared against it.
    for (double scale : {1.0, 1.6, 2.0}) {
        SCOPED_TRACE(testing::Message() << "font x" << scale);
        std::vector<QRect> fields;
        // The address field shows a whole dotted address, the port field a
        // whole port number; the window grows right as they do, its skin with it.
        bool addressWhole = false, portWhole = false;
        int shown = 0, advance = 0;
        QSize size;
        QImage painted;
        // The helper builds the dialog through the lambda at the given font scale, returns the
        // text-fit problems it found and writes the window size into size. While the dialog
        // exists, the lambda collects the field rectangles, the two whole-text checks and a
        // painted image.
        const testsupport::TextFit bad = testsupport::CheckTextFitsAtScale(
            scale,
            [&] {
                auto dlg = std::make_unique<LoginDialog>("", "", "");
                for (int id : rows) fields.push_back(dlg->Edit(id)->geometry());
                // shown and advance receive how many pixels of the sample address the field shows
                // and how wide the whole text is. They feed the printed figure and the failure
                // message.
                addressWhole = testsupport::FieldShowsWhole(*dlg->Edit(IDC_LOGIN_ADDRESS),
                                                            QStringLiteral("192.168.100.200"), &shown, &advance);
                portWhole = testsupport::FieldShowsWhole(*dlg->Edit(IDC_LOGIN_PORT), QStringLiteral("65535"));
                painted = dlg->grab().toImage();
                return dlg;
            },
            "login window", &size);
        EXPECT_EQ(bad.Total(), 0);
        // Prints one measurement line per scale, so the fit can be followed in the test log even
        // when everything passes.
        std::printf("[ figure ] login window, font x%.2f: \"192.168.100.200\" shown %d of %d px\n", scale, shown,
                    advance);
        EXPECT_TRUE(addressWhole) << "the address field shows " << shown << " of " << advance << " px";
        EXPECT_TRUE(portWhole);
        if (scale == 1.0) {
            EXPECT_EQ(size, QSize(304, 341));
        }
        // The skin's right side follows the window's right side.
        ASSERT_EQ(painted.size(), size);
        // Samples two pixels in from the right edge at height 200, inside the skin's right border,
        // which must look the same however far the window has grown.
        if (scale == 1.0) rightSide = painted.pixelColor(size.width() - 2, 200);
        EXPECT_EQ(painted.pixelColor(size.width() - 2, 200), rightSide);
        ASSERT_EQ(fields.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(fields[i].x(), 93);
            // QRect::bottom() is top + height - 1, so a 28-high field at top 100 gives 100 + 127 =
            // 227 = 2 * 100 + 27. A 32-high field centred on the same row sits at 98..129, giving
            // the same sum, which is why sums are compared rather than tops.
            EXPECT_EQ(fields[i].top() + fields[i].bottom(), 2 * rowTops[i] + 27) << "around the row's middle";
            if (scale == 1.0) {
                EXPECT_EQ(fields[i].height(), 28);
            }
        }
    }
}

TEST_F(LoginDialogTest, EmptyUserOrPasswordShows4081AndSendsNothing)
{
    // A running device is needed so that a request sent by mistake would be seen; the request list
    // must still be empty after the loop.
    simdevice::Device dev(simdevice::DeviceOptions{});
    ASSERT_TRUE(dev.Start());
    struct Case { const char* user; const char* password; };
    // Each side empty alone and both empty together; all three must be caught before anything is
    // sent.
    const Case cases[] = {{"", "1234"}, {"admin", ""}, {"", ""}};
    const std::string userBefore = app->m_Setting.m_strUsername;
    const WORD portBefore = app->m_Setting.m_wWebPort;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        messages->Clear();
        LoginDialog dlg("127.0.0.1", c.user, QString::number(dev.Port()));
        dlg.Edit(IDC_LOGIN_PASSWORD)->setText(c.password);
        dlg.Button(IDC_LOGIN_CONNECT)->click();
        // Exactly one message, id 4081, per case. The sink is cleared at the top of each pass so
        // earlier cases cannot leak in.
        EXPECT_EQ(messages->Ids(), std::vector<int>{4081});
        EXPECT_FALSE(dlg.LoggingIn());
        EXPECT_FALSE(dlg.ProgressShown());
        // The settings are not touched either.
        EXPECT_EQ(app->m_Setting.m_strUsername, userBefore);
        EXPECT_EQ(app->m_Setting.m_wWebPort, portBefore);
    }
    // Gives any stray request time to arrive before the device's log is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(dev.Requests().empty());
}

TEST_F(LoginDialogTest, EnterInAnyFieldActsAsConnect)
{
    // The key event goes to each edit itself rather than to the dialog, so the test proves that
    // every field forwards Enter.
    for (int id : {IDC_LOGIN_ADDRESS, IDC_LOGIN_USERNAME, IDC_LOGIN_PASSWORD, IDC_LOGIN_PORT}) {
        SCOPED_TRACE(id);
        messages->Clear();
        LoginDialog dlg("127.0.0.1", "admin", "80");
        dlg.show();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(dlg.Edit(id), &press);
        // Waits up to 2000 ms, since the message may be raised from a queued call rather than
        // inside sendEvent.
        EXPECT_TRUE(WaitUntil([&] { return !messages->Ids().empty(); }, 2000));
        EXPECT_EQ(messages->Ids(), std::vector<int>{4081});  // password empty
    }
}

TEST_F(LoginDialogTest, EscapeAndCancelEndWithRejected)
{
    {
        LoginDialog dlg("127.0.0.1", "admin", "80");
        // Sent from a zero-delay timer so that the key press runs inside exec()'s event loop.
        QTimer::singleShot(0, &dlg, [&] {
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(dlg.Edit(IDC_LOGIN_USERNAME), &esc);
        });
        // Guard: if Escape were ignored, done(77) would end exec() after 10 s with a value unequal
        // to Rejected, failing the check instead of hanging the run.
        QTimer::singleShot(10000, &dlg, [&] { dlg.done(77); });
        EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    }
    {
        LoginDialog dlg("127.0.0.1", "admin", "80");
        QTimer::singleShot(0, &dlg, [&] { dlg.Button(IDC_LOGIN_CANCEL)->click(); });
        QTimer::singleShot(10000, &dlg, [&] { dlg.done(77); });
        EXPECT_EQ(dlg.exec(), QDialog::Rejected);
    }
}

TEST_F(LoginDialogTest, VersionIsPaintedAsDigitGlyphs)
{
    LoginDialog dlg("", "", "");
    EXPECT_EQ(dlg.VersionText(), "1.0.4.1");
    const QImage shot = dlg.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The glyph pictures lie in BMP/LOGIN of the build folder: one 10 by 20 file per digit, plus
    // login_point.bmp for a dot.
    const std::string folder = std::string(HV_BIN_DIR) + "/BMP/LOGIN/";
    const char* version = "1.0.4.1";
    for (int i = 0; version[i]; ++i) {
        SCOPED_TRACE(i);
        const std::string name = version[i] == '.' ? "login_point.bmp" : std::string("login_") + version[i] + ".bmp";
        const QImage glyph = QImage(QString::fromStdString(folder + name), "BMP").convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(glyph.size(), QSize(10, 20));
        EXPECT_EQ(shot.copy(182 + 10 * i, 13, 10, 20), glyph);
    }
    // A longer version text is cut to 10 characters.
    app->str_ProgramVersion = "12.34.56.789";
    EXPECT_EQ(dlg.VersionText(), "12.34.56.7");
}

TEST_F(LoginDialogTest, ProgressPositionsWrap)
{
    int pos = 0;
    std::vector<int> seen;
    for (int i = 0; i < 20; ++i) seen.push_back(pos = LoginDialog::NextProgressPosition(pos));
    // Positions run from 1 to 17 and then back to 0, so 18 steps make a full round. Twenty calls
    // show both the wrap and the restart at 1 and 2.
    const std::vector<int> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0, 1, 2};
    EXPECT_EQ(seen, expected);
    // A position outside the range also goes back to 0 rather than on to 201.
    EXPECT_EQ(LoginDialog::NextProgressPosition(200), 0);
}

TEST_F(LoginDialogTest, PortTextByLeadingDigits)
{
    struct Case { const char* text; uint16_t port; };
    // Leading spaces are skipped, reading stops at the first non-digit, and a leading minus is
    // accepted. The result is kept to 16 bits by wrapping: 65536 becomes 0, 70000 becomes 70000 -
    // 65536 = 4464, and -1 becomes 65535. The overlong case is compared only with itself, so it
    // checks that the call returns a repeatable value.
    const Case cases[] = {{"80", 80}, {" 8080x", 8080}, {"", 0}, {"abc", 0}, {"65535", 65535}, {"65536", 0},
                          {"70000", 4464}, {"-1", 65535}, {"99999999999999999999", LoginDialog::PortFromText("99999999999999999999")}};
    for (const auto& c : cases) EXPECT_EQ(LoginDialog::PortFromText(c.text), c.port) << c.text;
}

TEST_F(LoginDialogTest, NewestRecordFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid()) << dir.errorString().toStdString();
    // Writes a one-byte file and sets its modification time secondsAgo into the past, so each
    // file's age is fixed however fast the files are created.
    auto make = [&](const char* name, int secondsAgo) {
        const QString path = dir.path() + "/" + name;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime);
        f.close();
    };
    // An empty folder yields an empty string.
    EXPECT_EQ(LoginDialog::FindNewestRecordFile(dir.path().toStdString()), "");
    make("old.rze", 300);
    make("Cam1_New.rze", 10);
    // newer.txt is the newest file but not a .rze file, so Cam1_New.rze, 10 s old, wins over
    // old.rze at 300 s.
    make("newer.txt", 1);
    const std::string noSlash = dir.path().toStdString();
    EXPECT_EQ(LoginDialog::FindNewestRecordFile(noSlash), noSlash + "/Cam1_New.rze");
    // A trailing slash on the folder gives the same joined path, with no doubled separator.
    EXPECT_EQ(LoginDialog::FindNewestRecordFile(noSlash + "/"), noSlash + "/Cam1_New.rze");
    // Both a folder that does not exist and an empty path give "".
    EXPECT_EQ(LoginDialog::FindNewestRecordFile(noSlash + "/missing"), "");
    EXPECT_EQ(LoginDialog::FindNewestRecordFile(""), "");
}

// ------------------------------------------------------------ against the simulated device

TEST_F(LoginDialogTest, SuccessfulLoginEndsWithAcceptedAndHandsOver)
{
    // The model and MAC given to the device must come back in the globals after the login.
    simdevice::DeviceOptions o;
    o.model = "ZK40";
    o.macAddress = "0012AB34CD56";
    simdevice::Device dev(o);
    ASSERT_TRUE(dev.Start());
    LoginDialog dlg("", "", "");
    // Filled and clicked from a zero-delay timer, so the login runs while exec() is already
    // waiting.
    QTimer::singleShot(0, &dlg, [&] {
        Fill(dlg, "127.0.0.1", QString::number(dev.Port()), "admin", "1234");
        dlg.Button(IDC_LOGIN_CONNECT)->click();
    });
    // Guard against a hang: done(77) after 40 s would fail the Accepted check.
    QTimer::singleShot(40000, &dlg, [&] { dlg.done(77); });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_TRUE(messages->Ids().empty());
    EXPECT_EQ(app->w_LoginResult.load(), 30);
    EXPECT_NE(g_szSessionID[0], 0);
    EXPECT_EQ(app->str_ProductID, "ZK40");
    EXPECT_EQ(app->sz_MacAddress.Text(), "0012AB34CD56");
    // The last two bytes of the MAC 0012AB34CD56, CD and 56, are stored separately as 0xCD and
    // 0x56.
    EXPECT_EQ(app->m_Setting.m_wLastConnectionMAC1, 0xCD);
    EXPECT_EQ(app->m_Setting.m_wLastConnectionMAC2, 0x56);
    // On success the typed address, user, password and port are written into the settings.
    EXPECT_EQ(app->m_Setting.m_strServerName, "127.0.0.1");
    EXPECT_EQ(app->m_Setting.m_strUsername, "admin");
    EXPECT_EQ(app->m_Setting.m_strPassword, "1234");
    EXPECT_EQ(app->m_Setting.m_wWebPort, dev.Port());
    // Only the login request is sent (the device logs it once its reply is out).
    ASSERT_TRUE(dev.WaitForRequests(1, 5000));
    // WaitForRequests(1) returns once the login is logged. The extra 100 ms lets any later request
    // show up before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto requests = dev.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/Login.cgi");
}

TEST_F(LoginDialogTest, FailedLoginsShowTheirTextAndCauseAndKeepTheWindow)
{
    struct Case {
        const char* what;
        const char* password;
        const char* fault;   // simulated device fault, "" for none; "off" for no device
        const char* text;
        const char* detail;  // "%s" stands for "127.0.0.1:<port>"
    };
    // Each case sets how the device answers and what the window must then show as error text and
    // cause.
    const Case cases[] = {
        {"wrong password", "9999", "", "Login procedure failed", "%s: wrong user name or password"},
        {"too many users", "1234", "status:202", "Too many user", "%s: too many users are logged in (status 202)"},
        {"server error", "1234", "status:503", "Login procedure failed", "%s answered with status 503"},
        {"reply cut short", "1234", "close-body", "Login procedure failed", "bad reply from %s (no valid session value)"},
        {"nothing listening", "1234", "off", "Login procedure failed", "%s refused the connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh device per case, so a fault set for one case never reaches the next.
        simdevice::Device dev(simdevice::DeviceOptions{});
        ASSERT_TRUE(dev.Start());
        const uint16_t port = dev.Port();
        if (std::string(c.fault) == "off") {
            // Stopped only after Port() was read, so the dialog is aimed at a loopback port that
            // now has no listener.
            dev.Stop();
        } else if (*c.fault) {
            simdevice::FaultPlan plan;
            std::string error;
            // The fault text must parse, and error carries the reason if it does not.
            ASSERT_TRUE(simdevice::ParseFaultText(c.fault, plan, error)) << error;
            dev.SetFault(plan);
        }
        LoginDialog dlg("", "", "");
        dlg.show();
        Fill(dlg, "127.0.0.1", QString::number(port), "admin", c.password);
        dlg.Button(IDC_LOGIN_CONNECT)->click();
        // The click only starts the login, which goes on in the background, so the result is
        // waited for below.
        EXPECT_TRUE(dlg.LoggingIn());
        ASSERT_TRUE(WaitUntil([&] { return dlg.ErrorShown(); }, 40000));
        EXPECT_EQ(dlg.ErrorText(), c.text);
        QString detail = QString::fromUtf8(c.detail);
        // Builds the expected cause by putting the loopback address and this case's port in place
        // of %s.
        detail.replace(QStringLiteral("%s"), QStringLiteral("127.0.0.1:%1").arg(port));
        EXPECT_EQ(dlg.ErrorDetail(), detail);
        EXPECT_FALSE(dlg.ProgressShown());
        EXPECT_FALSE(dlg.LoggingIn());
        // A result of 0 with the window still visible means neither accept nor reject was called,
        // so the user can correct the values and try again.
        EXPECT_EQ(dlg.result(), 0);
        EXPECT_TRUE(dlg.isVisible());
        // The typed values were stored although the login failed.
        EXPECT_EQ(app->m_Setting.m_strUsername, "admin");
        EXPECT_EQ(app->m_Setting.m_strPassword, c.password);
        EXPECT_EQ(app->m_Setting.m_wWebPort, port);
        // A failed login leaves the session id as SetUp cleared it.
        EXPECT_EQ(g_szSessionID[0], 0);
        EXPECT_TRUE(messages->Ids().empty());
    }
}

TEST_F(LoginDialogTest, ToolsWaitForTheLogin)
{
    simdevice::Device dev(simdevice::DeviceOptions{});
    ASSERT_TRUE(dev.Start());
    simdevice::FaultPlan plan;
    std::string error;
    // With this fault the login stays pending until the device is stopped further down.
    ASSERT_TRUE(simdevice::ParseFaultText("stall@1", plan, error)) << error;
    dev.SetFault(plan);

    const int tools[] = {IDC_LOGIN_ADDRESSBOOK, IDC_LOGIN_SEARCH, IDC_LOGIN_PLAYER, IDC_LOGIN_COPY, IDC_LOGIN_UPGRADE};
    LoginDialog dlg("", "", "");
    dlg.show();
    // All tools start enabled before any login.
    for (int id : tools) EXPECT_TRUE(dlg.Control(id)->isEnabled()) << id;
    Fill(dlg, "127.0.0.1", QString::number(dev.Port()), "admin", "1234");
    dlg.Button(IDC_LOGIN_CONNECT)->click();
    ASSERT_TRUE(dlg.LoggingIn());
    // Waiting until the device has the request makes sure the login is really in flight before the
    // tools are checked.
    ASSERT_TRUE(dev.WaitForRequests(1, 5000));
    for (int id : tools) EXPECT_FALSE(dlg.Control(id)->isEnabled()) << id;
    // Connect and Cancel stay usable, so a login can be restarted or the window left.
    EXPECT_TRUE(dlg.Control(IDC_LOGIN_CONNECT)->isEnabled());
    EXPECT_TRUE(dlg.Control(IDC_LOGIN_CANCEL)->isEnabled());

    // Reached some other way, the tools still open nothing while the login runs.
    bool opened = false;
    QTimer watch;
    // Polls every 20 ms for any modal window other than the login window. If one opened, it is
    // recorded and then closed so the test cannot block on it.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QWidget* m = QApplication::activeModalWidget(); m && m != &dlg) {
            opened = true;
            if (auto* d = qobject_cast<QDialog*>(m)) d->reject();
            else m->close();
        }
    });
    watch.start(20);
    // The handlers are called directly, which bypasses the disabled buttons, so each handler must
    // itself refuse to act while the login runs.
    dlg.OnSearchButton();
    dlg.OnAddressButton();
    dlg.OnUpgradeFirmwareButton();
    dlg.OnCopyProgramButton();
    dlg.OnPlayerButton();
    QApplication::processEvents();
    watch.stop();
    EXPECT_FALSE(opened);
    EXPECT_TRUE(messages->Ids().empty());
    // The settings still hold the login's server and port, so no tool handler overwrote them.
    EXPECT_EQ(app->m_Setting.m_strServerName, "127.0.0.1");
    EXPECT_EQ(app->m_Setting.m_wWebPort, dev.Port());

    // Once the login has ended the tools are there again.
    dev.Stop();
    // Stopping the device ends the pending login with an error, and only then must the tools be
    // enabled again.
    ASSERT_TRUE(WaitUntil([&] { return dlg.ErrorShown(); }, 60000));
    for (int id : tools) EXPECT_TRUE(dlg.Control(id)->isEnabled()) << id;
}

TEST_F(LoginDialogTest, SuccessWaitsForAWindowOnTop)
{
    simdevice::Device dev(simdevice::DeviceOptions{});
    ASSERT_TRUE(dev.Start());
    LoginDialog dlg("", "", "");
    dlg.show();
    Fill(dlg, "127.0.0.1", QString::number(dev.Port()), "admin", "1234");
    // A modal child of the login window, standing for any window the user might have open when the
    // login succeeds.
    QDialog onTop(&dlg);
    bool acceptedUnderneath = false;
    int toolsEnabledUnderneath = 0;
    const int tools[] = {IDC_LOGIN_ADDRESSBOOK, IDC_LOGIN_SEARCH, IDC_LOGIN_PLAYER, IDC_LOGIN_COPY, IDC_LOGIN_UPGRADE};
    // Clicking Connect from inside onTop's event loop makes the login complete while onTop is the
    // active modal window.
    QTimer::singleShot(0, &onTop, [&] {
        dlg.Button(IDC_LOGIN_CONNECT)->click();
        // The login succeeds while this window is open; the login window
        // stays until it has gone, and its tools stay out of use meanwhile.
        QTimer::singleShot(1500, &onTop, [&] {
            // Either an Accepted result or a hidden window would mean the success was acted on
            // underneath onTop.
            acceptedUnderneath = dlg.result() == QDialog::Accepted || !dlg.isVisible();
            // Counts the enabled tools; any nonzero total fails the check below.
            for (int id : tools) toolsEnabledUnderneath += dlg.Control(id)->isEnabled();
            onTop.accept();
        });
    });
    onTop.exec();
    EXPECT_FALSE(acceptedUnderneath);
    EXPECT_EQ(toolsEnabledUnderneath, 0) << "tools enabled while the success waits";
    // Once onTop has closed, the held success must go through within 5 s.
    ASSERT_TRUE(WaitUntil([&] { return dlg.result() == QDialog::Accepted; }, 5000));
    EXPECT_NE(g_szSessionID[0], 0);
}

TEST_F(LoginDialogTest, ProgressRunsWhileTheDeviceIsSilentAndASecondConnectStartsAfresh)
{
    simdevice::Device dev(simdevice::DeviceOptions{});
    ASSERT_TRUE(dev.Start());
    simdevice::FaultPlan plan;
    std::string error;
    // The device holds every login request: the second attempt's as well, so
    // it cannot log in before the device is stopped below, however the
    // threads are scheduled.
    ASSERT_TRUE(simdevice::ParseFaultText("stall@-1", plan, error)) << error;
    dev.SetFault(plan);

    LoginDialog dlg("", "", "");
    dlg.show();
    Fill(dlg, "127.0.0.1", QString::number(dev.Port()), "admin", "1234");
    dlg.Button(IDC_LOGIN_CONNECT)->click();
    // Waiting until the progress has stepped at least twice shows that it advances on its own
    // while no reply comes.
    ASSERT_TRUE(WaitUntil([&] { return dlg.ProgressShown() && dlg.ProgressPosition() >= 2; }, 10000));
    ASSERT_TRUE(dev.WaitForRequests(1, 5000));

    // A second Connect while the first login hangs: the first attempt is given
    // up, the second waits for it and then asks the device afresh; only one
    // result counts.
    dlg.Button(IDC_LOGIN_CONNECT)->click();
    EXPECT_FALSE(dlg.ErrorShown());
    // The second click restarts the progress at 0 or 1 and must not report the given-up first
    // attempt as an error.
    EXPECT_LE(dlg.ProgressPosition(), 1);
    // A second request at the device shows that the second attempt made its own exchange rather
    // than reusing the first one's.
    EXPECT_TRUE(dev.WaitForRequests(2, 10000)) << "the second attempt did not reach the device";
    EXPECT_FALSE(dlg.ErrorShown());
    // Stopping the device ends the held exchange of the second attempt. The
    // window reports that one outcome.
    dev.Stop();
    ASSERT_TRUE(WaitUntil([&] { return dlg.ErrorShown(); }, 60000));
    EXPECT_EQ(dlg.ErrorText(), "Login procedure failed");
    // After the error the window is no longer logging in, so only one outcome was reported.
    EXPECT_FALSE(dlg.LoggingIn());
}

TEST_F(LoginDialogTest, ClosingDuringAStalledLoginEndsItsWorkerInTime)
{
    simdevice::Device dev(simdevice::DeviceOptions{});
    ASSERT_TRUE(dev.Start());
    simdevice::FaultPlan plan;
    std::string error;
    // With this fault the login request is held, so the worker is still waiting when the window is
    // closed.
    ASSERT_TRUE(simdevice::ParseFaultText("stall", plan, error)) << error;
    dev.SetFault(plan);

    // Read before and after the dialog's lifetime; an unchanged count means the worker ended
    // rather than being left behind.
    const uint32_t abandonedBefore = plat::AbandonedThreadCount();
    auto t0 = std::chrono::steady_clock::now();
    {
        LoginDialog dlg("", "", "");
        dlg.show();
        Fill(dlg, "127.0.0.1", QString::number(dev.Port()), "admin", "1234");
        dlg.Button(IDC_LOGIN_CONNECT)->click();
        ASSERT_TRUE(WaitUntil([&] { return dlg.ProgressShown() && dlg.ProgressPosition() >= 2; }, 10000));
        // Rejected while the worker waits. The dialog is then destroyed at the end of the block,
        // and that must not wait for the held exchange to time out.
        dlg.reject();
    }
    // The worker was woken rather than given up while it still used AppGlobals.
    EXPECT_EQ(plat::AbandonedThreadCount(), abandonedBefore);
    // The whole block, destruction included, must finish within 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

}  // namespace

// A failure's cause is shown whole, however long: its lines, laid out below
// the Connect and Cancel buttons, hold every character, each fits the width,
// the window grows to hold them all (and stays inside the screen), and none
// is drawn over a control. A new login gives the room back.
TEST_F(LoginDialogTest, TheFailureCauseIsShownWhole)
{
    const QString longName = QStringLiteral("recorder-warehouse-east-building-2-loading-dock.branch-office.example.com");
    // Four labels of 63, 63, 63 and 61 letters joined by dots, 253 characters in all, with no
    // space at which a line could break.
    const QString longest = QString(63, QLatin1Char('a')) + "." + QString(63, QLatin1Char('b')) + "." +
                            QString(63, QLatin1Char('c')) + "." + QString(61, QLatin1Char('d'));
    // The causes mix ordinary sentences with names too long for any width, and each must survive
    // wrapping character for character.
    const QString causes[] = {
        QStringLiteral("the reply from 255.255.255.255:65535 did not come whole within 30 s"),
        QStringLiteral("bad reply from 255.255.255.255:65535 (no valid session value)"),
        QStringLiteral("no connection to 255.255.255.255:65535 (Transport endpoint is not connected)"),
        QStringLiteral("the name \"") + longName + QStringLiteral("\" cannot be resolved"),
        QStringLiteral("the name \"") + longest + QStringLiteral("\" cannot be resolved"),
    };
    LoginDialog dlg("", "", "");
    dlg.show();
    // The size before any failure. After the failures the window must be larger, and a new login
    // must restore this size exactly.
    const QSize normal = dlg.size();
    // HV_SCREENSHOT_DIR names a folder for pictures of the window (optional).
    const QString shots = QString::fromLocal8Bit(qgetenv("HV_SCREENSHOT_DIR"));
    int shot = 0;
    for (const QString& cause : causes) {
        SCOPED_TRACE(cause.toStdString());
        dlg.ShowFailure(QStringLiteral("Login procedure failed"), cause);
        QApplication::processEvents();
        // Pictures are saved only when the variable is set, and the counter gives each cause its
        // own file number.
        if (!shots.isEmpty()) dlg.grab().save(shots + QStringLiteral("/login-cause-%1.png").arg(++shot), "PNG");
        const QStringList lines = dlg.ErrorDetailLines();
        // Joining with no separator must give back the cause exactly, so wrapping may split the
        // text but never drop or add a character.
        EXPECT_EQ(lines.join(QString()), cause) << "characters lost";
        const QRect area = dlg.ErrorDetailRect();
        QFont f = dlg.font();
        // Lines are measured with the window font at 11 pixels, and each trimmed line must fit the
        // area's width.
        f.setPixelSize(11);
        const QFontMetrics fm(f);
        for (const QString& line : lines) EXPECT_LE(fm.horizontalAdvance(line.trimmed()), area.width()) << line.toStdString();
        // Allows 2 pixels of slack below a full line height for each line.
        EXPECT_GE(area.height(), int(lines.size()) * fm.height() - 2) << lines.size() << " lines";
        EXPECT_TRUE(dlg.rect().contains(area));
        // The area must end at least 22 pixels above the window's bottom edge.
        EXPECT_LE(area.bottom(), dlg.height() - 22) << "under the bottom band";
        // Every visible child widget is checked, so the cause is never drawn over a button, field
        // or label.
        for (QWidget* w : dlg.findChildren<QWidget*>())
            if (w->isVisible()) {
                EXPECT_FALSE(w->geometry().intersects(area)) << w->objectName().toStdString();
            }
        if (const QScreen* s = dlg.screen()) {
            // The grown window must stay within the screen's available area; with no screen the
            // check is skipped.
            EXPECT_TRUE(s->availableGeometry().contains(dlg.geometry()));
        }
    }
    EXPECT_GT(dlg.height(), normal.height());
    // The next login takes the grown part away again.
    Fill(dlg, "127.0.0.1", "1", "admin", "1234");
    dlg.Button(IDC_LOGIN_CONNECT)->click();
    EXPECT_EQ(dlg.size(), normal);
    EXPECT_TRUE(dlg.ErrorDetailRect().isEmpty());
    // Waits for that attempt's error, so the attempt has finished before the dialog goes out of
    // scope.
    ASSERT_TRUE(WaitUntil([&] { return dlg.ErrorShown(); }, 20000));
}

