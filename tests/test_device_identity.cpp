// Model predicates, firmware comparison, feature bits and text helpers.
#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstring>
#include <string>

#include "kernel/app_globals.h"
#include "kernel/device_identity.h"

// Each row gives the expected answer of the four family predicates for one id. The known-model
// check must be true exactly when any of the four is. The rows add a lower-case id and ids one
// character too long or too short, and each of these must match no family.
TEST(DeviceIdentity, ModelPredicatesAreExactAndCaseSensitive)
{
    struct Case {
        const char* id;
        int zk10, zk40, zk50, zk60;
    } cases[] = {
        {"ZK10", 1, 0, 0, 0}, {"ZK20", 1, 0, 0, 0}, {"ZK30", 1, 0, 0, 0}, {"ZK40", 0, 1, 0, 0},
        {"ZK50", 0, 0, 1, 0}, {"ZK60", 0, 0, 0, 1}, {"ZK70", 0, 0, 0, 1}, {"ZK80", 0, 0, 0, 1},
        {"zk10", 0, 0, 0, 0}, {"ZK100", 0, 0, 0, 0}, {"ZK1", 0, 0, 0, 0},  {"", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The id is streamed into every expectation, so a failing row names the id that broke it.
        EXPECT_EQ(IsZK10Family(c.id), c.zk10) << c.id;
        EXPECT_EQ(IsZK40(c.id), c.zk40) << c.id;
        EXPECT_EQ(IsZK50(c.id), c.zk50) << c.id;
        EXPECT_EQ(IsZK60Family(c.id), c.zk60) << c.id;
        // The four flags are combined with OR. So {"ZK40",0,1,0,0} expects IsKnownModel to be
        // true, and {"zk10",0,0,0,0} expects it to be false.
        EXPECT_EQ(IsKnownModel(c.id), (c.zk10 | c.zk40 | c.zk50 | c.zk60) != 0) << c.id;
    }
}

TEST(DeviceIdentity, PredicatesOnStoredIdentity)
{
    // This no-argument form reads the stored identity through g_lpApp, and g_lpApp is set only on
    // the next lines. At this point the test expects 0 from it.
    EXPECT_EQ(IsZK40(), 0);  // no state: nothing matches
    AppGlobals app;
    // The no-argument predicates read through the global g_lpApp. It is pointed at this local
    // object, and the pointer is cleared at the end so that later tests never reach the object
    // after it is destroyed.
    g_lpApp = &app;
    app.str_ProductID = "ZK20";
    app.b_MultiCh = 1;
    // Two feature bits are stored here, so the checks below can tell a one-bit query apart from a
    // multi-bit query.
    app.dw_FeatureBits = FEATURE_RETR | FEATURE_OEM;
    app.str_FirmwareVersion = "1030";
    EXPECT_EQ(IsZK10Family(), 1);
    EXPECT_EQ(IsZK60Family(), 0);
    EXPECT_EQ(IsMultiCh(), 1);
    EXPECT_EQ(HasDeviceFeature(FEATURE_RETR), 1);
    EXPECT_EQ(HasDeviceFeature(FEATURE_PTZ_HOTPOINT), 0);
    // A mask of several bits is expected to give 1 when any one of them is stored. FEATURE_OEM is
    // set and FEATURE_PTZ_HOTPOINT is not, and the mask still counts.
    EXPECT_EQ(HasDeviceFeature(FEATURE_OEM | FEATURE_PTZ_HOTPOINT), 1);
    // With "1030" stored, the test expects the firmware to be older than fw::kNetworkUpgradeZK10
    // and not older than fw::kMailSenderZK10.
    EXPECT_TRUE(IsFirmwareOlderThan(fw::kNetworkUpgradeZK10));
    EXPECT_FALSE(IsFirmwareOlderThan(fw::kMailSenderZK10));
    // A three-character version is not reported as older. This matches CompareFirmwareVersion
    // returning -1 below when the two texts differ in length.
    app.str_FirmwareVersion = "103";  // malformed counts as new enough
    EXPECT_FALSE(IsFirmwareOlderThan(fw::kNetworkUpgradeZK10));
    // The global is cleared so later tests that read it without state do not see this test's
    // object.
    g_lpApp = nullptr;
}

TEST(DeviceIdentity, CompareFirmwareVersion)
{
    struct Case {
        const char* ref;
        const char* ver;
        int result;
    } cases[] = {{"1035", "1046", 1}, {"1035", "1035", 0}, {"1035", "1027", 2}, {"1035", "104", -1},
                 {"103", "1035", -1}, {"1035", "10355", -1}, {"0003", "0002", 2}, {"1007", "2000", 1}};
    // The cases fix the result codes. The result is 1 when ver is newer than ref ("1035" vs
    // "1046"), 0 when they are equal, and 2 when ver is older ("0003" vs "0002"). It is -1 when
    // the two texts differ in length ("1035" vs "104", "1035" vs "10355").
    for (const auto& c : cases) EXPECT_EQ(CompareFirmwareVersion(c.ref, c.ver), c.result) << c.ref << " " << c.ver;
}

TEST(DeviceIdentity, PeripheralCodes)
{
    // Code 25 maps to index 10 and back. Code 12 gives index 0, while code 9 keeps 9 as its index.
    EXPECT_EQ(PeripheralCodeToIndex(25), 10);
    EXPECT_EQ(PeripheralCodeToIndex(12), 0);
    EXPECT_EQ(PeripheralCodeToIndex(9), 9);
    EXPECT_EQ(PeripheralIndexToCode(10), 25);
    // Index 11 and index 255 have no code, and both are expected to give 0.
    EXPECT_EQ(PeripheralIndexToCode(11), 0);
    EXPECT_EQ(PeripheralIndexToCode(255), 0);
}

TEST(TextHelpers, FilterDigitText)
{
    struct Case {
        std::string in;
        char mode;
        std::string out;
        int result;
    } cases[] = {{"-12a3", 0, "-123", 1}, {"1-2", 0, "12", 1},   {"-12a3", 1, "123", 1},
                 {"--5", 0, "-5", 1},     {"abc", 2, "", 1},     {std::string(256, '1'), 1, std::string(256, '1'), 0},
                 {std::string(255, '1'), 1, std::string(255, '1'), 1}};
    // Each case is taken by value, and t is a fresh copy of the input. FilterDigitText rewrites
    // its argument in place, and the result is compared against out.
    for (auto c : cases) {
        std::string t = c.in;
        // In mode 0 one leading minus is kept and every other non-digit is dropped: "1-2" becomes
        // "12" and "--5" becomes "-5". Mode 1 drops the minus as well. A 256-character input
        // returns 0 and is left unchanged, while 255 characters still return 1.
        EXPECT_EQ(FilterDigitText(t, c.mode), c.result) << c.in;
        EXPECT_EQ(t, c.out) << c.in;
    }
}

TEST(TextHelpers, TwoStateSplit)
{
    char a[50], b[50];
    // Both buffers are filled with 'x' first, so a missing terminator would show up as a longer
    // string in EXPECT_STREQ.
    std::memset(a, 'x', 50);
    std::memset(b, 'x', 50);
    // The text is split at '$': the part before it goes to a, and the part after it goes to b.
    SplitTwoStateString("R.E.T.R.(Enable)$R.E.T.R.(Disable)", a, b);
    EXPECT_STREQ(a, "R.E.T.R.(Enable)");
    EXPECT_STREQ(b, "R.E.T.R.(Disable)");
    // Without a '$', the whole text goes to the first buffer and the second buffer gets only a
    // terminator.
    SplitTwoStateString("NoDollar", a, b);
    EXPECT_STREQ(a, "NoDollar");
    EXPECT_STREQ(b, "");
    // Each part is cut to 49 characters so the buffers stay terminated.
    SplitTwoStateString(std::string(80, 'p') + "$" + std::string(80, 'q'), a, b);
    // Each 80-character half is cut to 49 characters, which leaves the 50th byte of each buffer
    // for the terminator.
    EXPECT_EQ(std::strlen(a), 49u);
    EXPECT_EQ(std::strlen(b), 49u);
}

TEST(TextHelpers, ParseMacText)
{
    BYTE mac[6];
    // Twelve hex digits with no separators give six bytes, and upper-case and lower-case digits
    // are accepted alike.
    ASSERT_EQ(ParseMacText("00a0b1c2d3e4", mac), 1);
    const BYTE want[6] = {0x00, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4};
    EXPECT_EQ(std::memcmp(mac, want, 6), 0);
    // The bad inputs are a non-hex digit, eleven characters, thirteen characters, and no
    // characters at all.
    for (const char* bad : {"00a0b1c2d3eG", "00a0b1c2d3e", "00a0b1c2d3e45", ""}) {
        // mac is filled with 0xFF before each bad input. Every byte must then read 0, so a failed
        // parse is shown to clear all six bytes rather than leave earlier contents.
        std::memset(mac, 0xFF, 6);
        EXPECT_EQ(ParseMacText(bad, mac), 0) << bad;
        for (BYTE b : mac) EXPECT_EQ(b, 0) << bad;
    }
}

TEST(TextHelpers, HexTextToBytesNeverWritesPastTheBuffer)
{
    BYTE out[8];
    // Every byte, including the two past the six requested, starts as 0xEE. A write outside the
    // requested range, or any write on failure, would therefore show.
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(HexTextToBytes("00-a0-B1-c2-d3-e4", out, 6, '-'), 1);
    const BYTE want[6] = {0x00, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4};
    EXPECT_EQ(std::memcmp(out, want, 6), 0);
    // Only the six requested bytes change, and out[6] keeps its sentinel.
    EXPECT_EQ(out[6], 0xEE);
    std::memset(out, 0xEE, sizeof out);
    // Fourteen hex digits make seven bytes, one more than the count of 6. The call returns 0 and
    // no byte of out is touched.
    EXPECT_EQ(HexTextToBytes("00112233445566", out, 6, ':'), 0);  // 7 bytes do not fit
    for (BYTE b : out) EXPECT_EQ(b, 0xEE);
}

TEST(TextHelpers, SplitToBytes)
{
    BYTE ip[4];
    // Each dot-separated decimal part becomes one byte, in order.
    ASSERT_EQ(SplitToBytes("192.168.1.10", ip, 4, "."), 1);
    EXPECT_EQ(ip[0], 192);
    EXPECT_EQ(ip[1], 168);
    EXPECT_EQ(ip[2], 1);
    EXPECT_EQ(ip[3], 10);
    // Empty text, and text made only of separators, both fail.
    EXPECT_EQ(SplitToBytes("", ip, 4, "."), 0);
    EXPECT_EQ(SplitToBytes("...", ip, 4, "."), 0);
    // small has a fifth sentinel byte. Six parts for a count of 4 must fail without reaching it.
    BYTE small[5] = {9, 9, 9, 9, 0x55};
    EXPECT_EQ(SplitToBytes("1.2.3.4.5.6", small, 4, "."), 0);  // more parts than fit
    EXPECT_EQ(small[4], 0x55);
}

TEST(TextHelpers, TwoDigitText)
{
    EXPECT_EQ(TwoDigitText(7), "07");
    // Only the last two decimal digits are kept, padded with a leading zero: 2006 gives "06" and 7
    // gives "07".
    EXPECT_EQ(TwoDigitText(2006), "06");
    EXPECT_EQ(TwoDigitText(59), "59");
    EXPECT_EQ(TwoDigitText(0), "00");
}

TEST(DeviceIdentity, MmxAsTheProcessorReportsIt)
{
#if defined(__x86_64__) || defined(__i386__)
    // The processor's own answer: leaf 1, EDX bit 23.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when leaf 1 is not available. The test stops there rather than compare
    // against zeroed registers.
    ASSERT_TRUE(__get_cpuid(1, &eax, &ebx, &ecx, &edx));
    // Bit 23 of EDX from leaf 1 is the processor's own MMX flag, so IsMmxProcessor must agree with
    // it.
    EXPECT_EQ(IsMmxProcessor(), (edx >> 23) & 1 ? 1 : 0);
#else
    // On other architectures the helper is expected to report no MMX.
    EXPECT_EQ(IsMmxProcessor(), 0);  // no MMX outside the x86 family
#endif
}
