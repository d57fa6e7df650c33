// Device keys, serial-command macros, PTZ control and the session commands
// against the simulated device on loopback: the exact bodies and queries the
// device receives for every key of every device type (TURBO on and off), the
// device's own checks of sizes and rights, the slave list, PTZ selection, hot
// point, Power, RESOLUTION, IMAGE QUALITY, colours, the configuration fetch
// order, R.E.T.R, the alarm sound and CONNECT/DISCONNECT cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/sim_device.h"
#include "device/sim_serial.h"
#include "kernel/app_globals.h"
#include "kernel/cgi_client.h"
#include "kernel/device_config.h"
#include "kernel/session/login_exchange.h"
#include "kernel/alarm_sound.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "support/cgi_test_env.h"
#include "kernel/device/ctrl_file.h"
#include "kernel/device/layout_tables.h"
#include "viewer/core/ptz_control.h"
#include "viewer/core/session_commands.h"

using testsupport::CgiTestEnv;
using Body = std::vector<uint8_t>;

namespace {

// Builds a byte vector from int literals; each value is cast to uint8_t, so only its low 8 bits
// are kept and a value such as 0x1A5 would become 0xA5.
Body B(std::initializer_list<int> v)
{
    Body out;
    for (int b : v) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Renders each byte as two uppercase hex digits and a space, so a failed body comparison prints a
// readable dump; for example {5, 0xA5} gives "05 A5 ". The 4-byte buffer holds the two digits, the
// space and the terminating NUL.
std::string Hex(const Body& b)
{
    std::string s;
    char buf[4];
    for (auto x : b) {
        std::snprintf(buf, sizeof buf, "%02X ", x);
        s += buf;
    }
    return s;
}

// Joins the packet's query parameters in their recorded order with "&" and puts none before the
// first pair. Because the order is kept, tests can check the exact parameter order the device
// received.
std::string QueryOf(const simdevice::SerialPacket& p)
{
    std::string s;
    for (const auto& q : p.params) s += (s.empty() ? "" : "&") + q.first + "=" + q.second;
    return s;
}

// Our default file's packets, written out independently of the expander.
struct PtzCode {
    // The command byte and data byte of one PTZ packet; {-1, -1} marks a key that has no code.
    int cmd, data;
};
// Keys 0 to 15 map to command 0x07 with data key + 1, so key 4 gives {0x07, 5}. The listed higher
// keys map to fixed pairs, with keys 30 and 42 both giving {0x20, 0}. Any other key gives {-1,
// -1}.
PtzCode PtzCodeOf(int key)
{
    if (key < 16) return {0x07, key + 1};
    switch (key) {
    case 24: return {0x09, 0};
    case 30: return {0x20, 0};
    case 31: return {0x40, 0};
    case 32: return {0x01, 0};
    case 33: return {0x80, 0};
    case 42: return {0x20, 0};
    case 46: return {0x0B, 0};
    case 54: return {0x04, 0x20};
    case 55: return {0x08, 0x20};
    case 56: return {0x0C, 0};
    case 57: return {0x10, 0x20};
    case 58: return {0x02, 0x20};
    case 62: return {0x22, 0};
    case 63: return {0x42, 0};
    case 64: return {0x30, 0};
    default: return {-1, -1};
    }
}

// True when the type is one of the listed types, which all share the 0xA5 packet form in
// ExpectedBody. Types 7, 8, 11, 16, 17, 18 and 25 take the other branches there.
bool IsDvrPacketType(int t)
{
    static const int dvr[] = {1, 2, 3, 4, 5, 6, 10, 12, 13, 14, 19, 20, 21, 22, 23, 24, 9, 15};
    for (int d : dvr)
        if (d == t) return true;
    return false;
}

// The body a key press of our default "CtrlFile.ini" must put on the wire.
Body ExpectedBody(int type, int key, int id, int weight, int repeat, bool preset)
{
    // Checksum: the plain sum of the listed bytes, kept to its low 8 bits. For a DVR type with id
    // 3, key 0 and weight 60 it is 0xA5 + 3 + 0x40 + 60 = 292, which gives 292 & 0xFF = 0x24.
    auto sum = [](std::initializer_list<int> v) {
        int s = 0;
        for (int x : v) s += x;
        return s & 0xFF;
    };
    Body b;
    // Key codes on the DVR, type 7 and type 16 forms are the key index offset by 0x40, so key 47
    // goes out as 0x6F.
    const int kk = 0x40 + key;
    // In every form the leading byte counts the bytes that follow it up to and including the
    // checksum: here 5 bytes follow (0xA5, id, key code, weight, sum). The repeat byte and 0x32
    // appended below are not counted.
    if (IsDvrPacketType(type)) {
        b = B({5, 0xA5, id, kk, weight, sum({0xA5, id, kk, weight})});
    } else if (type == 7) {
        b = B({6, 0xA6, 0x11, id, kk, weight, sum({0xA6, 0x11, id, kk, weight})});
    } else if (type == 16) {
        // Returns early, so type 16 never gets the repeat byte and 0x32 tail. It always ends in
        // two zero bytes, whatever the turbo state.
        return B({5, 0xA5, id, kk, weight, sum({0xA5, id, kk, weight}), 0, 0});  // variable form
    } else if (type == 8 || (type == 18 && key >= 16)) {
        auto c = PtzCodeOf(key);
        b = B({5, 0xA0, id, c.cmd, c.data, sum({id, c.cmd, c.data})});
    } else if (type == 18) {
        const int cmd = preset ? 0x03 : 0x07;
        b = B({5, 0xA0, id, cmd, key + 1, sum({id, cmd, key + 1})});
    } else if (type == 11 || type == 17) {
        auto c = PtzCodeOf(key);
        b = B({6, 0xB0, id, weight, c.cmd, c.data, sum({id, weight, c.cmd, c.data})});
    } else if (type == 25 && key < 16) {
        const int cmd = preset ? 0x03 : 0x07;
        b = B({7, 0xFF, id, 0, cmd, 0, key + 1, sum({id, cmd, key + 1})});
    } else if (type == 25) {
        auto c = PtzCodeOf(key);
        b = B({7, 0xFF, id, 0, c.cmd, 0x20, c.data, sum({id, c.cmd, 0x20, c.data})});
    }
    // The common tail is the repeat count and then 0x32. A type that matches no branch above
    // leaves b empty, so only these two bytes would be returned.
    b.push_back(static_cast<uint8_t>(repeat));
    b.push_back(0x32);
    return b;
}

// Only these keys take the turbo repeat step when turbo is on; every other key repeats once. The
// menu key 56 is not among them, even though it sits between the arrow keys.
bool IsTurboKey(int k) { return k == 54 || k == 55 || k == 57 || k == 58 || (k >= 30 && k <= 33); }

// Each test starts a simulated device with a serial side on loopback, logs in to it as a real
// client would and loads the default control file. TearDown unbinds the control file devices and
// stops the device.
class KeysE2E : public ::testing::Test {
protected:
    // The serial side is installed before the device starts. The app settings are then pointed at
    // the device's port before login and the device information request run. ASSERT_* failing in
    // this void helper only returns from the helper; the calling test then goes on.
    void StartDevice(simdevice::DeviceOptions o, simdevice::SerialSideOptions so = {},
                     const std::string& user = "admin", const std::string& password = "1234")
    {
        dev = std::make_unique<simdevice::Device>(std::move(o));
        serial = simdevice::InstallSerialSide(*dev, std::move(so));
        std::string error;
        ASSERT_TRUE(dev->Start(&error)) << error;
        CSettingINI& s = env.app->m_Setting;
        s.m_strServerName = "127.0.0.1";
        s.m_wWebPort = dev->Port();
        s.m_strUsername = user;
        s.m_strPassword = password;
        LoginOptions lo;
        lo.fStoreLastConnectionMac = false;
        ASSERT_TRUE(PerformLogin(lo).Ok());
        ASSERT_TRUE(RequestDeviceInformation());
        // Set by hand because key and power sends check it. The power test shows a send refused
        // with message 4034 while it is 0.
        env.app->f_VideoConnected = 1;
        // The default control file in the source tree is the one whose packets ExpectedBody spells
        // out; a return of 1 means it loaded.
        ASSERT_EQ(LoadCtrlFileFrom(std::string(HV_SOURCE_DIR) + "/tools/data/CtrlFile.ini"), 1);
        BindCtrlFileDevices();
        // Setup must raise no message, so that Ids().back() in a test always comes from the call
        // under test.
        ASSERT_TRUE(env.messages->Ids().empty());
    }
    static simdevice::DeviceOptions Model(const std::string& model, const std::string& firmware = {})
    {
        simdevice::DeviceOptions o;
        o.model = model;
        o.firmware = firmware;
        return o;
    }
    // Replaces the linked device list with a single master of the given type and id at ordinal 0
    // and makes it current. Key presses then build their packets from that type.
    void CurrentMaster(BYTE type, BYTE id)
    {
        auto& c = env.app->C_ControlD;
        c.Clear();
        c.AddDevice(0, id, type, LINKED_MASTER);
        c.MakeCurrent(LINKED_MASTER, 0);
    }
    // Returns the body of the latest serial request, or an empty body when there is none. Tests
    // call ClearBodies first so that this is the body of the press under test.
    Body LastBody()
    {
        auto all = serial->Bodies();
        return all.empty() ? Body{} : all.back().body;
    }
    std::string LastQuery()
    {
        auto all = serial->Bodies();
        return all.empty() ? std::string{} : QueryOf(all.back());
    }
    // The device logs a request after its reply went out: wait for the log.
    std::vector<simdevice::RequestRecord> LogAtLeast(size_t n)
    {
        // EXPECT rather than ASSERT: a timeout is recorded as a failure, but whatever has been
        // logged so far is still returned.
        EXPECT_TRUE(dev->WaitForRequests(n, 5000));
        return dev->Requests();
    }
    // Control file devices are unbound before the device is stopped; dev may be null when
    // StartDevice was never called.
    void TearDown() override
    {
        UnbindCtrlFileDevices();
        if (dev) dev->Stop();
    }

    // Declared first, so it is destroyed last: serial and dev go away before the test environment
    // does.
    CgiTestEnv env;
    std::unique_ptr<simdevice::Device> dev;
    std::shared_ptr<simdevice::SerialSide> serial;
};

}  // namespace

// ---------------------------------------------------------------- every key of every type
TEST_F(KeysE2E, EveryKeyOfEveryDeviceTypeWithTurboOffAndOn)
{
    StartDevice(Model("ZK40"));
    // With step 10, the turbo keys expect a repeat byte of 10 while turbo is on and 1 while it is
    // off.
    env.app->b_TurboRepeatStep = 10;
    const int id = 3;
    int sent = 0;
    for (int turbo = 0; turbo < 2; ++turbo) {
        env.app->f_TurboOn = static_cast<uint32_t>(turbo);
        // Type 0 is skipped; it has no key sections, as MissingTypeOrSectionSendsNothing shows.
        for (int type = 1; type < kDeviceTypeCount; ++type) {
            CurrentMaster(static_cast<BYTE>(type), id);
            const DeviceTypeRecord* rec = FindDeviceType(static_cast<unsigned>(type));
            ASSERT_NE(rec, nullptr);
            // Types 18 and 25 add the Pelco parameters. With model ZK40 a master query carries
            // CH=0, while the ZK10 worked example below expects no CH. Control is ZK10 in both
            // cases.
            const std::string pelco =
                (type == 18 || type == 25) ? "Control=ZK10&CH=0&PELOCO=1&PROTOCOL=PELCO&MASTER=1" : "Control=ZK10&CH=0&MASTER=1";
            for (int key = 0; key < kCtrlKeyCommands; ++key) {
                // Keys absent from the type's record are skipped, as are keys 59 to 61, which this
                // check leaves out.
                if (!(rec->keys[key].wFlags & KEY_PRESENT) || key == 59 || key == 60 || key == 61) continue;
                serial->ClearBodies();
                ASSERT_TRUE(PressDeviceKey(key)) << "type " << type << " key " << key;
                // A weight of 60 is what the default admin account puts in the packet; the guest
                // tests below show a weight of 4.
                const int repeat = turbo && IsTurboKey(key) ? 10 : 1;
                EXPECT_EQ(Hex(LastBody()), Hex(ExpectedBody(type, key, id, 60, repeat, false)))
                    << "type " << type << " key " << key << " turbo " << turbo;
                EXPECT_EQ(LastQuery(), pelco) << "type " << type << " key " << key;
                ++sent;
            }
        }
    }
    // Guards against loops that silently ran nothing: more than 1000 presses must have been
    // checked.
    EXPECT_GT(sent, 1000);
    EXPECT_TRUE(env.messages->Ids().empty());
}

TEST_F(KeysE2E, WorkedExamplesAndPresetAlternatives)
{
    StartDevice(Model("ZK10"));
    env.app->b_TurboRepeatStep = 10;
    CurrentMaster(8, 3);
    // The "[ZOOM]" macro of "PTZ" with master id 3.
    ASSERT_TRUE(SendDeviceCommand(FALSE, 42));
    EXPECT_EQ(LastBody(), B({0x05, 0xA0, 0x03, 0x20, 0x00, 0x23, 0x01, 0x32}));
    EXPECT_EQ(LastQuery(), "Control=ZK10&MASTER=1");
    // TRUE with a step of 10 gives a repeat byte of 0x0A.
    ASSERT_TRUE(SendDeviceCommand(TRUE, 42));
    EXPECT_EQ(LastBody(), B({0x05, 0xA0, 0x03, 0x20, 0x00, 0x23, 0x0A, 0x32}));
    // ACTION sends the first alternative, PRESET the second.
    CurrentMaster(18, 2);
    env.app->f_PresetMode = 0;
    ASSERT_TRUE(PressDeviceKey(4));
    EXPECT_EQ(LastBody(), ExpectedBody(18, 4, 2, 60, 1, false));
    // After the toggle the same key switches from command 0x07 to 0x03; byte 3 of the 0xA0 form is
    // the command.
    EXPECT_TRUE(TogglePresetMode());
    ASSERT_TRUE(PressDeviceKey(4));
    EXPECT_EQ(LastBody(), ExpectedBody(18, 4, 2, 60, 1, true));
    EXPECT_EQ(LastBody()[3], 0x03);
    // A turbo step outside 1..30 is held to it.
    env.app->b_TurboRepeatStep = 200;
    CurrentMaster(8, 3);
    ASSERT_TRUE(SendDeviceCommand(TRUE, 42));
    // Byte 6 is the repeat byte of the 8-byte 0xA0 body; a step of 200 comes out as 30.
    EXPECT_EQ(LastBody()[6], 30);
}

TEST_F(KeysE2E, MenuKeyFollowsLevelOnTheDvrFamily)
{
    // A DVR family model with a guest account; the guest's level index is 2.
    simdevice::DeviceOptions o = Model("ZK20");
    o.accounts = {{"admin", "1234", simdevice::kSupervisor, simdevice::kLifeTimeUnlimited},
                  {"guest", "g", simdevice::kGuest, simdevice::kLifeTimeUnlimited}};
    StartDevice(o, {}, "guest", "g");
    CurrentMaster(19, 1);
    // The index is derived from the level the login reported and is set before any key is pressed.
    env.app->b_UserLevelIndex = UserLevelIndexOf(env.app->w_UserLevel);
    ASSERT_EQ(env.app->b_UserLevelIndex, 2);
    EXPECT_EQ(PressDeviceKey(56), 0);  // MENU: ignored for a GUEST
    EXPECT_TRUE(serial->Bodies().empty());
    ASSERT_TRUE(PressDeviceKey(55));   // UP goes, with the guest's own weight 4
    EXPECT_EQ(LastBody(), ExpectedBody(19, 55, 1, 4, 1, false));
}

// ---------------------------------------------------------------- rights and refusals
TEST_F(KeysE2E, DeviceEnforcesRightsOnItsSide)
{
    // A guest on ZK40: the weight is 4, and the device checks each request itself.
    simdevice::DeviceOptions o = Model("ZK40");
    o.accounts = {{"guest", "g", simdevice::kGuest, simdevice::kLifeTimeUnlimited}};
    StartDevice(o, {}, "guest", "g");
    CurrentMaster(2, 1);
    EXPECT_EQ(CurrentUserWeight(), 4);
    ASSERT_TRUE(PressDeviceKey(47));
    // Byte 4 of the DVR form is the weight.
    EXPECT_EQ(LastBody()[4], 4);
    // The reboot macro needs HIGH USER on the device.
    EXPECT_FALSE(PressDeviceKey(37));
    EXPECT_EQ(env.messages->Ids().back(), 4065);
    // A client that claimed more than its session has is refused.
    env.app->w_UserLevel = 30;
    EXPECT_FALSE(PressDeviceKey(47));
    // Login, device information and the three presses (the log is in reply order).
    auto log = LogAtLeast(5);
    int refusedLevel = 0, refusedRights = 0;
    for (const auto& r : log) {
        // Each bool adds 0 or 1 to the count.
        refusedLevel += r.status == 403 && r.note.find("another user level") != std::string::npos;
        refusedRights += r.status == 403 && r.note.find("need HIGH USER") != std::string::npos;
    }
    EXPECT_EQ(refusedLevel, 1);
    EXPECT_EQ(refusedRights, 1);
    // Only the accepted press reached the serial side.
    EXPECT_EQ(serial->Bodies().size(), 1u);
}

TEST_F(KeysE2E, MissingTypeOrSectionSendsNothing)
{
    StartDevice(Model("ZK40"));
    // Type 0 has no key sections and gives message 4084; a type missing from the table gives 4093.
    CurrentMaster(0, 1);  // "CAMERA": no key sections
    EXPECT_FALSE(PressDeviceKey(47));
    EXPECT_EQ(env.messages->Ids().back(), 4084);
    CurrentMaster(200, 1);  // a type the table does not have
    EXPECT_FALSE(PressDeviceKey(47));
    EXPECT_EQ(env.messages->Ids().back(), 4093);
    EXPECT_FALSE(SendDeviceCommand(FALSE, 67));  // key 67 has no macro
    EXPECT_TRUE(serial->Bodies().empty());
}

TEST(SimSerialChecks, BodySizeRulesAndQueryShapes)
{
    // An empty result from CheckRs485Body means accepted. A body is the length byte n, then n
    // bytes, then the repeat byte and 0x32, so 1 + n + 2 bytes in all; "\x02\x10" is too short and
    // a length of 5 followed by only 3 bytes is refused. n = 0x3D (64 bytes in all) is accepted,
    // while n = 0x3E is refused even though its size matches.
    struct Case {
        std::string body;
        bool ok;
    } bodies[] = {
        {std::string("\x01\x10\x01\x32", 4), true},
        {std::string("\x00\x00\x00", 3), true},
        {std::string("\x02\x10", 2), false},
        {std::string("\x05\x10\x01\x32", 4), false},
        {std::string(1, '\x3E') + std::string(64, '\x01'), false},
        {std::string(1, '\x3D') + std::string(63, '\x01'), true},
    };
    for (const auto& c : bodies) EXPECT_EQ(simdevice::CheckRs485Body(c.body).empty(), c.ok) << c.body.size();
    using P = std::vector<simdevice::QueryParam>;
    // Control must come first, and extra parameters such as Cookie are accepted. MASTER=0 needs a
    // CH, and CH=99 is refused while CH=1 is accepted.
    EXPECT_TRUE(simdevice::CheckRs485Query(P{{"Control", "ZK10"}, {"MASTER", "1"}, {"Cookie", "x"}}).empty());
    EXPECT_FALSE(simdevice::CheckRs485Query(P{{"MASTER", "1"}, {"Control", "ZK10"}}).empty());
    EXPECT_FALSE(simdevice::CheckRs485Query(P{{"Control", "ZK10"}, {"MASTER", "0"}}).empty());
    EXPECT_FALSE(simdevice::CheckRs485Query(P{{"Control", "ZK10"}, {"CH", "99"}, {"MASTER", "0"}}).empty());
    EXPECT_TRUE(simdevice::CheckRs485Query(
                    P{{"Control", "ZK10"}, {"CH", "1"}, {"MASTER", "0"}, {"PELOCO", "1"}, {"PROTOCOL", "PELCO"}})
                    .empty());
}

// ---------------------------------------------------------------- slave list
TEST(PtzSlaveList, ParsingRulesAndBounds)
{
    // The first slave, STYPE=1 with SPROTOCOL=1, reads as type 18; the second, STYPE=8 with
    // SPROTOCOL=0, stays type 8.
    auto s = ParseSlaveList("SLAVENUM=2;SID=3;STYPE=1;SPROTOCOL=1;SID=4;STYPE=8;SPROTOCOL=0;");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].id, 3);
    EXPECT_EQ(s[0].type, 18);
    EXPECT_EQ(s[1].id, 4);
    EXPECT_EQ(s[1].type, 8);
    // Without SLAVENUM, or with a negative count, the result is empty.
    EXPECT_TRUE(ParseSlaveList("SID=3;").empty());
    EXPECT_TRUE(ParseSlaveList("SLAVENUM=-5;").empty());
    // Keys not found keep the slave before's values.
    s = ParseSlaveList("SLAVENUM=3;SID=7;STYPE=8;");
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[2].id, 7);
    EXPECT_EQ(s[2].type, 8);
    // A count from the device is bounded; out-of-range values read as 0.
    s = ParseSlaveList("SLAVENUM=4000000000;SID=300;STYPE=99;");
    EXPECT_EQ(s.size(), static_cast<size_t>(kMaxPtzSlaves));
    EXPECT_EQ(s[0].id, 0);
    EXPECT_EQ(s[0].type, 0);
}

TEST_F(KeysE2E, SlaveListRefreshKeepsTheShownChannelsDevice)
{
    // The device reports two slaves as (id, STYPE, SPROTOCOL) triples, and the list is first built
    // from the matching (id, type) pairs.
    simdevice::DeviceOptions o = Model("ZK10");
    o.multiCh = true;
    simdevice::SerialSideOptions so;
    so.slaves = {{3, 1, 1}, {4, 8, 0}};
    StartDevice(o, so);
    auto& c = env.app->C_ControlD;
    RebuildFromSlaves(c, {{3, 18}, {4, 8}});
    // Ordinal 2 is the second slave, id 4, so the list holds the device at 0 and the two slaves at
    // 1 and 2, which makes Count() 3.
    ASSERT_EQ(c.MakeCurrent(LINKED_MASTER, 2), 0);
    ASSERT_EQ(c.GetCurrentId(), 4);
    ASSERT_EQ(SlaveListRefresh(), 1);
    EXPECT_EQ(c.Count(), 3);
    EXPECT_EQ(c.GetMasterTypeAt(1), 18);
    EXPECT_EQ(c.Entry(1).bId, 3);
    EXPECT_EQ(c.GetMasterTypeAt(2), 8);
    EXPECT_EQ(c.GetCurrentOrdinal(), 2);  // still the camera of channel 2
    EXPECT_EQ(c.GetCurrentId(), 4);
    // A shorter list: channel 2 is gone, the device itself becomes current.
    serial->SetSlaves({{3, 1, 1}});
    ASSERT_EQ(SlaveListRefresh(), 1);
    EXPECT_EQ(c.Count(), 2);
    EXPECT_EQ(c.GetCurrentOrdinal(), 0);
    // A huge count from the device fills the list at most.
    serial->SetSlaveReply(std::string("SLAVENUM=100000;SID=5;STYPE=8;SPROTOCOL=0;"));
    ASSERT_EQ(SlaveListRefresh(), 1);
    EXPECT_EQ(c.Count(), LinkedDeviceList::kMaxEntries);
    // A failed request changes nothing and says so.
    dev->SetFault({simdevice::FaultKind::Status, 1, "/PTZReset.cgi"});
    EXPECT_EQ(SlaveListRefresh(), 0);
    EXPECT_EQ(env.messages->Ids().back(), 4065);
    EXPECT_EQ(c.Count(), LinkedDeviceList::kMaxEntries);
}

// ---------------------------------------------------------------- PTZ selection
TEST(PtzBodies, SelectReturnAndHotPoint)
{
    // Selection bodies exist for camera numbers 1 to 16 only; 0 and 17 give an empty body. Each
    // body follows the same length rule, with two bytes after the length byte.
    EXPECT_EQ(PtzSelectBody(10), B({0x02, 0x06, 0x05, 0x01, 0x32}));
    EXPECT_EQ(PtzSelectBody(9), B({0x02, 0x05, 0x0E, 0x01, 0x32}));
    EXPECT_EQ(PtzSelectBody(1), B({0x02, 0x05, 0x06, 0x01, 0x32}));
    EXPECT_EQ(PtzSelectBody(16), B({0x02, 0x06, 0x0B, 0x01, 0x32}));
    EXPECT_TRUE(PtzSelectBody(0).empty());
    EXPECT_TRUE(PtzSelectBody(17).empty());
    EXPECT_EQ(PtzReturnBody(), B({0x01, 0x10, 0x01, 0x32}));
    // Arguments are type, id, weight and cell. Type 8 uses the 5-byte form without the weight,
    // while type 11 carries the weight 60 (0x3C). Type 25 shares byte 7 with type 11, and type 19
    // gives {0, 0, 0}, the zero-length body CheckRs485Body accepts.
    EXPECT_EQ(HotPointBody(8, 1, 60, 0x22), B({0x05, 0xD0, 0x01, 0x52, 0x22, 0x00, 0x01, 0x32}));
    EXPECT_EQ(HotPointBody(11, 2, 60, 0x35), B({0x07, 0xD0, 0x02, 0x3C, 0x52, 0x35, 0x00, 0x95, 0x01, 0x32}));
    EXPECT_EQ(HotPointBody(25, 2, 60, 0x35)[7], 0x95);
    EXPECT_EQ(HotPointBody(19, 2, 60, 0x35), B({0, 0, 0}));
}

TEST_F(KeysE2E, PtzSelectionChangesTheCurrentCamera)
{
    simdevice::DeviceOptions o = Model("ZK40");
    StartDevice(o);
    auto& c = env.app->C_ControlD;
    c.Clear();
    // A master of type 8 and two slaves, type 11 and type 18. Camera numbers count the slaves, so
    // 3 is out of range.
    c.AddDevice(0, 1, 8, LINKED_MASTER);
    c.AddDevice(2400, 5, 11, LINKED_SLAVE);
    c.AddDevice(2400, 6, 18, LINKED_SLAVE);
    c.MakeCurrent(LINKED_MASTER, 0);
    env.app->b_HotPointMode = 1;
    // A bad number changes nothing.
    auto r = ApplyPtzSelection(PtzDialogEnd::Ok, 3);
    EXPECT_FALSE(r.proceed);
    // Message 4095 is raised, and the master stays current.
    EXPECT_EQ(env.messages->Ids().back(), 4095);
    EXPECT_TRUE(c.IsCurrentMaster());
    // Camera 2 (Pelco): selected, hot point on.
    r = ApplyPtzSelection(PtzDialogEnd::Ok, 2);
    ASSERT_TRUE(r.proceed);
    EXPECT_EQ(r.body, PtzSelectBody(2));
    EXPECT_EQ(r.tooltipHalf, 1);
    EXPECT_EQ(r.buttonImage, 1);
    EXPECT_EQ(c.GetCurrentType(), 18);
    // Hot point mode goes from 1 to 2 while the Pelco camera is selected, and returns to 1 on ESC.
    EXPECT_EQ(env.app->b_HotPointMode, 2);
    ASSERT_TRUE(SendPtzSelectBody(r.body));
    EXPECT_EQ(LastBody(), B({0x02, 0x05, 0x07, 0x01, 0x32}));
    // The selection packet itself goes to the device as master, with no CH, even on ZK40.
    EXPECT_EQ(LastQuery(), "Control=ZK10&MASTER=1");
    // A key now goes to the camera as a slave with the Pelco keys.
    ASSERT_TRUE(PressDeviceKey(54));
    // Camera 2 is addressed as CH=1: the CH value is the camera number minus 1 in these tests.
    EXPECT_EQ(LastQuery(), "Control=ZK10&CH=1&MASTER=0&PELOCO=1&PROTOCOL=PELCO");
    // ESC returns to the control centre.
    r = ApplyPtzSelection(PtzDialogEnd::Escape, 0);
    ASSERT_TRUE(r.proceed);
    EXPECT_EQ(r.body, PtzReturnBody());
    EXPECT_TRUE(c.IsCurrentMaster());
    EXPECT_EQ(env.app->b_HotPointMode, 1);
    ASSERT_TRUE(SendPtzSelectBody(r.body));
    EXPECT_EQ(LastBody(), PtzReturnBody());
    // CANCEL changes nothing.
    r = ApplyPtzSelection(PtzDialogEnd::Cancel, 1);
    EXPECT_FALSE(r.proceed);
    EXPECT_EQ(r.buttonImage, 0);
    // A failed send marks two frames and says so.
    dev->SetFault({simdevice::FaultKind::Status, 1, "/RS485Cmd.cgi"});
    EXPECT_FALSE(SendPtzSelectBody(PtzSelectBody(1)));
    EXPECT_EQ(env.app->w_MarkFrames, 2);
    EXPECT_EQ(env.messages->Ids().back(), 4065);
}

TEST(PtzRights, GuestOnTheDvrFamilyHasNoPtzControl)
{
    CgiTestEnv env;
    struct Case {
        const char* model;
        BYTE level;
        bool allowed;
    } cases[] = {{"ZK20", 2, false}, {"ZK10", 3, false}, {"ZK30", 1, true}, {"ZK40", 2, true}, {"ZK60", 3, true}};
    for (const auto& c : cases) {
        env.app->str_ProductID = c.model;
        env.app->b_UserLevelIndex = c.level;
        EXPECT_EQ(PtzControlAllowed(), c.allowed) << c.model << " " << int(c.level);
    }
}

// ---------------------------------------------------------------- hot point
TEST(HotPointGrid, CellsByTable)
{
    // The cases agree with col = (dx - 1) / 20 and row = (dy - 1) / 19, where dx and dy are
    // offsets from the left and top edges, cell = row * 16 + col, and an offset of 0 or the full
    // width is off the grid. For example, dx 319 and dy 227 give col 15 and row 11, so 11 * 16 +
    // 15 = 0xBF.
    const LayoutRect video{24, 90, 344, 318};  // 320 x 228: cells 20 x 19
    struct Case {
        int x, y;
        bool full;
        int cell;
    } cases[] = {
        {24 + 3 * 20 + 1, 90 + 1, false, 0x03},
        {24 + 3 * 20 + 1, 90 + 1, true, -1},    // inside the 8-pixel margin in full screen
        {25, 91, false, 0x00},
        {24 + 20, 91, false, 0x00},              // on a boundary: not yet past it
        {24 + 21, 91, false, 0x01},
        {343, 317, false, 0xBF},                 // last partial column and row
        {344, 200, false, -1},                   // on the edge
        {24, 200, false, -1},
        {100, 90, false, -1},
        {24 + 8 * 20 + 5, 90 + 6 * 19 + 5, false, 0x68},
        {24 + 8 * 20 + 5, 90 + 6 * 19 + 5, true, 0x68},
    };
    for (const auto& c : cases) EXPECT_EQ(HotPointCell(video, c.x, c.y, c.full), c.cell) << c.x << "," << c.y;
    // A rectangle narrower than 16 pixels never indexes past column 15.
    EXPECT_EQ(HotPointCell({0, 0, 10, 10}, 9, 9, false), 0xBF);
    WORD mx = 0, my = 0;
    // The screen rectangle is 1280 x 912. Outside full screen the marker is the point minus the
    // video origin: (100 - 24, 100 - 90) = (76, 10). In full screen the point is scaled by 320 /
    // 1280 and 228 / 912, so (640, 456) becomes (160, 114).
    HotPointMarker(video, {0, 0, 1280, 912}, false, 100, 100, &mx, &my);
    EXPECT_EQ(mx, 76);
    EXPECT_EQ(my, 10);
    HotPointMarker(video, {0, 0, 1280, 912}, true, 640, 456, &mx, &my);
    EXPECT_EQ(mx, 160);
    EXPECT_EQ(my, 114);
}

TEST_F(KeysE2E, HotPointClickSendsTheCellPacket)
{
    StartDevice(Model("ZK40"));
    auto& c = env.app->C_ControlD;
    c.Clear();
    c.AddDevice(0, 1, 8, LINKED_MASTER);
    c.AddDevice(2400, 2, 11, LINKED_SLAVE);
    // The first slave, type 11 with id 2, is current, so the query goes out as CH=0 and MASTER=0
    // without the Pelco parameters.
    c.MakeCurrent(LINKED_SLAVE, 0);
    const LayoutRect video{24, 90, 344, 318};
    // dx = 103 and dy = 60 give col 102 / 20 = 5 and row 59 / 19 = 3, so the cell is 3 * 16 + 5 =
    // 0x35, which is byte 5 of the expected body.
    env.app->w_HotPointX = WORD(24 + 5 * 20 + 3);
    env.app->w_HotPointY = WORD(90 + 3 * 19 + 3);
    SendHotPoint(video, {}, false);
    EXPECT_EQ(LastBody(), B({0x07, 0xD0, 0x02, 0x3C, 0x52, 0x35, 0x00, 0x95, 0x01, 0x32}));
    EXPECT_EQ(LastQuery(), "Control=ZK10&CH=0&MASTER=0");
    // The marker is drawn for 4 frames, and its x is the click minus the video left edge: 103.
    EXPECT_EQ(env.app->w_MarkFrames, 4);
    EXPECT_EQ(env.app->w_MarkRect[0], 5 * 20 + 3);
    // A click outside the grid sends nothing.
    serial->ClearBodies();
    // x = 5 lies left of the video rectangle, so the click maps to no cell.
    env.app->w_HotPointX = 5;
    SendHotPoint(video, {}, false);
    EXPECT_TRUE(serial->Bodies().empty());
}

// ---------------------------------------------------------------- TURBO and Power
TEST(Turbo, ImagesFollowTheStateAndLayout)
{
    CgiTestEnv env;
    // ToggleTurbo returns the new state: on after the first call, off after the second.
    EXPECT_TRUE(ToggleTurbo());
    auto on = TurboKeyImages(1, true);
    // Eight key faces are returned; entry 0 is key 54 and entry 4 is key 30.
    ASSERT_EQ(on.size(), 8u);
    EXPECT_EQ(on[0].key, 54);
    EXPECT_EQ(on[0].normal, "BMP\\N_QVGA_LEFT_TURBO.bmp");
    EXPECT_EQ(on[0].hover, "BMP\\N_QVGA_LEFT_TURBO_OVER.bmp");
    EXPECT_EQ(on[4].key, 30);
    EXPECT_EQ(on[4].normal, "BMP\\2Col_zoom_turbo_in.bmp");
    EXPECT_EQ(on[4].hover, "BMP\\2Col_zoom_turbo_in_a.bmp");
    EXPECT_FALSE(ToggleTurbo());
    EXPECT_EQ(env.app->f_TurboOn.load(), 0u);
    auto off = TurboKeyImages(11, false);  // 11 mod 6 = 5: PAL small uses the PAL QVGA faces
    EXPECT_EQ(off[3].normal, "BMP\\P_QVGA_RIGHT.bmp");
    EXPECT_EQ(off[7].normal, "BMP\\2Col_focus_out.bmp");
}

TEST_F(KeysE2E, PowerSendsThePowerMacro)
{
    StartDevice(Model("ZK40"));
    CurrentMaster(8, 3);
    // With video not connected the power command is refused with message 4034.
    env.app->f_VideoConnected = 0;
    EXPECT_EQ(SendPowerCommand(), 0);
    EXPECT_EQ(env.messages->Ids().back(), 4034);
    env.app->f_VideoConnected = 1;
    EXPECT_EQ(SendPowerCommand(), 1);
    // The power macro uses the 0xA0 form with command 0x88 and data 0, so the checksum is 3 + 0x88
    // = 0x8B, followed by repeat 1 and 0x32.
    EXPECT_EQ(LastBody(), B({5, 0xA0, 3, 0x88, 0, (3 + 0x88) & 0xFF, 1, 0x32}));
    EXPECT_EQ(env.app->f_PowerOn.load(), 1u);
    // An unknown type gives message 4093, as a key press does.
    CurrentMaster(200, 3);
    EXPECT_EQ(SendPowerCommand(), 0);
    EXPECT_EQ(env.messages->Ids().back(), 4093);
}

// ---------------------------------------------------------------- picture settings and colour
TEST_F(KeysE2E, ResolutionAndQualityReachTheDeviceAndRestoreOnFailure)
{
    StartDevice(Model("ZK40"));
    auto& s = env.app->m_Setting;
    s.m_dwImageResolution = 0;
    // The toggle flips 0 and 1 and returns the new value, which the device session records.
    EXPECT_EQ(ToggleResolution(), 1u);
    EXPECT_EQ(dev->Sessions()[0].resolution, 1);
    EXPECT_EQ(ToggleResolution(), 0u);
    EXPECT_EQ(dev->Sessions()[0].resolution, 0);
    s.m_dwImageResolution = 2;  // small pictures: nothing is sent
    // Waits until login, device information and the two resolution requests are logged, so that
    // the count below shows a value of 2 sent nothing.
    const auto before = LogAtLeast(2 + 2).size();
    EXPECT_EQ(ToggleResolution(), 2u);
    EXPECT_EQ(dev->Requests().size(), before);
    s.m_dwImageResolution = 0;
    dev->SetFault({simdevice::FaultKind::Status, 1, "/Setresolution.cgi"});
    // A failed request keeps the value at 0 and raises message 4066.
    EXPECT_EQ(ToggleResolution(), 0u);
    EXPECT_EQ(env.messages->Ids().back(), 4066);

    s.m_dwAlarmTriggerQuality = 0;
    // Quality cycles 1, 2, 0, 1, starting from 0.
    const DWORD cycle[] = {1, 2, 0, 1};
    for (DWORD want : cycle) {
        EXPECT_EQ(CycleQuality(), want);
        EXPECT_EQ(dev->Sessions()[0].quality, static_cast<int>(want));
    }
    dev->SetFault({simdevice::FaultKind::Status, 1, "/Setquality.cgi"});
    // On failure the quality stays at the last value, 1, and message 4011 is shown.
    EXPECT_EQ(CycleQuality(), 1u);
    EXPECT_EQ(env.messages->Ids().back(), 4011);
}

TEST_F(KeysE2E, ColourFetchDefaultsAndFailure)
{
    simdevice::SerialSideOptions so;
    so.brightness = 72;
    so.hue = 30;
    so.contrast = 90;
    StartDevice(Model("ZK40"), so);
    ColourValues v;
    ASSERT_TRUE(FetchColour(&v));
    EXPECT_EQ(v.brightness, 72);
    EXPECT_EQ(v.contrast, 90);
    EXPECT_EQ(v.hue, 30);
    // For this reply the fetch reports contrast 128. A reply without a BRI key parses its
    // brightness as 0.
    serial->SetColour(0, 5, 6, false);
    ASSERT_TRUE(FetchColour(&v));
    EXPECT_EQ(v.contrast, 128);
    EXPECT_EQ(ParseColourReply("CON=1;").brightness, 0);
    dev->SetFault({simdevice::FaultKind::Status, 1, "/GetColor.cgi"});
    EXPECT_FALSE(FetchColour(&v));
    // A failed colour request returns false with message 4064.
    EXPECT_EQ(env.messages->Ids().back(), 4064);
}

// ---------------------------------------------------------------- configuration fetch
TEST_F(KeysE2E, ConfigurationFetchOrderByModelAndFirmware)
{
    struct Case {
        const char* model;
        const char* firmware;
        std::vector<std::string> options;
    } cases[] = {
        {"ZK10", "1020", {"IP", "ONLINE", "ALARM", "SECURE", "SMTP", "FTP", "RS485", "DVRLIVE", "DVRREC", "PPPOE", "DNS"}},
        {"ZK10", "1052", {"ALL"}},
        {"ZK40", "0002", {"IP", "ONLINE", "ALARM", "SECURE", "SMTP", "FTP", "RS485", "PERI", "SNTP", "PPPOE", "DNS"}},
        {"ZK50", "1010", {"ALL"}},
    };
    for (const auto& c : cases) {
        // Each case starts a new device; the previous one is stopped first, because TearDown only
        // stops the last.
        if (dev) dev->Stop();
        StartDevice(Model(c.model, c.firmware));
        // Login, the feature word (16/8/4-channel family) and device information
        // are logged before the log is cleared.
        LogAtLeast(std::string(c.model) == "ZK10" && std::string(c.firmware) >= "1035" ? 3 : 2);
        dev->ClearRequests();
        // The order the client asks in ...
        std::vector<std::string> order;
        // ConfigFetchOrder yields indexes into SysCfgOption, whose text is the Option value sent
        // to the device.
        for (BYTE option : ConfigFetchOrder()) order.push_back(SysCfgOption[option].text);
        EXPECT_EQ(order, c.options) << c.model << " " << c.firmware;
        // ... and what the device served (its log is kept in reply order, not request order).
        ASSERT_TRUE(FetchDeviceConfiguration()) << c.model << " " << c.firmware;
        std::vector<std::string> got;
        for (const auto& r : LogAtLeast(c.options.size()))
            for (const auto& p : r.params)
                if (p.first == "Option") got.push_back(p.second);
        std::vector<std::string> want = c.options;
        // Both lists are sorted because the log is in reply order.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.model << " " << c.firmware;
        // The first 24 bytes of the fetched IP section must match section 1 as the device holds
        // it.
        EXPECT_EQ(std::memcmp(env.app->DeviceConfig.Ip, dev->Section(1).data(), 24), 0) << c.model;
    }
    // The first failure ends the fetch.
    dev->SetFault({simdevice::FaultKind::Status, 1, "/GetSysCfg.cgi"});
    dev->ClearRequests();
    // With a fault on the first request, only one request is logged.
    EXPECT_FALSE(FetchDeviceConfiguration());
    EXPECT_EQ(LogAtLeast(1).size(), 1u);
}

// ---------------------------------------------------------------- toggles and status
TEST_F(KeysE2E, RetrAsksForTheOppositeState)
{
    StartDevice(Model("ZK10"));
    // Polls the log up to 500 times, 10 ms apart, until n /SetRetr.cgi requests appear, and
    // returns what it found.
    auto retrQueries = [&](size_t n) {
        std::vector<std::string> q;
        for (int i = 0; i < 500 && q.size() < n; ++i) {
            q.clear();
            for (const auto& r : dev->Requests())
                if (r.path == "/SetRetr.cgi") q.push_back(r.query);
            if (q.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return q;
    };
    env.app->C_ControlD.SetRetrState(0);
    ASSERT_TRUE(SendRetrToggle());
    auto q = retrQueries(1);
    ASSERT_EQ(q.size(), 1u);
    // From state 0, a SET=1 is requested.
    EXPECT_NE(q[0].find("SET=1"), std::string::npos);
    env.app->C_ControlD.SetRetrState(1);
    ASSERT_TRUE(SendRetrToggle());
    q = retrQueries(2);
    ASSERT_EQ(q.size(), 2u);
    // The two requests may be logged in either order, so either may hold the SET=0.
    EXPECT_TRUE(q[0].find("SET=0") != std::string::npos || q[1].find("SET=0") != std::string::npos);
    EXPECT_EQ(env.app->C_ControlD.GetRetrState(), 1);  // follows the device's report, not the press
}

TEST(SessionStatus, CodesByTable)
{
    struct Case {
        int code;
        uintptr_t value;
        StatusAction action;
        const char* text;
    } cases[] = {
        {0, 125, StatusAction::Text, "ESCAPED TIME:  02:05"},
        {0, 6000 + 59, StatusAction::Text, "ESCAPED TIME:  00:59"},
        {1, 0, StatusAction::Text, "Start login"},
        {2, 0, StatusAction::Text, "Server is too busy!! Try later !!"},
        {3, 0, StatusAction::Text, "Login process is failed,wait a moment !!"},
        {4, 0, StatusAction::None, ""},
        {5, 0, StatusAction::ConnectImage0, ""},
        {6, 0, StatusAction::ConnectImage1, ""},
        {7, 0, StatusAction::Text, "System relogin too many user.Wait for 40 sec!!\nApplication will try again."},
        {8, 0, StatusAction::RepaintBand, ""},
        {9, 0, StatusAction::None, ""},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(ShowStatusAction(c.code, c.value, &text), c.action) << c.code;
        EXPECT_EQ(text, c.text) << c.code;
    }
}

TEST(SessionKeys, ControlIdsToKeyIndexes)
{
    // Control 8250 plus k gives key k for keys 0 to 15. Two different controls, 8273 and 8573,
    // both give key 20, and an unknown id gives -1.
    EXPECT_EQ(KeyIndexOfControl(8250), 0);
    EXPECT_EQ(KeyIndexOfControl(8265), 15);
    EXPECT_EQ(KeyIndexOfControl(8273), 20);
    EXPECT_EQ(KeyIndexOfControl(8573), 20);
    EXPECT_EQ(KeyIndexOfControl(8291), 30);
    EXPECT_EQ(KeyIndexOfControl(8242), 56);
    EXPECT_EQ(KeyIndexOfControl(8355), 66);
    EXPECT_EQ(KeyIndexOfControl(1002), -1);
}

TEST(SessionSnapshot, NeedsStreamData)
{
    CgiTestEnv env;
    // Without stream data the snapshot is refused with message 4085, and recording reports
    // NotConnected.
    EXPECT_FALSE(RequestSnapshot());
    EXPECT_EQ(env.messages->Ids().back(), 4085);
    EXPECT_EQ(ToggleRecord(), RecordOutcome::NotConnected);
    env.app->f_VideoStarted = 1;
    // Once video has started, the request only raises f_SnapshotRequest.
    EXPECT_TRUE(RequestSnapshot());
    EXPECT_EQ(env.app->f_SnapshotRequest.load(), 1u);
}

// ---------------------------------------------------------------- alarm sound
namespace {
// Audio sink for the tests: it produces no sound and only counts writes.
class QuietSink : public AudioSink {
public:
    bool Open(const WaveFormat&) override { return true; }
    bool Write(const uint8_t*, size_t, plat::Waitable* stop) override
    {
        // Paces like a sound device: waits a little, but wakes for the stop.
        if (stop && plat::WaitForSingleObject(stop, 5) == plat::WAIT_OBJECT_0) return false;
        ++writes;
        return true;
    }
    void Close() override {}
    std::atomic<int> writes{0};
};
}  // namespace

TEST(AlarmSoundHandler, StartStopCyclesEndTheirThreads)
{
    CgiTestEnv env;
    env.app->m_Setting.m_strTriggerWavPath = std::string(HV_BIN_DIR) + "/alarm.wav";
    // Code 0 starts the alarm sound and 2 stops it. Each stop must end the player thread, leaving
    // no handle and no abandoned thread.
    SetAlarmSinkFactory([] { return std::make_unique<QuietSink>(); });
    const uint32_t abandoned = plat::AbandonedThreadCount();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(OnAlarmAudio(0), 0);
        EXPECT_EQ(env.app->f_AlarmAudioPlaying.load(), 1u);
        EXPECT_EQ(OnAlarmAudio(0), 0);  // already started: ignored
        EXPECT_EQ(OnAlarmAudio(2), 0);
        EXPECT_EQ(env.app->f_AlarmAudioStarted.load(), 0u);
        EXPECT_EQ(env.app->f_AlarmAudioPlaying.load(), 0u);
        EXPECT_FALSE(env.app->h_PlayAudioWavThread);
    }
    EXPECT_EQ(OnAlarmAudio(2), 0);  // a stop with nothing playing only resets the flags
    EXPECT_EQ(plat::AbandonedThreadCount(), abandoned);
    // With both the configured path and the program folder pointing nowhere, the start returns -1
    // with message 4096.
    env.app->m_Setting.m_strTriggerWavPath = "/nonexistent/x.wav";
    plat::SetProgramFolderOverride("/nonexistent/");
    EXPECT_EQ(OnAlarmAudio(0), -1);
    EXPECT_EQ(env.messages->Ids().back(), 4096);
    // These settings are global, so they are reset for later tests.
    plat::SetProgramFolderOverride("");
    SetAlarmSinkFactory(nullptr);
}

// A burst of event headers while the sound cannot load: one message for the
// failure, not one per event; once the sound loads again a new failure is told again.
TEST(AlarmSoundHandler, ASoundThatCannotLoadIsToldOnceForABurstOfEvents)
{
    CgiTestEnv env;
    SetAlarmSinkFactory([] { return std::make_unique<QuietSink>(); });
    plat::SetProgramFolderOverride("/nonexistent/");
    env.app->m_Setting.m_strTriggerWavPath = "/nonexistent/x.wav";
    auto count4096 = [&] {
        int n = 0;
        for (int id : env.messages->Ids()) n += id == 4096;
        return n;
    };
    // Fifty failed starts, each followed by a stop, raise message 4096 only once.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(OnAlarmAudio(0), -1);
        EXPECT_EQ(OnAlarmAudio(2), 0);
    }
    EXPECT_EQ(count4096(), 1);

    env.app->m_Setting.m_strTriggerWavPath = std::string(HV_BIN_DIR) + "/alarm.wav";
    // A start that succeeds clears the reported failure, so the next failing burst raises 4096
    // once more, for a total of 2.
    ASSERT_EQ(OnAlarmAudio(0), 0);
    EXPECT_EQ(OnAlarmAudio(2), 0);
    env.app->m_Setting.m_strTriggerWavPath = "/nonexistent/x.wav";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(OnAlarmAudio(0), -1);
    EXPECT_EQ(count4096(), 2);
    plat::SetProgramFolderOverride("");
    SetAlarmSinkFactory(nullptr);
}

// ---------------------------------------------------------------- CONNECT / DISCONNECT
TEST(ConnectCycle, TenCyclesLeaveNoThreadBehind)
{
    CgiTestEnv env;
    // A stand-in re-login thread that waits for its stop like the real one.
    auto stop = plat::CreateEvent(true, false);
    std::atomic<int> started{0}, ended{0};
    ReLoginHooks hooks;
    hooks.start = [&](uint32_t* id) {
        stop->Reset();
        ++started;
        return plat::CreateThread(
            [&, stop]() -> uint32_t {
                plat::WaitForSingleObject(stop, plat::INFINITE_WAIT);
                ++ended;
                return 0;
            },
            id);
    };
    hooks.signalStop = [stop] { stop->Set(); };
    SetReLoginHooks(hooks);
    const uint32_t abandoned = plat::AbandonedThreadCount();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(StartConnect());
        EXPECT_TRUE(env.app->h_ReLoginThread);
        env.app->f_VideoConnected = 1;
        DisconnectSession();
        EXPECT_FALSE(env.app->h_ReLoginThread);
        EXPECT_EQ(env.app->f_VideoConnected.load(), 0u);
    }
    // CONNECT twice: the first thread is ended before the second starts.
    ASSERT_TRUE(StartConnect());
    ASSERT_TRUE(StartConnect());
    DisconnectSession();
    // Ten cycles plus the two starts give 12 threads started, and all 12 ended.
    EXPECT_EQ(started.load(), 12);
    EXPECT_EQ(ended.load(), 12);
    EXPECT_EQ(plat::AbandonedThreadCount(), abandoned);
    SetReLoginHooks({});
}
