// The real command client paired with the simulated device, end to end, on
// loopback: login, device information, configuration transfer, faults,
// reboot, pending address change and host-name login.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/sim_device.h"
#include "kernel/cgi_client.h"
#include "kernel/device/linked_devices.h"
#include "kernel/device_config.h"
#include "kernel/device_identity.h"
#include "kernel/session/login_exchange.h"
#include "kernel/session/relogin_thread.h"
#include "platform/thread.h"
#include "support/cgi_test_env.h"

using testsupport::CgiTestEnv;

namespace {

// The client's exact User-Agent line, kept whole so the byte-exact request checks compare it
// verbatim.
const char kUserAgent[] =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)\r\n";

// The request text the device must receive for a path and query.
std::string ExpectedRequest(const std::string& url, const std::string& body = {})
{
    std::string s = "GET " + url + " HTTP/1.1\r\nAccept: */* \r\nAccept-Language: zh-tw\r\n";
    if (!body.empty()) s += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    s += "Accept-Encoding: gzip, deflate\r\n";
    s += kUserAgent;
    s += "Host: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n";
    return s + body;
}

// A loopback relay in front of the device that records, per connection, the
// exact bytes the client sent (what the device receives).
class RecordingRelay {
public:
    // Binds a loopback socket with port 0 from the zeroed sockaddr, so the system picks a free
    // port, which getsockname reads back. If bind or listen fails the constructor returns early,
    // leaving Port() at 0 and no thread running; the tests check for that before use.
    explicit RecordingRelay(uint16_t target) : m_target(target)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(m_listen, 8) != 0)
            return;
        socklen_t len = sizeof sa;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    // The stop flag ends the accept loop within one 50 ms poll and any pump within one of its own
    // polls, so the join returns promptly. The listening socket is closed only after the thread
    // has finished.
    ~RecordingRelay()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listen >= 0) ::close(m_listen);
    }
    uint16_t Port() const { return m_port; }
    // Returns a copy taken under the lock, since the relay thread may still be appending.
    std::vector<std::string> Upstream() const
    {
        std::lock_guard<std::mutex> g(m_mu);
        return m_up;
    }

private:
    // Connections are served one at a time on this thread. Each accepted client gets its own new
    // connection to the target, and Pump runs until that pair is done before the next accept. A
    // client that opens another connection meanwhile waits in the listen backlog of 8. The record
    // slot is made before pumping, so its index stays fixed while bytes are appended.
    void Run()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            // The 50 ms timeout lets the loop notice m_stop even when no client connects.
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept(m_listen, nullptr, nullptr);
            if (c < 0) continue;
            int d = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(m_target);
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // If the device cannot be reached, both sockets are closed and no record is made for
            // that connection.
            if (::connect(d, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
                ::close(c);
                ::close(d);
                continue;
            }
            size_t index;
            {
                std::lock_guard<std::mutex> g(m_mu);
                m_up.emplace_back();
                index = m_up.size() - 1;
            }
            Pump(c, d, index);
            ::close(c);
            ::close(d);
        }
    }
    // Both directions until both sides have closed (bounded by m_stop and 20 s).
    void Pump(int c, int d, size_t index)
    {
        // A closed side's pollfd slot becomes -1, which poll ignores. When one side reads end of
        // stream, its peer gets a write shutdown, so the half-close is passed on and the other
        // direction can still finish. Only client-to-device bytes are recorded; replies are
        // forwarded unrecorded.
        bool cOpen = true, dOpen = true;
        char buf[4096];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((cOpen || dOpen) && !m_stop && std::chrono::steady_clock::now() < deadline) {
            pollfd p[2] = {{cOpen ? c : -1, POLLIN, 0}, {dOpen ? d : -1, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            // POLLHUP and POLLERR are treated like readable data, so recv returns 0 or an error
            // and the side is marked closed instead of being polled again.
            if (cOpen && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) {
                    cOpen = false;
                    ::shutdown(d, SHUT_WR);
                } else {
                    {
                        std::lock_guard<std::mutex> g(m_mu);
                        // Bytes are recorded before they are forwarded. MSG_NOSIGNAL on the send
                        // keeps a peer that has already closed from raising SIGPIPE in the test
                        // process.
                        m_up[index].append(buf, static_cast<size_t>(n));
                    }
                    ::send(d, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
                }
            }
            if (dOpen && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = ::recv(d, buf, sizeof buf, 0);
                if (n <= 0) {
                    dOpen = false;
                    ::shutdown(c, SHUT_WR);
                } else {
                    ::send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
                }
            }
        }
    }

    uint16_t m_target;
    int m_listen = -1;
    uint16_t m_port = 0;
    // Written by the destructor and read by the relay thread, hence atomic.
    std::atomic<bool> m_stop{false};
    // Guards m_up; it is mutable so the const Upstream() can lock it.
    mutable std::mutex m_mu;
    // One string per accepted connection, in accept order, holding all the client sent on that
    // connection.
    std::vector<std::string> m_up;
    std::thread m_thread;
};

// Parameter names in the order the device logged them, so a test checks both which parameters were
// sent and their order.
std::vector<std::string> Keys(const simdevice::RequestRecord& r)
{
    std::vector<std::string> k;
    for (const auto& p : r.params) k.push_back(p.first);
    return k;
}

// "<absent>" stands for a missing key, so a missing parameter fails the comparison visibly instead
// of matching an empty value.
std::string Value(const simdevice::RequestRecord& r, const std::string& key)
{
    for (const auto& p : r.params)
        if (p.first == key) return p.second;
    return "<absent>";
}

std::vector<uint8_t> Bytes(const BYTE* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

// Every image of DeviceConfig as one byte string, to see that nothing changed.
std::vector<uint8_t> Snapshot(const DeviceConfigImages& c)
{
    // Copies the whole struct's bytes, padding included. Two equal snapshots show that no image
    // changed at all.
    const auto* p = reinterpret_cast<const uint8_t*>(&c);
    return std::vector<uint8_t>(p, p + sizeof c);
}

// Sets every byte of every image, so any byte a reply leaves alone keeps the marker value.
void Fill(DeviceConfigImages& c, uint8_t v) { std::memset(static_cast<void*>(&c), v, sizeof c); }

// Each test gets a fresh CgiTestEnv and simulated device. m_logged counts the requests the device
// should have logged so far, and the wrappers use it to wait for the device's log to catch up
// before a test reads it.
class DeviceE2E : public ::testing::Test {
protected:
    // Starts the device with `o` and points the settings at it.
    void StartDevice(simdevice::DeviceOptions o)
    {
        // The device is started before the settings point at it, because its port is known only
        // after Start.
        dev = std::make_unique<simdevice::Device>(std::move(o));
        std::string error;
        ASSERT_TRUE(dev->Start(&error)) << error;
        CSettingINI& s = env.app->m_Setting;
        s.m_strServerName = "127.0.0.1";
        s.m_wWebPort = dev->Port();
        s.m_strUsername = "admin";
        s.m_strPassword = "1234";
    }
    static simdevice::DeviceOptions Model(const std::string& model, const std::string& firmware = {})
    {
        simdevice::DeviceOptions o;
        o.model = model;
        o.firmware = firmware;
        return o;
    }
    template <typename F>
    auto Logged(size_t requests, F call)
    {
        // Counting applies only when the settings point straight at the device. With the relay's
        // port in the settings, the tests wait on the device themselves. The wait follows the
        // call, so when the result comes back the device has logged every request the call made.
        const bool toDevice = env.app->m_Setting.m_wWebPort == dev->Port();
        auto result = call();
        if (toDevice) {
            m_logged += requests;
            EXPECT_TRUE(dev->WaitForRequests(m_logged, 20000)) << "device logged fewer requests than sent";
        }
        return result;
    }
    // The credentials go into the settings first, since PerformLogin reads them from there; a
    // login is one request.
    LoginResult Login(const std::string& user = "admin", const std::string& password = "1234")
    {
        env.app->m_Setting.m_strUsername = user;
        env.app->m_Setting.m_strPassword = password;
        return Logged(1, [] { return PerformLogin(); });
    }
    // The client functions under test. Each wrapper calls the client function
    // of the same name, then waits until the device has logged the requests it
    // made (the device logs a request after its reply has gone out), so that
    // the log can be read in step with the client.
    BOOL GetSysCfg(BYTE option, void* out, int size)
    {
        return Logged(1, [&] { return ::GetSysCfg(option, out, size); });
    }
    BOOL SetSysCfg(BYTE option, const void* body, int length, BOOL refresh, const CgiPendingMove* move = nullptr)
    {
        return Logged(1, [&] { return ::SetSysCfg(option, body, length, refresh, move); });
    }
    bool RequestDeviceInformation()
    {
        const std::string& model = env.app->str_ProductID;
        // The expected count must match, or the wait times out or runs ahead of the log. An INF
        // read is expected before the information request only for the ZK10 family, and only when
        // comparing "1035" with the firmware does not return 2. In the model cases, ZK10 with 1052
        // and ZK20 with 1046 send two requests.
        const bool feature = IsZK10Family(model) && CompareFirmwareVersion("1035", env.app->str_FirmwareVersion.Get()) != 2;
        return Logged(feature ? 2 : 1, [] { return ::RequestDeviceInformation(); });
    }
    BOOL OrvixSendCommand(BYTE cgiId, const char* url, CgiReplyStatus* status, void* out, UINT* outLength,
                          UINT outCapacity, WORD receiveSeconds)
    {
        // Passes no request body, and receiveSeconds is handed on as given.
        return Logged(1, [&] {
            return ::OrvixSendCommand(cgiId, url, nullptr, 0, status, out, outLength, outCapacity, 15,
                                      receiveSeconds);
        });
    }
    // strnlen bounds the read to the buffer, so a session id that fills the buffer without a NUL
    // still comes out whole.
    std::string Session() const { return std::string(g_szSessionID, strnlen(g_szSessionID, sizeof g_szSessionID)); }
    // The last n requests the device logged.
    std::vector<simdevice::RequestRecord> Tail(size_t n) const
    {
        // With fewer records than asked for, default records are returned instead, so Last() on an
        // empty log gives an empty record rather than reading past the end.
        auto r = dev->Requests();
        if (r.size() < n) return std::vector<simdevice::RequestRecord>(n);
        return std::vector<simdevice::RequestRecord>(r.end() - static_cast<long>(n), r.end());
    }
    simdevice::RequestRecord Last() const { return Tail(1)[0]; }
    std::vector<uint8_t> DevSection(int option) const { return dev->Section(option); }

    CgiTestEnv env;
    std::unique_ptr<simdevice::Device> dev;
    size_t m_logged = 0;
};

// ---------------------------------------------------------------- login

TEST_F(DeviceE2E, LoginRequestArrivesByteExact)
{
    // The relay sits between the client and the device, so the bytes on the wire can be compared
    // exactly. Because the settings name the relay's port, Logged does not wait, hence the
    // explicit waits on the device's log.
    StartDevice(Model("ZK40"));
    RecordingRelay relay(dev->Port());
    ASSERT_NE(relay.Port(), 0);
    env.app->m_Setting.m_wWebPort = relay.Port();
    LoginResult r = Login();
    ASSERT_TRUE(r.Ok()) << static_cast<int>(r.status);
    ASSERT_TRUE(dev->WaitForRequests(1, 5000));
    auto up = relay.Upstream();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0], ExpectedRequest("/Login.cgi?Username=admin&Password=1234"));
    simdevice::RequestRecord rec = Last();
    EXPECT_EQ(rec.path, "/Login.cgi");
    EXPECT_EQ(rec.status, 200);
    EXPECT_FALSE(rec.refused) << rec.note;

    // A request with a body: the Content-Length line between the language and
    // encoding lines, the body right after the blank line.
    std::vector<uint8_t> system = DevSection(simdevice::kSystem);
    // Flipping one bit makes the SYSTEM section differ from what the device holds, so the request
    // carries a changed body.
    system[0] ^= 0x01;
    ASSERT_TRUE(SetSysCfg(SYSCFG_SYSTEM, system.data(), static_cast<int>(system.size()), FALSE));
    ASSERT_TRUE(dev->WaitForRequests(2, 5000));
    EXPECT_EQ(Last().body, std::string(system.begin(), system.end()));
    up = relay.Upstream();
    // Each request uses its own connection, so the write is the relay's second record.
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[1], ExpectedRequest("/SetSysCfg.cgi?Option=SYSTEM&Cookie=" + Session(),
                                     std::string(system.begin(), system.end())));
}

TEST_F(DeviceE2E, CredentialsThatWouldChangeTheQueryArriveIntact)
{
    simdevice::DeviceOptions o = Model("ZK60");
    // The name and password hold &, =, #, space and %, which would split or end a query if sent as
    // they are. The device must still see exactly two parameters, with the name arriving as given.
    o.accounts = {{"op&x", "p=w#1 %", simdevice::kSupervisor, simdevice::kLifeTimeUnlimited}};
    StartDevice(o);
    ASSERT_TRUE(Login("op&x", "p=w#1 %").Ok());
    simdevice::RequestRecord rec = Last();
    EXPECT_EQ(Keys(rec), (std::vector<std::string>{"Username", "Password"}));
    EXPECT_EQ(Value(rec, "Username"), "op&x");
    ASSERT_EQ(dev->Sessions().size(), 1u);
    EXPECT_EQ(dev->Sessions()[0].user, "op&x");
}

// featureBits is what the simulated device reports, or nullopt for its default. linked lists the
// entries the client's linked-device list must hold afterwards, compared by baud rate, id, type
// and one kind bit; retr is the expected R.E.T.R. state.
struct ModelCase {
    const char* model;
    const char* firmware;
    // Whether the information request carries NEWHR=1 and the session switches to the new header
    // format.
    bool newHr;
    bool readsFeatureWord;
    std::optional<uint32_t> featureBits;
    // Expected linked devices after the device information.
    std::vector<LinkedDeviceEntry> linked;
    BYTE retr;
};

class DeviceE2EModels : public DeviceE2E, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(DeviceE2EModels, LoginThenDeviceInformation)
{
    const ModelCase& c = GetParam();
    simdevice::DeviceOptions o = Model(c.model, c.firmware);
    // Distinct version, MAC and host name values let each field be traced from the device's reply
    // into the app globals.
    o.videoMode = 1;
    o.retrState = 1;
    o.featureBits = c.featureBits;
    o.bootVersion = "B101";
    o.codecVersion = "C202";
    o.fpgaVersion = "F303";
    o.macAddress = "0012AB34CD56";
    o.hostName = "E2EHOST";
    StartDevice(o);
    env.app->m_Setting.m_dwImageResolution = 1;
    env.app->m_Setting.m_dwAlarmTriggerQuality = 2;
    // ZK40 asks for channel 2, and the other models for channel 0.
    env.app->m_Setting.m_bSelectedChannel = std::string(c.model) == "ZK40" ? 2 : 0;

    LoginResult r = Login();
    ASSERT_TRUE(r.Ok()) << static_cast<int>(r.status);
    ASSERT_EQ(dev->Sessions().size(), 1u);
    EXPECT_EQ(Session(), dev->Sessions()[0].id);
    EXPECT_EQ(env.app->w_LoginResult.load(), 30);
    EXPECT_EQ(env.app->str_ProductID, c.model);
    EXPECT_EQ(env.app->str_FirmwareVersion, dev->Firmware());
    EXPECT_EQ(env.app->sz_MacAddress.Text(), "0012AB34CD56");
    EXPECT_EQ(env.app->str_HostName, "E2EHOST");
    // The last two MAC bytes, CD and 56 of 0012AB34CD56, are kept as numbers.
    EXPECT_EQ(env.app->m_Setting.m_wLastConnectionMAC1, 0xCD);
    EXPECT_EQ(env.app->m_Setting.m_wLastConnectionMAC2, 0x56);

    // The request count is taken before the call so the new records can be told apart.
    const size_t before = dev->Requests().size();
    ASSERT_TRUE(RequestDeviceInformation());
    ASSERT_EQ(dev->Requests().size() - before, c.readsFeatureWord ? 2u : 1u);
    auto log = Tail(c.readsFeatureWord ? 2 : 1);
    if (c.readsFeatureWord) {
        EXPECT_EQ(log[0].path, "/GetSysCfg.cgi");
        EXPECT_EQ(Value(log[0], "Option"), "INF");
        EXPECT_EQ(Bytes(env.app->DeviceConfig.Inf, 44), DevSection(simdevice::kInf));
        // When the device options set no feature word, the client is expected to hold 0x03.
        EXPECT_EQ(env.app->dw_FeatureBits, c.featureBits.value_or(0x03));
    }
    const simdevice::RequestRecord& info = log.back();
    EXPECT_EQ(info.path, "/Getdeviceinfo.cgi");
    EXPECT_EQ(info.status, 200) << info.note;
    std::vector<std::string> keys{"Cookie", "RES", "QUA", "CH"};
    if (c.newHr) keys.push_back("NEWHR");
    EXPECT_EQ(Keys(info), keys);
    EXPECT_EQ(Value(info, "Cookie"), Session());
    EXPECT_EQ(Value(info, "RES"), "1");
    EXPECT_EQ(Value(info, "QUA"), "2");
    EXPECT_EQ(Value(info, "CH"), std::string(c.model) == "ZK40" ? "2" : "0");
    if (c.newHr) {
        EXPECT_EQ(Value(info, "NEWHR"), "1");
    }
    EXPECT_EQ(env.app->dw_NewHeaderFormat.load(), c.newHr ? 1u : 0u);
    EXPECT_EQ(dev->Sessions()[0].newHeader, c.newHr);

    EXPECT_EQ(env.app->i_LifeTime.load(), -1);
    EXPECT_EQ(env.app->b_MultiCh, 0);
    EXPECT_EQ(env.app->b_VideoMode, 1);
    EXPECT_EQ(env.app->w_UserLevel, 30);
    EXPECT_EQ(env.app->str_BootVersion, "B101");
    EXPECT_EQ(env.app->str_2041Version, "C202");
    EXPECT_EQ(env.app->str_FPGAVersion, "F303");
    const LinkedDeviceList& list = env.app->C_ControlD;
    ASSERT_EQ(list.Count(), c.linked.size());
    for (size_t i = 0; i < c.linked.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list.Entry(static_cast<int>(i)).dwBaudRate, c.linked[i].dwBaudRate);
        EXPECT_EQ(list.Entry(static_cast<int>(i)).bId, c.linked[i].bId);
        EXPECT_EQ(list.Entry(static_cast<int>(i)).bType, c.linked[i].bType);
        // Kind is compared as a bit test, so other bits set alongside it are allowed.
        EXPECT_TRUE(list.Entry(static_cast<int>(i)).wKind & c.linked[i].wKind);
    }
    EXPECT_EQ(list.GetRetrState(), c.retr);
}

LinkedDeviceEntry Master(DWORD baud, BYTE id, BYTE type) { return {baud, id, type, LINKED_MASTER}; }

INSTANTIATE_TEST_SUITE_P(
    EveryGroup, DeviceE2EModels,
    ::testing::Values(
        // DVR family: new firmware reads the feature word; R.E.T.R. replaces the
        // linked DMR by the DVR key set when the device has the feature.
        ModelCase{"ZK10", "1052", true, true, std::nullopt, {Master(0, 0, 19)}, 1},
        ModelCase{"ZK20", "1046", true, true, 0x02u, {Master(0, 0, 20)}, 0},
        ModelCase{"ZK30", "1034", false, false, std::nullopt, {Master(0, 0, 23)}, 1},
        ModelCase{"ZK40", "1006", true, false, std::nullopt, {Master(2400, 1, 0), Master(2400, 2, 0)}, 0},
        ModelCase{"ZK40", "1005", false, false, std::nullopt, {Master(2400, 1, 0), Master(2400, 2, 0)}, 0},
        ModelCase{"ZK50", "1001", true, false, std::nullopt, {Master(0, 0, 0)}, 0},
        ModelCase{"ZK60", "1007", false, false, std::nullopt, {Master(0, 0, 0)}, 0},
        ModelCase{"ZK70", "1007", false, false, std::nullopt, {Master(0, 0, 0)}, 0},
        ModelCase{"ZK80", "1099", false, false, std::nullopt, {Master(0, 0, 0)}, 0}),
    [](const ::testing::TestParamInfo<ModelCase>& i) {
        // Names join model and firmware, e.g. ZK40_1006; the two ZK40 cases differ only in
        // firmware, which keeps the names unique.
        return std::string(i.param.model) + "_" + i.param.firmware;
    });

TEST_F(DeviceE2E, SlavesAndMastersFromTheDeviceLandInTheList)
{
    simdevice::DeviceOptions o = Model("ZK60");
    // The device reports two masters and two slaves. The list holds the masters first, then the
    // slaves, each at 2400 baud, with the ids and types in want.
    o.masters = {{1, 1}, {2, 5}};
    o.slaves = {{3, 1, 1}, {4, 7, 0}};
    StartDevice(o);
    ASSERT_TRUE(Login().Ok());
    ASSERT_TRUE(RequestDeviceInformation());
    const LinkedDeviceList& list = env.app->C_ControlD;
    ASSERT_EQ(list.Count(), 4);
    const LinkedDeviceEntry want[] = {{2400, 1, 11, LINKED_MASTER},
                                      {2400, 2, 5, LINKED_MASTER},
                                      {2400, 3, 18, LINKED_SLAVE},
                                      {2400, 4, 7, LINKED_SLAVE}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list.Entry(i).dwBaudRate, want[i].dwBaudRate);
        EXPECT_EQ(list.Entry(i).bId, want[i].bId);
        EXPECT_EQ(list.Entry(i).bType, want[i].bType);
        EXPECT_TRUE(list.Entry(i).wKind & want[i].wKind);
    }
}

TEST_F(DeviceE2E, WrongPasswordIsRefusedAndNoSessionKept)
{
    StartDevice(Model("ZK10"));
    // A 401 reply is reported as an HTTP-status failure with failed code 1 and login result 100.
    // No session id is kept on either side, and the device marks the request refused.
    LoginResult r = Login("admin", "4321");
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(r.status, LoginStatus::HttpStatus);
    EXPECT_EQ(r.dwHttpStatus, 401u);
    EXPECT_EQ(LoginFailedCode(r.status), 1);
    EXPECT_EQ(env.app->w_LoginResult.load(), 100);
    EXPECT_EQ(Session(), "");
    EXPECT_TRUE(dev->Sessions().empty());
    EXPECT_TRUE(Last().refused);
}

TEST_F(DeviceE2E, TooManyUsersGives102)
{
    simdevice::DeviceOptions o = Model("ZK40");
    // With maxUsers at 1 and one session already open, the device answers the second login with
    // 202. The client reports that as TooManyUsers with login result 102 and failed code 2, not as
    // success, despite the 2xx status.
    o.maxUsers = 1;
    o.accounts = {{"admin", "1234", simdevice::kSupervisor, simdevice::kLifeTimeUnlimited},
                  {"user", "abcd", simdevice::kNormalUser, simdevice::kLifeTimeUnlimited}};
    StartDevice(o);
    ASSERT_TRUE(Login("user", "abcd").Ok());
    LoginResult r = Login("admin", "1234");
    EXPECT_EQ(r.status, LoginStatus::TooManyUsers);
    EXPECT_EQ(r.dwHttpStatus, 202u);
    EXPECT_EQ(env.app->w_LoginResult.load(), 102);
    EXPECT_EQ(LoginFailedCode(r.status), 2);
    EXPECT_EQ(Session(), "");
    EXPECT_EQ(Last().status, 202);
}

// ---------------------------------------------------------------- session checks

TEST_F(DeviceE2E, WrongOrMissingCookieIsRefusedAndReportedAsFailure)
{
    StartDevice(Model("ZK40"));
    ASSERT_TRUE(Login().Ok());
    const std::string good = Session();
    struct Case {
        const char* name;
        std::string cookie;
        const char* note;
    } cases[] = {{"wrong", "0123456789ABCDEF", "unknown or expired session"}, {"missing", "", "no Cookie"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is cleared before the cookie is copied, so it holds exactly that text. The
        // missing case runs last and leaves the buffer zeroed, so the good id copied back after
        // the loop is followed by zeros.
        std::memset(g_szSessionID, 0, sizeof g_szSessionID);
        std::memcpy(g_szSessionID, c.cookie.data(), c.cookie.size());
        // Marker fill and snapshot: a refused read must leave every image as it was.
        Fill(env.app->DeviceConfig, 0xEE);
        auto before = Snapshot(env.app->DeviceConfig);
        EXPECT_FALSE(GetSysCfg(SYSCFG_INF, env.app->DeviceConfig.Inf, 44));
        // ALL takes no output buffer, since it writes into the images itself.
        EXPECT_FALSE(GetSysCfg(SYSCFG_ALL, nullptr, 0));
        EXPECT_EQ(Snapshot(env.app->DeviceConfig), before);
        simdevice::RequestRecord rec = Last();
        EXPECT_EQ(rec.status, 401);
        EXPECT_TRUE(rec.refused);
        EXPECT_EQ(rec.note, c.note);
        std::vector<uint8_t> system = DevSection(simdevice::kSystem);
        std::vector<uint8_t> changed = system;
        // A changed byte makes a wrongly accepted write visible: the device's section must still
        // equal the unchanged copy.
        changed[3] ^= 0x5A;
        EXPECT_FALSE(SetSysCfg(SYSCFG_SYSTEM, changed.data(), 36, FALSE));
        EXPECT_EQ(DevSection(simdevice::kSystem), system);
        EXPECT_FALSE(RequestDeviceInformation());
    }
    // The real session value still works.
    std::memcpy(g_szSessionID, good.data(), good.size());
    EXPECT_TRUE(GetSysCfg(SYSCFG_INF, env.app->DeviceConfig.Inf, 44));
}

TEST_F(DeviceE2E, GuestIsRefusedSetSysCfg)
{
    simdevice::DeviceOptions o = Model("ZK10");
    o.accounts = {{"admin", "1234", simdevice::kSupervisor, simdevice::kLifeTimeUnlimited},
                  {"guest", "g", simdevice::kGuest, 30}};
    StartDevice(o);
    ASSERT_TRUE(Login("guest", "g").Ok());
    ASSERT_TRUE(RequestDeviceInformation());
    // A guest session reports level 0 and the account's lifetime of 30.
    EXPECT_EQ(env.app->w_UserLevel, 0);
    EXPECT_EQ(env.app->i_LifeTime.load(), 30);
    std::vector<uint8_t> system = DevSection(simdevice::kSystem);
    std::vector<uint8_t> changed = system;
    changed[20] = 'X';
    // The device answers the guest's write with 403, and its SYSTEM section stays as it was.
    EXPECT_FALSE(SetSysCfg(SYSCFG_SYSTEM, changed.data(), 36, FALSE));
    simdevice::RequestRecord rec = Last();
    EXPECT_EQ(rec.path, "/SetSysCfg.cgi");
    EXPECT_EQ(rec.status, 403);
    EXPECT_EQ(DevSection(simdevice::kSystem), system);
}

// ---------------------------------------------------------------- ALL

struct AllCase {
    const char* model;
    const char* firmware;
    // Which part of ONLINE the device sends with ALL: all of it, only its first entries, or none.
    simdevice::OnlineTail tail;
    // The UsesLongPppoe result expected for this model and firmware.
    bool longPppoe;
};

class DeviceE2EAll : public DeviceE2E, public ::testing::WithParamInterface<AllCase> {};

TEST_P(DeviceE2EAll, FillsEveryImageOfTheModelsLayout)
{
    const AllCase& c = GetParam();
    simdevice::DeviceOptions o = Model(c.model, c.firmware);
    o.onlineTail = c.tail;
    StartDevice(o);
    ASSERT_TRUE(Login().Ok());
    ASSERT_TRUE(RequestDeviceInformation());
    // Marker fill, so sections outside the model's layout can be seen untouched afterwards.
    Fill(env.app->DeviceConfig, 0xEE);
    ASSERT_TRUE(GetSysCfg(SYSCFG_ALL, nullptr, 0));
    simdevice::RequestRecord rec = Last();
    EXPECT_EQ(Keys(rec), (std::vector<std::string>{"Option", "Size", "Cookie"}));
    EXPECT_EQ(Value(rec, "Option"), "ALL");
    EXPECT_EQ(rec.status, 200) << rec.note;

    // The images ALL fills depend on the group: after the eleven common sections, video servers
    // get PERI and the others the three DVR sections.
    const bool videoServer = IsVideoServerGroup(c.model);
    const DeviceConfigImages& img = env.app->DeviceConfig;
    std::vector<int> expected = {simdevice::kInf,  simdevice::kIp,   simdevice::kSecure, simdevice::kDns,
                                 simdevice::kSmtp, simdevice::kFtp,  simdevice::kSystem, simdevice::kSntp,
                                 simdevice::kImg,  simdevice::kRs485, simdevice::kAlarm};
    if (videoServer)
        expected.push_back(simdevice::kPeri);
    else
        expected.insert(expected.end(), {simdevice::kDvrLive, simdevice::kDvrOsd, simdevice::kDvrRec});
    for (int option : expected) {
        SCOPED_TRACE(SysCfgOption[option].text);
        // false here is the PPPOE layout flag that the set test passes as UsesLongPppoe; PPPOE
        // itself is checked separately below.
        const BYTE* image = img.Image(option, false);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(Bytes(image, SysCfgOption[option].size), DevSection(option));
    }
    // PPPOE lands in the image of the firmware's layout; the other one is untouched.
    EXPECT_EQ(UsesLongPppoe(c.model, c.firmware), c.longPppoe);
    // Both PPPOE images are compared over 68 bytes; the one the firmware does not use keeps the
    // 0xEE marker.
    EXPECT_EQ(Bytes(c.longPppoe ? img.PppoeLong : img.PppoeShort, 68), DevSection(simdevice::kPppoe));
    EXPECT_EQ(Bytes(c.longPppoe ? img.PppoeShort : img.PppoeLong, 68), std::vector<uint8_t>(68, 0xEE));
    // Sections outside the model's layout keep their bytes.
    if (videoServer) {
        EXPECT_EQ(Bytes(img.DvrLive, 772), std::vector<uint8_t>(772, 0xEE));
        EXPECT_EQ(Bytes(img.DvrRec, 132), std::vector<uint8_t>(132, 0xEE));
    } else {
        EXPECT_EQ(Bytes(img.Peri, 16), std::vector<uint8_t>(16, 0xEE));
    }
    // ONLINE: the tail the device sent, the rest cleared.
    std::vector<uint8_t> online = dev->OnlineSection();
    // Full sends all 240 bytes of ONLINE, Entries the first 24 and None nothing. The expected
    // image is that prefix followed by zeros, so the client clears the part the device did not
    // send rather than keeping the marker.
    size_t tail = c.tail == simdevice::OnlineTail::Full ? 240 : c.tail == simdevice::OnlineTail::Entries ? 24 : 0;
    std::vector<uint8_t> want(240, 0);
    std::copy(online.begin(), online.begin() + static_cast<long>(tail), want.begin());
    EXPECT_EQ(Bytes(img.Online, 240), want);
    if (tail > 0) {
        // The first entry starts with the logged-in user's name, ended by a NUL.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(img.Online)), "admin");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DeviceE2EAll,
    ::testing::Values(AllCase{"ZK40", "1007", simdevice::OnlineTail::Full, true},
                      AllCase{"ZK40", "1006", simdevice::OnlineTail::None, false},
                      AllCase{"ZK50", "1007", simdevice::OnlineTail::Entries, true},
                      AllCase{"ZK70", "1007", simdevice::OnlineTail::None, true},
                      AllCase{"ZK10", "1052", simdevice::OnlineTail::Full, true},
                      AllCase{"ZK10", "1051", simdevice::OnlineTail::None, false},
                      AllCase{"ZK20", "1052", simdevice::OnlineTail::Entries, true},
                      AllCase{"ZK30", "1046", simdevice::OnlineTail::Full, false}),
    [](const ::testing::TestParamInfo<AllCase>& i) {
        const char* t = i.param.tail == simdevice::OnlineTail::Full      ? "Full"
                        : i.param.tail == simdevice::OnlineTail::Entries ? "Entries"
                                                                         : "None";
        // Names join model, firmware and the ONLINE tail, e.g. ZK40_1007_Full.
        return std::string(i.param.model) + "_" + i.param.firmware + "_" + t;
    });

// ---------------------------------------------------------------- SetSysCfg

struct SetCase {
    const char* model;
    BYTE option;
    size_t flip;  // byte changed
};

class DeviceE2ESet : public DeviceE2E, public ::testing::WithParamInterface<SetCase> {};

TEST_P(DeviceE2ESet, ChangedSectionArrivesByteExactAndComesBack)
{
    const SetCase& c = GetParam();
    StartDevice(Model(c.model));
    ASSERT_TRUE(Login().Ok());
    ASSERT_TRUE(RequestDeviceInformation());
    // ALL fills the images first, so the section sent back is the device's own except for the
    // changed bytes.
    ASSERT_TRUE(GetSysCfg(SYSCFG_ALL, nullptr, 0));
    const size_t size = SysCfgOption[c.option].size;
    // UsesLongPppoe decides which of the two PPPOE images holds the section.
    const bool longPppoe = UsesLongPppoe(c.model, env.app->str_FirmwareVersion);
    BYTE* image = env.app->DeviceConfig.Image(c.option, longPppoe);
    ASSERT_NE(image, nullptr);
    std::vector<uint8_t> section = Bytes(image, size);
    ASSERT_EQ(section, DevSection(c.option));
    // Besides the flipped byte, the last byte is cleared and the first set to 0x7F, so both ends
    // of the body are exercised as well.
    section[c.flip] ^= 0xA5;
    section[size - 1] = 0x00;
    section[0] = 0x7F;

    ASSERT_TRUE(SetSysCfg(c.option, section.data(), static_cast<int>(size), FALSE));
    simdevice::RequestRecord rec = Last();
    EXPECT_EQ(rec.status, 200) << rec.note;
    std::vector<std::string> keys{"Option"};
    // Only DNS carries a Refresh parameter, between Option and Cookie, and FALSE is sent as
    // "False".
    if (c.option == SYSCFG_DNS) keys.push_back("Refresh");
    keys.push_back("Cookie");
    EXPECT_EQ(Keys(rec), keys);
    EXPECT_EQ(Value(rec, "Option"), SysCfgOption[c.option].text);
    if (c.option == SYSCFG_DNS) {
        EXPECT_EQ(Value(rec, "Refresh"), "False");
    }
    EXPECT_EQ(rec.body, std::string(section.begin(), section.end()));
    EXPECT_EQ(DevSection(c.option), section);

    // The read-back buffer starts as 0xCC, so a short read would show.
    std::vector<BYTE> back(size, 0xCC);
    ASSERT_TRUE(GetSysCfg(c.option, back.data(), static_cast<int>(size)));
    EXPECT_EQ(back, section);
}

INSTANTIATE_TEST_SUITE_P(Sections, DeviceE2ESet,
                         ::testing::Values(SetCase{"ZK40", SYSCFG_SYSTEM, 5}, SetCase{"ZK40", SYSCFG_DNS, 4},
                                           SetCase{"ZK40", SYSCFG_SMTP, 300}, SetCase{"ZK60", SYSCFG_PERI, 12},
                                           SetCase{"ZK10", SYSCFG_PPPOE, 40}, SetCase{"ZK10", SYSCFG_ALARM, 8},
                                           SetCase{"ZK10", SYSCFG_DVRLIVE, 500}, SetCase{"ZK20", SYSCFG_DVRREC, 20},
                                           SetCase{"ZK30", SYSCFG_SECURE, 2}),
                         [](const ::testing::TestParamInfo<SetCase>& i) {
                             return std::string(i.param.model) + "_" + SysCfgOption[i.param.option].text;
                         });

// ---------------------------------------------------------------- faults

struct FaultCase {
    const char* name;
    // Each string names the fault, any numbers it takes and the path it applies to, e.g.
    // split:16:1/GetSysCfg.cgi.
    const char* fault;  // command-line form of the fault
    bool succeeds;      // a reply split into segments is still a reply
};

class DeviceE2EFaults : public DeviceE2E, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DeviceE2EFaults, CleanFailureAndImagesKept)
{
    const FaultCase& c = GetParam();
    StartDevice(Model("ZK40"));
    ASSERT_TRUE(Login().Ok());
    ASSERT_TRUE(RequestDeviceInformation());
    simdevice::FaultPlan plan;
    std::string error;
    ASSERT_TRUE(simdevice::ParseFaultText(c.fault, plan, error)) << error;

    // Both the ALL read and a single 440-byte SMTP read go through the fault. The fault is set
    // just before each call and cleared right after, so the login and the information request are
    // unaffected.
    for (BYTE option : {BYTE(SYSCFG_ALL), BYTE(SYSCFG_SMTP)}) {
        SCOPED_TRACE(SysCfgOption[option].text);
        Fill(env.app->DeviceConfig, 0xEE);
        const auto before = Snapshot(env.app->DeviceConfig);
        dev->SetFault(plan);
        BOOL ok = option == SYSCFG_ALL ? GetSysCfg(SYSCFG_ALL, nullptr, 0)
                                       : GetSysCfg(SYSCFG_SMTP, env.app->DeviceConfig.Smtp, 440);
        dev->ClearFault();
        if (c.succeeds) {
            EXPECT_TRUE(ok);
            // A split reply still delivers whole sections; on this ZK40, ALL fills the PERI image
            // too.
            EXPECT_EQ(Bytes(env.app->DeviceConfig.Smtp, 440), DevSection(simdevice::kSmtp));
            if (option == SYSCFG_ALL) {
                EXPECT_EQ(Bytes(env.app->DeviceConfig.Peri, 16), DevSection(simdevice::kPeri));
            }
        } else {
            EXPECT_FALSE(ok);
            // A failed read leaves every image byte for byte as it was, so no part of a broken
            // reply is copied in.
            EXPECT_EQ(Snapshot(env.app->DeviceConfig), before);
        }
    }
    // The device and the client are fine afterwards.
    EXPECT_TRUE(GetSysCfg(SYSCFG_SMTP, env.app->DeviceConfig.Smtp, 440));
    EXPECT_EQ(Bytes(env.app->DeviceConfig.Smtp, 440), DevSection(simdevice::kSmtp));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DeviceE2EFaults,
    ::testing::Values(FaultCase{"SplitSegments", "split:16:1/GetSysCfg.cgi", true},
                      // One-byte segments: many reads, all within the request's deadline.
                      FaultCase{"OneByteSegments", "split:1:1/GetSysCfg.cgi", true},
                      FaultCase{"ClosedMidHead", "close-head/GetSysCfg.cgi", false},
                      FaultCase{"ClosedMidBody", "close-body/GetSysCfg.cgi", false},
                      FaultCase{"OversizedBody", "big-body:8192/GetSysCfg.cgi", false},
                      FaultCase{"OversizedHead", "big-head:8192/GetSysCfg.cgi", false},
                      FaultCase{"Status500", "status:500/GetSysCfg.cgi", false}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST_F(DeviceE2E, StalledDeviceTimesOutAndImagesKept)
{
    StartDevice(Model("ZK10"));
    ASSERT_TRUE(Login().Ok());
    // A short time-out through the sender itself.
    simdevice::FaultPlan plan;
    // A stall with count 2 stalls the next two GetSysCfg requests: the direct send below and the
    // ALL read after it.
    plan.kind = simdevice::FaultKind::Stall;
    plan.path = "/GetSysCfg.cgi";
    plan.count = 2;
    dev->SetFault(plan);
    CgiRequest request(CGI_GETSYSCFG);
    request.AddStringParam("Option", "INF");
    request.AddIntParam("Size", 44);
    request.AddCookie();
    std::vector<char> out(64, 'Z');
    UINT length = 99;
    CgiReplyStatus status;
    // A receive time-out of 1 second makes the stalled call fail quickly. The failure is reported
    // at the reply head with no HTTP status, and the output length, preset to 99, is reset to 0.
    EXPECT_FALSE(OrvixSendCommand(CGI_GETSYSCFG, request.GetUrl(), &status, out.data(), &length, 64, 1));
    EXPECT_EQ(status.failure, CgiFailure::ReplyHead);
    EXPECT_EQ(status.dwHttpStatus, 0u);
    EXPECT_EQ(length, 0u);
    // The configuration fetch with its own 15-s time-out.
    Fill(env.app->DeviceConfig, 0xEE);
    const auto before = Snapshot(env.app->DeviceConfig);
    // The ALL read waits out its own 15-second time-out and, having failed, changes no image.
    EXPECT_FALSE(GetSysCfg(SYSCFG_ALL, nullptr, 0));
    EXPECT_EQ(Snapshot(env.app->DeviceConfig), before);
    dev->ClearFault();
    // Once the fault is cleared, the same read succeeds.
    EXPECT_TRUE(GetSysCfg(SYSCFG_ALL, nullptr, 0));
}

TEST_F(DeviceE2E, FaultedLoginAndDeviceInformationFailCleanly)
{
    StartDevice(Model("ZK50"));
    // Each fault breaks the login reply in a different way, and every one must end with login
    // result 100 and no session id.
    const char* faults[] = {"close-head/Login.cgi", "close-body/Login.cgi", "status:500/Login.cgi",
                            "big-body:2048/Login.cgi"};
    for (const char* f : faults) {
        SCOPED_TRACE(f);
        simdevice::FaultPlan plan;
        std::string error;
        ASSERT_TRUE(simdevice::ParseFaultText(f, plan, error)) << error;
        dev->SetFault(plan);
        LoginResult r = Login();
        EXPECT_FALSE(r.Ok());
        EXPECT_EQ(Session(), "");
        EXPECT_EQ(env.app->w_LoginResult.load(), 100);
    }
    dev->ClearFault();
    ASSERT_TRUE(Login().Ok());
    simdevice::FaultPlan plan;
    std::string error;
    ASSERT_TRUE(simdevice::ParseFaultText("close-body/Getdeviceinfo.cgi", plan, error));
    dev->SetFault(plan);
    // A marker value in a field the information reply would set shows that a broken reply leaves
    // it alone.
    env.app->str_BootVersion = "keep";
    EXPECT_FALSE(RequestDeviceInformation());
    EXPECT_EQ(env.app->str_BootVersion, "keep");
}

// ---------------------------------------------------------------- reboot

TEST_F(DeviceE2E, RebootIsSentWithoutWaitingAndEndsTheSession)
{
    StartDevice(Model("ZK10"));
    ASSERT_TRUE(Login().Ok());
    CgiRequest request(CGI_REBOOT);
    request.AddCookie();
    CgiReplyStatus status;
    // No reply is read: there is no output buffer, the capacity is 0, and the sender returns true
    // without waiting for an answer.
    EXPECT_TRUE(OrvixSendCommand(CGI_REBOOT, request.GetUrl(), &status, nullptr, nullptr, 0, 15));
    // The device may still be reading when the sender returns.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The device may count the reboot only after the sender has returned, so the test polls for up
    // to 5 seconds.
    while (dev->RebootCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(dev->RebootCount(), 1u);
    simdevice::RequestRecord rec = Last();
    EXPECT_EQ(rec.path, "/Reboot.cgi");
    EXPECT_EQ(Keys(rec), std::vector<std::string>{"Cookie"});
    EXPECT_FALSE(rec.refused) << rec.note;
    // The reboot drops every session, so the old cookie gets 401 until a new login.
    EXPECT_TRUE(dev->Sessions().empty());
    // The old session value is gone with the reboot.
    EXPECT_FALSE(GetSysCfg(SYSCFG_INF, env.app->DeviceConfig.Inf, 44));
    EXPECT_EQ(Last().status, 401);
    ASSERT_TRUE(Login().Ok());
    EXPECT_TRUE(GetSysCfg(SYSCFG_INF, env.app->DeviceConfig.Inf, 44));
}

// ---------------------------------------------------------------- address changes

struct PendingCase {
    const char* name;
    // The server name the client should adopt with the move; an empty string keeps the current
    // one.
    const char* pendingName;  // "" = no pending name
};

class DeviceE2EPending : public DeviceE2E, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(DeviceE2EPending, AdoptedWithTheIpSectionsOwn200Reply)
{
    const PendingCase& c = GetParam();
    StartDevice(Model("ZK40"));
    // A second device on its own port is where the client should end up.
    simdevice::Device second(Model("ZK40"));
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(Login().Ok());
    ASSERT_TRUE(GetSysCfg(SYSCFG_ALL, nullptr, 0));

    CgiPendingMove move;
    // The port moves in every case; the name moves only when one is given.
    move.wPendingWebPort = second.Port();
    if (*c.pendingName) move.strPendingServerName = c.pendingName;

    // A refused request leaves the client where it was.
    simdevice::FaultPlan plan;
    // With a 500 fault the IP write is refused, and the settings must still name the first device.
    plan.kind = simdevice::FaultKind::Status;
    plan.status = 500;
    dev->SetFault(plan);
    std::vector<uint8_t> ip = Bytes(env.app->DeviceConfig.Ip, 24);
    // Bytes 16 and 17 of the 24-byte IP section hold the port, low byte first; here they are set
    // to the second device's port.
    ip[16] = static_cast<uint8_t>(second.Port() & 0xFF);
    ip[17] = static_cast<uint8_t>(second.Port() >> 8);
    EXPECT_FALSE(SetSysCfg(SYSCFG_IP, ip.data(), 24, FALSE, &move));
    EXPECT_EQ(env.app->m_Setting.m_wWebPort, dev->Port());
    dev->ClearFault();
    // A request without the change is answered 200 and moves nothing.
    ASSERT_TRUE(GetSysCfg(SYSCFG_INF, env.app->DeviceConfig.Inf, 44));
    EXPECT_EQ(env.app->m_Setting.m_wWebPort, dev->Port());
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "127.0.0.1");

    // The request that sends the new "IP" section gets 200 and moves the client.
    ASSERT_TRUE(SetSysCfg(SYSCFG_IP, ip.data(), 24, FALSE, &move));
    // The first device stores the new section, even though the client now points elsewhere.
    EXPECT_EQ(DevSection(simdevice::kIp), ip);
    EXPECT_EQ(env.app->m_Setting.m_wWebPort, second.Port());
    EXPECT_EQ(env.app->m_Setting.m_strServerName, *c.pendingName ? c.pendingName : "127.0.0.1");

    // The next request goes to the second device.
    const size_t firstCount = dev->Requests().size();
    ASSERT_TRUE(Login().Ok());
    EXPECT_EQ(dev->Requests().size(), firstCount);
    ASSERT_TRUE(second.WaitForRequests(1, 5000));
    ASSERT_EQ(second.Requests().size(), 1u);
    EXPECT_EQ(second.Requests()[0].path, "/Login.cgi");
    EXPECT_TRUE(GetSysCfg(SYSCFG_INF, env.app->DeviceConfig.Inf, 44));
    EXPECT_TRUE(second.WaitForRequests(2, 5000));
    EXPECT_EQ(second.Requests().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Changes, DeviceE2EPending,
                         ::testing::Values(PendingCase{"PortOnly", ""}, PendingCase{"DottedAddress", "127.0.0.1"},
                                           PendingCase{"HostName", "localhost"}),
                         [](const ::testing::TestParamInfo<PendingCase>& i) { return std::string(i.param.name); });

// A session opened by host name ("localhost", 127.0.0.1) moves with the IP
// section's 200 reply to a device at another address and port (127.0.0.2):
// the re-login that follows, which starts over from the kept host name when
// there is one, goes to the device's new place, never back to the old name.
TEST_F(DeviceE2E, ReLoginAfterAnAdoptedMoveOfAHostNameSessionReachesTheMovedDevice)
{
    StartDevice(Model("ZK40"));
    simdevice::DeviceOptions moved = Model("ZK40");
    moved.bindAddress = "127.0.0.2";
    simdevice::Device second(moved);
    std::string error;
    ASSERT_TRUE(second.Start(&error)) << error;
    // Logging in by name stores it as the session's host name, which the test asserts below.
    env.app->m_Setting.m_strServerName = "localhost";
    ASSERT_TRUE(Login().Ok());
    ASSERT_EQ(env.app->m_Setting.m_szServerHostName, "localhost");
    ASSERT_TRUE(GetSysCfg(SYSCFG_ALL, nullptr, 0));

    CgiPendingMove move;
    move.strPendingServerName = "127.0.0.2";
    move.wPendingWebPort = second.Port();
    std::vector<uint8_t> ip = Bytes(env.app->DeviceConfig.Ip, 24);
    ip[4] = 127, ip[5] = 0, ip[6] = 0, ip[7] = 2;
    ip[16] = static_cast<uint8_t>(second.Port() & 0xFF);
    ip[17] = static_cast<uint8_t>(second.Port() >> 8);
    ASSERT_TRUE(SetSysCfg(SYSCFG_IP, ip.data(), 24, FALSE, &move));
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "127.0.0.2");
    EXPECT_EQ(env.app->m_Setting.m_wWebPort, second.Port());

    const size_t firstCount = dev->Requests().size();
    // The re-login delays are cut to 1 ms so the thread reaches the device within the wait; the
    // kept timing is restored afterwards for later tests.
    const ReLoginTiming kept = GetReLoginTiming();
    ReLoginTiming fast;
    fast.refusedWaitMs = fast.failedPauseMs = fast.backoffUnitMs = fast.retryPauseMs = fast.startDelayMs = 1;
    SetReLoginTiming(fast);
    EnableReLogin();
    uint32_t id = 0;
    plat::ThreadHandle relogin = StartReLoginThread(&id);
    ASSERT_TRUE(relogin);
    // The outcome and the failure cause are captured, and the threads ended, before any ASSERT, so
    // a failing check does not leave a re-login thread running.
    const bool reached = second.WaitForRequests(1, 10000);
    const std::string cause = ReLoginFailureCause();
    EXPECT_TRUE(EndReLoginThreads(5000, false));
    SetReLoginTiming(kept);
    ASSERT_TRUE(reached) << "the moved device got " << second.Requests().size() << " requests; last failure: " << cause;
    EXPECT_EQ(second.Requests()[0].path, "/Login.cgi");
    EXPECT_EQ(dev->Requests().size(), firstCount) << "the re-login went back to the old place";
    // After the re-login to the moved device, the kept host name is cleared.
    EXPECT_TRUE(env.app->m_Setting.m_szServerHostName.empty());
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "127.0.0.2");
}

TEST_F(DeviceE2E, HostNameLoginRemembersNameAndAddress)
{
    StartDevice(Model("ZK20"));
    env.app->m_Setting.m_strServerName = "localhost";
    ASSERT_TRUE(Login().Ok());
    EXPECT_EQ(env.app->m_Setting.m_szServerHostName, "localhost");
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "127.0.0.1");
    EXPECT_EQ(Last().peer, "127.0.0.1");
    ASSERT_TRUE(RequestDeviceInformation());
    // The information request leaves both the address and the kept name as they are.
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "127.0.0.1");
    EXPECT_EQ(env.app->m_Setting.m_szServerHostName, "localhost");

    // A login to a dotted address changes neither.
    env.app->m_Setting.m_szServerHostName.clear();
    // With the host name cleared and a dotted server name, a login stores no host name.
    ASSERT_TRUE(Login().Ok());
    EXPECT_TRUE(env.app->m_Setting.m_szServerHostName.empty());
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "127.0.0.1");
}

}  // namespace

namespace {

TEST_F(DeviceE2E, EveryRequestOfASessionArrivesByteExact)
{
    // Firmware 1046 on a ZK10 makes the information request send the INF read first and NEWHR=1,
    // giving five requests in all.
    StartDevice(Model("ZK10", "1046"));
    RecordingRelay relay(dev->Port());
    ASSERT_NE(relay.Port(), 0);
    env.app->m_Setting.m_wWebPort = relay.Port();
    env.app->m_Setting.m_bSelectedChannel = 20;  // above 16: asked for channel 0
    env.app->m_Setting.m_dwImageResolution = 2;
    env.app->m_Setting.m_dwAlarmTriggerQuality = 1;
    // Client functions are called directly because the settings hold the relay's port, where the
    // wrappers would not wait anyway; a single wait for all five requests follows.
    ASSERT_TRUE(PerformLogin().Ok());
    ASSERT_TRUE(::RequestDeviceInformation());
    BYTE online[240];
    ASSERT_TRUE(::GetSysCfg(SYSCFG_ONLINE, online, 240));
    const std::string dns(12, '\x01');
    ASSERT_TRUE(::SetSysCfg(SYSCFG_DNS, dns.data(), 12, FALSE));
    ASSERT_TRUE(dev->WaitForRequests(5, 5000));
    const std::string s = Session();
    // One record per connection, in order: the login without a cookie, the INF read with its Size,
    // the information request with RES, QUA, CH and NEWHR, the ONLINE read, and the DNS write with
    // its 12-byte body.
    const std::vector<std::string> want = {
        ExpectedRequest("/Login.cgi?Username=admin&Password=1234"),
        ExpectedRequest("/GetSysCfg.cgi?Option=INF&Size=44&Cookie=" + s),
        ExpectedRequest("/Getdeviceinfo.cgi?Cookie=" + s + "&RES=2&QUA=1&CH=0&NEWHR=1"),
        ExpectedRequest("/GetSysCfg.cgi?Option=ONLINE&Size=240&Cookie=" + s),
        ExpectedRequest("/SetSysCfg.cgi?Option=DNS&Refresh=False&Cookie=" + s, dns),
    };
    EXPECT_EQ(relay.Upstream(), want);
    for (const auto& rec : dev->Requests()) EXPECT_FALSE(rec.refused) << rec.path << ": " << rec.note;
    // The device keeps what the device-information request asked for.
    ASSERT_EQ(dev->Sessions().size(), 1u);
    // The device keeps the channel, resolution and quality from the information request for the
    // session.
    EXPECT_EQ(dev->Sessions()[0].channel, 0);
    EXPECT_EQ(dev->Sessions()[0].resolution, 2);
    EXPECT_EQ(dev->Sessions()[0].quality, 1);
    EXPECT_EQ(Bytes(online, 240), dev->OnlineSection());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(online)), "admin");
}

TEST_F(DeviceE2E, Zk40SavedChannelOutsideItsTwoIsAskedForChannel1)
{
    StartDevice(Model("ZK40", "1006"));
    // A saved channel of 5 is asked for as CH=1, and the setting itself is rewritten to 1.
    env.app->m_Setting.m_bSelectedChannel = 5;
    ASSERT_TRUE(Login().Ok());
    ASSERT_TRUE(RequestDeviceInformation());
    EXPECT_EQ(Value(Last(), "CH"), "1");
    EXPECT_EQ(env.app->m_Setting.m_bSelectedChannel, 1);
    EXPECT_EQ(dev->Sessions()[0].channel, 1);
}

TEST_F(DeviceE2E, MultiChannelDvrAddsItsSlavesAsMasters)
{
    simdevice::DeviceOptions o = Model("ZK10");
    // A multi-channel DVR with two slaves: the list holds the R.E.T.R. entry first, then each
    // slave as a master.
    o.multiCh = true;
    o.slaves = {{1, 0, 0}, {2, 1, 1}};
    StartDevice(o);
    ASSERT_TRUE(Login().Ok());
    ASSERT_TRUE(RequestDeviceInformation());
    EXPECT_EQ(env.app->b_MultiCh, 1);
    const LinkedDeviceList& list = env.app->C_ControlD;
    // R.E.T.R. first (the DVR key set of type 19), then the two cameras as masters.
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Entry(0).bType, 19);
    EXPECT_EQ(list.Entry(1).bId, 1);
    EXPECT_EQ(list.Entry(1).bType, 0);
    EXPECT_TRUE(list.Entry(1).wKind & LINKED_MASTER);
    EXPECT_EQ(list.Entry(2).bId, 2);
    EXPECT_EQ(list.Entry(2).bType, 18);
    EXPECT_TRUE(list.Entry(2).wKind & LINKED_MASTER);
}

TEST_F(DeviceE2E, FailedHostNameLoginGivesTheNameBack)
{
    StartDevice(Model("ZK60"));
    env.app->m_Setting.m_strServerName = "localhost";
    // A failed login by name puts the name back into the server name; a later successful one
    // replaces it with the address and keeps the name as the host name.
    LoginResult r = Login("admin", "nope");
    EXPECT_EQ(r.dwHttpStatus, 401u);
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "localhost");
    ASSERT_TRUE(Login().Ok());
    EXPECT_EQ(env.app->m_Setting.m_strServerName, "127.0.0.1");
    EXPECT_EQ(env.app->m_Setting.m_szServerHostName, "localhost");
}

TEST_F(DeviceE2E, NormalUserReadsSectionsButNotAccountsOrAll)
{
    simdevice::DeviceOptions o = Model("ZK40");
    // A normal user gets level 10 and the account's lifetime of 60. SMTP can be read, but SECURE
    // and ALL get 403.
    o.accounts = {{"admin", "1234", simdevice::kSupervisor, simdevice::kLifeTimeUnlimited},
                  {"user", "u", simdevice::kNormalUser, 60}};
    StartDevice(o);
    ASSERT_TRUE(Login("user", "u").Ok());
    ASSERT_TRUE(RequestDeviceInformation());
    EXPECT_EQ(env.app->w_UserLevel, 10);
    EXPECT_EQ(env.app->i_LifeTime.load(), 60);
    EXPECT_TRUE(GetSysCfg(SYSCFG_SMTP, env.app->DeviceConfig.Smtp, 440));
    EXPECT_EQ(Bytes(env.app->DeviceConfig.Smtp, 440), DevSection(simdevice::kSmtp));
    // Marker fill before the refused reads shows that neither of them touches any image.
    Fill(env.app->DeviceConfig, 0xEE);
    const auto before = Snapshot(env.app->DeviceConfig);
    EXPECT_FALSE(GetSysCfg(SYSCFG_SECURE, env.app->DeviceConfig.Secure, 196));
    EXPECT_EQ(Last().status, 403);
    EXPECT_FALSE(GetSysCfg(SYSCFG_ALL, nullptr, 0));
    EXPECT_EQ(Last().status, 403);
    EXPECT_EQ(Snapshot(env.app->DeviceConfig), before);
}

}  // namespace
