// Name lookups that a stop reaches. Each case runs in a network namespace of
// its own, where the name server the client is pointed at (a resolv.conf
// bound over the machine's one in a mount namespace of the test's own) takes
// every question and never answers. The device is given by a host name:
// DISCONNECT returns at once and the exit ends every thread while a lookup
// is out, and a login corrected to an address does not wait for the attempt
// still looking its name up. Where no namespace can be made the cases skip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "controls/vtx_button.h"
#include "device/sim_device.h"
#include "kernel/app_globals.h"
#include "kernel/blocking_socket.h"
#include "kernel/handles.h"
#include "kernel/session/app.h"
#include "kernel/session/relogin_thread.h"
#include "login/core/firmware_upload.h"
#include "login/login_dialog.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "support/gui_heartbeat.h"
#include "support/net_namespace.h"
#include "support/qt_app.h"
#include "support/session_fixture.h"
#include "viewer/core/session_commands.h"

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A name no hosts file knows: only the name server could answer it.
constexpr const char* kDeviceHostName = "dvr-front.hv-test.lan";

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// In the namespace's child: a mount namespace where /etc/resolv.conf names
// 127.0.0.1, and a UDP socket there that takes every question unanswered.
// Throws NamespaceSkip where the mounts cannot be made.
int UseSilentNameServer()
{
    using testsupport::NamespaceSkip;
    testsupport::EnterPrivateMountNamespace();
    char path[] = "/tmp/hv-resolv-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) throw NamespaceSkip("cannot write a resolver file");
    const std::string text = "nameserver 127.0.0.1\n";
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    const bool bound = written && ::mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    const int error = errno;
    ::unlink(path);  // the mount keeps the file while it is bound
    if (!bound) throw NamespaceSkip(std::string("cannot bind a resolv.conf (") + std::strerror(error) + ")");

    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        throw NamespaceSkip("cannot bind the silent name server on 127.0.0.1:53");
    return s;  // left open (and unread) until the child ends
}

class NoWindows : public AppWindows {
public:
    bool RunLoginDialog(const LoginPrefill&) override { return false; }
    void RunMainWindow() override {}
};

enum class Stuck { ReLogin, Receive };
enum class Stop { Disconnect, Exit };
struct LookupCase {
    const char* name;
    Stuck stuck;
    Stop stop;
};

class NameLookupStop : public SimulatedSessionTest, public ::testing::WithParamInterface<LookupCase> {
protected:
    void StartStream(AppGlobals& a) override
    {
        // The receive thread is to look the device's name up itself.
        if (GetParam().stuck == Stuck::Receive) a.m_Setting.m_strServerName = kDeviceHostName;
        a.f_VideoConnected = 1;
        SimulatedSessionTest::StartStream(a);
        Grab(a.h_StartConnectionThreadEvent)->Set();
    }
    void ExitAsTheClient()
    {
        MainWindowShutdown();
        NoWindows windows;
        CMarvolenApp app(windows);
        app.ExitInstance();
    }

    // Runs in the namespace's child.
    bool Run(std::string& message)
    {
        UseSilentNameServer();
        const LookupCase c = GetParam();
        simdevice::StreamOptions so = SmallStream(50);
        StartDevice("ZK40", so);
        StartSession();
        if (HasFailure()) {
            message = "the session did not start";
            return false;
        }
        AppGlobals& a = *g_lpApp;
        if (c.stuck == Stuck::ReLogin) {
            if (!ui.WaitForFrames(3, 10000)) {
                message = "no picture was shown";
                return false;
            }
            // The re-login after a lost stream goes by the remembered host name.
            a.m_Setting.m_szServerHostName = kDeviceHostName;
            const int starts = StatusCount(RELOGIN_STATUS_START);
            stream->InjectFault(simdevice::StreamFault::CutMidFrame);
            const auto until = Clock::now() + 10s;
            while (StatusCount(RELOGIN_STATUS_START) == starts && Clock::now() < until) std::this_thread::sleep_for(10ms);
            if (StatusCount(RELOGIN_STATUS_START) == starts) {
                message = "no re-login began";
                return false;
            }
        }
        std::this_thread::sleep_for(400ms);  // inside the lookup now
        const uint32_t givenUp = plat::AbandonedThreadCount();
        const auto t0 = Clock::now();
        if (c.stop == Stop::Disconnect) {
            DisconnectSession();
        } else {
            ExitAsTheClient();
        }
        const long long took = Ms(Clock::now() - t0);
        // The name server never answers: a stop that waited for the lookup
        // would take its 10-s bound (less the 400 ms gone).
        const long long bound = 5000;
        message = std::string(c.name) + ": " + std::to_string(took) + " ms, " +
                  std::to_string(plat::AbandonedThreadCount() - givenUp) + " threads given up";
        std::fprintf(stderr, "%s\n", message.c_str());
        if (took >= bound || plat::AbandonedThreadCount() != givenUp) return false;
        if (c.stop == Stop::Disconnect) {
            ExitAsTheClient();
            if (plat::AbandonedThreadCount() != givenUp) {
                message += "; the exit after it gave a thread up";
                return false;
            }
        }
        return true;
    }
};

std::string CaseName(const ::testing::TestParamInfo<LookupCase>& i)
{
    const char* names[] = {"DisconnectReLogin", "ExitReLogin", "DisconnectReceive", "ExitReceive"};
    return names[i.index];
}

TEST_P(NameLookupStop, EndsAtOnceWithNoThreadGivenUp)
{
    HV_RUN_IN_NETWORK_NAMESPACE([this](std::string& m) { return Run(m); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NameLookupStop,
    ::testing::Values(LookupCase{"disconnect during the re-login's lookup", Stuck::ReLogin, Stop::Disconnect},
                      LookupCase{"exit during the re-login's lookup", Stuck::ReLogin, Stop::Exit},
                      LookupCase{"disconnect during the receive thread's lookup", Stuck::Receive, Stop::Disconnect},
                      LookupCase{"exit during the receive thread's lookup", Stuck::Receive, Stop::Exit}),
    CaseName);

// The lookup itself: it ends at its bound, and at once when its socket is
// shut down from another thread; a name in the hosts file needs no server.
bool LookupEndsAtItsBoundAndOnShutdown(std::string& message)
{
    UseSilentNameServer();
    sockaddr_in sa{};
    CBlockingSocket known;
    known.ResolveHost(reinterpret_cast<sockaddr*>(&sa), "localhost", 81, 1);
    if (ntohl(sa.sin_addr.s_addr) != INADDR_LOOPBACK || ntohs(sa.sin_port) != 81) {
        message = "localhost was not read from the hosts file";
        return false;
    }
    int error = 0;
    auto t0 = Clock::now();
    const testsupport::OwnStopwatch ownBound;  // the thread's own time: its waits, not a busy machine's delays
    try {
        CBlockingSocket s;
        s.ResolveHost(reinterpret_cast<sockaddr*>(&sa), kDeviceHostName, 80, 1);
    } catch (const CBlockingSocketException& e) {
        error = e.m_nError;
    }
    const long long bound = Ms(Clock::now() - t0);
    const long long boundOwn = ownBound.ElapsedMs();
    CBlockingSocket stopped;
    stopped.Create(SOCK_STREAM);
    std::atomic<Clock::time_point> shutAt{Clock::time_point::max()};
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        shutAt = Clock::now();
        stopped.Shutdown();
    });
    int cancelled = 0;
    t0 = Clock::now();
    const testsupport::OwnStopwatch ownStop;
    try {
        stopped.ResolveHost(reinterpret_cast<sockaddr*>(&sa), kDeviceHostName, 80);
    } catch (const CBlockingSocketException& e) {
        cancelled = e.m_nError;
    }
    const long long stop = Ms(Clock::now() - t0);
    const long long ended = Ms(Clock::now() - shutAt.load());  // after the shutdown
    // The wait for a processor after the wake-up left out (before it the thread slept).
    const long long endedOwn = ended - (Ms(Clock::now() - t0) - ownStop.ElapsedMs());
    stopper.join();
    stopped.CloseQuietly();
    message = "bound of 1 s: " + std::to_string(bound) + " ms (" + std::strerror(error) + "); shut down after 300 ms: " +
              std::to_string(stop) + " ms (" + std::strerror(cancelled) + "), " + std::to_string(endedOwn) +
              " ms after it in the thread's own time";
    std::fprintf(stderr, "%s\n", message.c_str());
    return error == ETIMEDOUT && bound >= 900 && boundOwn < 1500 && cancelled == ECANCELED && stop >= 250 &&
           endedOwn < 300;
}

TEST(NameLookup, EndsAtItsBoundAndAtOnceOnShutdown)
{
    HV_RUN_IN_NETWORK_NAMESPACE(LookupEndsAtItsBoundAndOnShutdown);
}

// The login window: an attempt by a name that is never answered, then the
// address corrected and CONNECT pressed again.
bool CorrectedLoginDoesNotWait(std::string& message)
{
    UseSilentNameServer();
    EnsureApp();
    auto app = std::make_unique<AppGlobals>();
    g_lpApp = app.get();
    std::memset(g_szSessionID, 0, sizeof g_szSessionID);
    g_strLocalIP = "127.0.0.1";
    auto sink = std::make_shared<plat::RecordingMessageSink>();
    plat::SetMessageSink(sink);
    plat::SetProgramFolderOverride(HV_BIN_DIR);

    simdevice::DeviceOptions o;
    o.model = "ZK40";
    simdevice::Device device(o);
    if (!device.Start(&message)) return false;

    const QString port = QString::number(device.Port());
    LoginDialog login(QString::fromLatin1(kDeviceHostName), QStringLiteral("admin"), port);
    login.show();
    login.Edit(IDC_LOGIN_PASSWORD)->setText(QStringLiteral("1234"));
    login.Button(IDC_LOGIN_CONNECT)->click();
    WaitUntil([] { return false; }, 400);  // the first attempt is inside its lookup
    login.Edit(IDC_LOGIN_ADDRESS)->setText(QStringLiteral("127.0.0.1"));
    QElapsedTimer clock;
    clock.start();
    login.Button(IDC_LOGIN_CONNECT)->click();
    const bool accepted = WaitUntil([&] { return login.result() == QDialog::Accepted || !login.ErrorText().isEmpty(); }, 15000) &&
                          login.result() == QDialog::Accepted;
    const qint64 took = clock.elapsed();
    message = "the corrected login was accepted after " + std::to_string(took) + " ms";
    std::fprintf(stderr, "%s\n", message.c_str());
    if (!accepted) {
        message = "the corrected login failed: " + login.ErrorText().toStdString() + " / " + login.ErrorDetail().toStdString();
        return false;
    }
    return took < 5000;  // the earlier attempt's lookup is held 10 s
}

TEST(NameLookupLogin, ACorrectedAttemptDoesNotWaitForTheLookupOfTheEarlierOne)
{
    HV_RUN_IN_NETWORK_NAMESPACE(CorrectedLoginDoesNotWait);
}

// The firmware upload opens its hold connection by the device's name: a stop
// (the dialog's Cancel, the exit) ends the thread while the lookup is out.
bool UploadStopsDuringItsLookup(std::string& message)
{
    UseSilentNameServer();
    auto app = std::make_unique<AppGlobals>();
    g_lpApp = app.get();
    auto sink = std::make_shared<plat::RecordingMessageSink>();
    plat::SetMessageSink(sink);
    UploadJob job;
    job.parts.push_back(UploadPart{"KERNEL", std::make_shared<const std::vector<uint8_t>>(size_t(1000), uint8_t(5))});
    job.totalBytes = 1000;
    job.serverName = kDeviceHostName;
    job.webPort = 80;
    job.link = std::make_shared<UpgradeLink>();
    job.control = std::make_shared<UploadControl>();
    std::atomic<bool> ended{false};
    std::thread upload([&] {
        RunFirmwareUpload(job);
        ended = true;
    });
    std::this_thread::sleep_for(400ms);  // inside the lookup
    const bool endedEarly = ended;
    const auto t0 = Clock::now();
    job.control->Stop();
    while (!ended && Clock::now() - t0 < 15s) std::this_thread::sleep_for(5ms);
    const long long took = Ms(Clock::now() - t0);
    upload.join();
    message = "the upload ended " + std::to_string(took) + " ms after its stop; " +
              std::to_string(sink->Ids().size()) + " message(s)";
    std::fprintf(stderr, "%s\n", message.c_str());
    g_lpApp = nullptr;
    // The lookup is held 10 s: a stop that waited for it takes more than 5 s.
    return !endedEarly && took < 5000 && sink->Ids().empty();  // a stop is silent
}

TEST(NameLookupUpload, AStopEndsTheUploadWhileItsLookupIsOut)
{
    HV_RUN_IN_NETWORK_NAMESPACE(UploadStopsDuringItsLookup);
}

}  // namespace
