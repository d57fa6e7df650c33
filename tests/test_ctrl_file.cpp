// "CtrlFile.ini": line filter, tokens, loader rules and refusals, binding by
// device type name, and the macro expander's placeholders and first-byte forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/app_globals.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/cgi_test_env.h"
#include "support/scratch_dir.h"
#include "kernel/device/ctrl_file.h"

using testsupport::CgiTestEnv;

namespace {

// Builds a byte vector from int literals so expected bytes read like the file's own 0x tokens;
// each value is cast to BYTE, so anything above 255 would wrap.
std::vector<BYTE> Bytes(std::initializer_list<int> v)
{
    std::vector<BYTE> out;
    for (int b : v) out.push_back(static_cast<BYTE>(b));
    return out;
}

// Copies only the first length bytes, so comparisons ignore whatever the body's fixed buffer holds
// past the expanded command.
std::vector<BYTE> BodyOf(const Rs485CommandBody& b) { return std::vector<BYTE>(b.bytes, b.bytes + b.length); }

// Runs the loader over an in-memory text rather than a file. The returned table carries the
// devices, the issues, the named count and whether END was seen, so loader rules can be checked
// without the program folder.
CtrlFileTable Parse(const std::string& text)
{
    CtrlFileTable t;
    ParseCtrlFileImage(reinterpret_cast<const BYTE*>(text.data()), text.size(), t);
    return t;
}

// Only TooLong counts as a test failure here. After any other result the command is returned as
// the parser left it, and the expansion tests below use that command as is.
CtrlCommand Command(const std::string& line)
{
    CtrlCommand c;
    EXPECT_NE(ParseCtrlCommand(line, c), CtrlParse::TooLong);
    return c;
}

// An empty vector stands for a refused expansion, which the refusal checks below test with
// empty().
std::vector<BYTE> Expand(const CtrlCommand& c, BYTE repeat, const CtrlMacroContext& ctx)
{
    Rs485CommandBody body;
    if (!ExpandCtrlCommand(c, repeat, ctx, body)) return {};
    return BodyOf(body);
}

}  // namespace

// ---------------------------------------------------------------- lines and tokens
TEST(CtrlFileLines, FilterUpperCaseAndLength)
{
    // Each case pairs raw input with the upper-cased line ReadCtrlLine keeps and the input bytes
    // it consumed, newline included. Tabs, carriage returns and non-ASCII bytes are dropped while
    // spaces stay: "caf\xc3\xa9 ok\n" consumes 3 + 2 + 1 + 2 + 1 = 9 bytes but yields "CAF OK". A
    // 300-character line is cut to 129 characters, yet all 301 bytes up to the newline are
    // consumed, so the next read starts on the following line.
    struct Case {
        std::string in;
        std::string line;
        size_t used;
    } cases[] = {
        {"[Device Name]\nrest", "[DEVICE NAME]", 14},
        {"0x05\t0xFF\r\n", "0X050XFF", 11},
        {"caf\xc3\xa9 ok\n", "CAF OK", 9},
        {"no newline", "NO NEWLINE", 10},
        {"\n", "", 1},
        {std::string(300, 'a') + "\nx", std::string(129, 'A'), 301},
    };
    for (const auto& c : cases) {
        std::string line;
        size_t used = ReadCtrlLine(reinterpret_cast<const BYTE*>(c.in.data()), c.in.size(), line);
        EXPECT_EQ(line, c.line) << c.in;
        EXPECT_EQ(used, c.used) << c.in;
    }
}

TEST(CtrlFileLines, HexByteAndSections)
{
    // ParseHexByte takes the high digit, then the low one. A non-hex character counts as 0 in
    // either place, so 'A' followed by a space gives 0xA0.
    EXPECT_EQ(ParseHexByte('F', 'F'), 0xFF);
    EXPECT_EQ(ParseHexByte('0', '5'), 0x05);
    EXPECT_EQ(ParseHexByte('G', '5'), 0x05);  // not a digit: 0
    EXPECT_EQ(ParseHexByte('A', ' '), 0xA0);
    // A key section maps to its key index plus 2, and the two named sections have their own
    // constants. A name outside the table, such as [CHANNEL], gives CTRL_SEC_NONE rather than an
    // error.
    EXPECT_EQ(FindCtrlSection("[DEVICE NAME]"), CTRL_SEC_DEVICE_NAME);
    EXPECT_EQ(FindCtrlSection("[CH1]"), 2);          // key 0
    EXPECT_EQ(FindCtrlSection("[PIP]"), 21 + 2);     // key 21
    EXPECT_EQ(FindCtrlSection("[71013]"), 23 + 2);   // key 23
    EXPECT_EQ(FindCtrlSection("[TURBO]"), 59 + 2);   // key 59
    EXPECT_EQ(FindCtrlSection("[SEQUENCE]"), 66 + 2);
    EXPECT_EQ(FindCtrlSection("[DISPLAY]"), CTRL_SEC_DISPLAY);
    EXPECT_EQ(FindCtrlSection("[CHANNEL]"), CTRL_SEC_NONE);
}

TEST(CtrlFileTokens, CommandLines)
{
    // Each case gives the filtered line, the parse result, the stored data bytes (the count byte
    // excluded) and the placeholder mask, where bit i marks data byte i. In the first case 0X%D is
    // data byte 2, after FF and C0, so the mask is 0x4 and 0x0D is stored. In the third case 0X%Q
    // sets bit 1 even though Q is not a hex digit. A Short line keeps its declared count and pads
    // with zeros, so bCount matches the vector size in every case.
    struct Case {
        const char* line;
        CtrlParse result;
        std::vector<BYTE> bytes;
        DWORD mask;
    } cases[] = {
        {"0X05    0XFF    0XC0    0X%D    0X57    0X7F", CtrlParse::Ok, Bytes({0xFF, 0xC0, 0x0D, 0x57, 0x7F}), 0x4},
        {"0X050XFF", CtrlParse::Short, Bytes({0xFF, 0, 0, 0, 0}), 0},  // the tab example, one byte short
        {"0X02 0XZZ 0X%Q", CtrlParse::Ok, Bytes({0x00, 0x00}), 0x2},    // bad digits count as 0
        {"0X00", CtrlParse::Empty, {}, 0},
        {"0X02 0X11 0X22 0X33", CtrlParse::Ok, Bytes({0x11, 0x22}), 0},  // extra tokens are ignored
    };
    for (const auto& c : cases) {
        CtrlCommand cmd;
        EXPECT_EQ(ParseCtrlCommand(c.line, cmd), c.result) << c.line;
        EXPECT_EQ(cmd.pBytes, c.bytes) << c.line;
        EXPECT_EQ(cmd.dwPlaceholderMask, c.mask) << c.line;
        EXPECT_EQ(cmd.bCount, c.bytes.size()) << c.line;
    }
}

TEST(CtrlFileTokens, CountsThatWouldOverrunAreRefused)
{
    // The command starts with two bytes, so the refusals below can show that a TooLong parse
    // leaves the earlier command as it was.
    CtrlCommand cmd;
    cmd.bCount = 2;
    cmd.pBytes = Bytes({1, 2});
    // 62 bytes would make a 65-byte body.
    std::string line = "0X3E";
    // Sixty-two data tokens follow the 0X3E count. With the count byte in front and the repeat and
    // trailing bytes after, the body would be 1 + 62 + 2 = 65 bytes.
    for (int i = 0; i < 62; ++i) line += " 0X01";
    EXPECT_EQ(ParseCtrlCommand(line, cmd), CtrlParse::TooLong);
    EXPECT_EQ(cmd.bCount, 2);  // untouched
    // A count of 0xFF is refused on the count alone, although only one data token follows it.
    EXPECT_EQ(ParseCtrlCommand("0XFF 0X01", cmd), CtrlParse::TooLong);
    // 61 is the largest count.
    line = "0X3D";
    for (int i = 0; i < 61; ++i) line += " 0X01";
    // 1 + 61 + 2 = 64 bytes, the largest body the parser accepts; this command replaces the
    // two-byte one.
    EXPECT_EQ(ParseCtrlCommand(line, cmd), CtrlParse::Ok);
    EXPECT_EQ(cmd.bCount, 61);
    // A placeholder past byte 32 has no mark bit.
    line = "0X22";
    for (int i = 0; i < 32; ++i) line += " 0X01";
    line += " 0X%D";
    // The 0X%D is data byte index 32, one past the 32 bits of the DWORD mask. The refusal keeps
    // the 61-byte command stored just before.
    EXPECT_EQ(ParseCtrlCommand(line, cmd), CtrlParse::PlaceholderTooFar);
    EXPECT_EQ(cmd.bCount, 61);
}

// ---------------------------------------------------------------- the loader
TEST(CtrlFileLoader, SectionsParametersAndNames)
{
    // The text mixes case, stray spaces and a CRLF ending, so section names and tokens are matched
    // only after filtering. Each [DEVICE NAME] opens the next of the declared devices, and
    // parameter, command and [DISPLAY] lines go to the device opened last. Under [EOF] lines are
    // skipped until END, and nothing after END is read, so the third name makes no device and
    // named stays 2.
    auto t = Parse(
        "; comment\n"
        "[device number]\n2\n"
        "[Device Name]\nptz pelco d\n"
        "[Parameter]\n%0 = 0x11\n  %9=0XaB\n"
        "[POWER]\n0x05    0xFF    0xC0    0x%d    0x57    0x7F\n"
        "[ZOOM]\n0x05 0xA0 0x%D 0x20 0x00 0x%6\r\n"
        "[DISPLAY]\n7\n"
        "[DEVICE NAME]\nPTZ\n"
        "[CH1]\n0x00\n"
        "[EOF]\nnot the end\nEND\n"
        "[DEVICE NAME]\nAFTER END\n");
    ASSERT_EQ(t.devices.size(), 2u);
    EXPECT_TRUE(t.issues.empty());
    EXPECT_TRUE(t.sawEnd);
    EXPECT_EQ(t.named, 2);
    const CtrlDevice& d = t.devices[0];
    EXPECT_STREQ(d.szName, "PTZ PELCO D");
    EXPECT_EQ(d.bParams[0], 0x11);
    EXPECT_EQ(d.bParams[9], 0xAB);
    EXPECT_EQ(d.cmdPower.pBytes, Bytes({0xFF, 0xC0, 0x0D, 0x57, 0x7F}));
    EXPECT_EQ(d.cmdPower.dwPlaceholderMask, 0x4u);  // 0x%d is the device id after upper-casing
    // Each command points back at its device. The expansion tests set this pointer by hand to
    // supply the %0 to %9 parameters.
    EXPECT_EQ(d.cmdPower.pOwner, &d);
    // [ZOOM] is stored as key command 42, and its 0x%6 token is stored as 0x06.
    EXPECT_EQ(d.cmdKeys[42].pBytes, Bytes({0xA0, 0x0D, 0x20, 0x00, 0x06}));
    EXPECT_EQ(d.bDisplay, 7);
    EXPECT_STREQ(t.devices[1].szName, "PTZ");
    // "0x00" under [CH1] is an Empty command: the key keeps no bytes and, as the empty issues list
    // shows, no message is raised.
    EXPECT_EQ(t.devices[1].cmdKeys[0].bCount, 0);
}

TEST(CtrlFileLoader, MalformedFilesGiveMessagesAndStoreNothingHarmful)
{
    // Each case lists the recorded message ids in order and how many devices survive. Here 4084
    // comes with misplaced or out-of-range lines and 4051 with command lines whose count is short,
    // too large or missing. A device number too large to hold stores no count, so the name after
    // it is refused as well and no device is made.
    struct Case {
        const char* name;
        std::string text;
        std::vector<int> messages;
        size_t devices;
    } cases[] = {
        {"unknown section", "[DEVICE NUMBER]\n1\n[DEVICE NAME]\nX\n[CHANNEL]\n0x01 0x02\n0x01 0x03\n",
         {4084, 4084}, 1},
        {"data before any section", "hello\n[DEVICE NUMBER]\n1\n", {4084}, 1},
        {"name before number", "[DEVICE NAME]\nX\n[DEVICE NUMBER]\n1\n", {4084}, 1},
        {"command before name", "[DEVICE NUMBER]\n1\n[POWER]\n0x01 0x02\n", {4084}, 1},
        {"more names than declared", "[DEVICE NUMBER]\n1\n[DEVICE NAME]\nA\nB\n[POWER]\n0x01 0x02\n", {4084, 4084}, 1},
        {"huge device number", "[DEVICE NUMBER]\n4000000000\n[DEVICE NAME]\nA\n", {4084, 4084}, 0},
        {"second device number", "[DEVICE NUMBER]\n1\n2\n", {4084}, 1},
        {"bad parameter digit", "[DEVICE NUMBER]\n1\n[DEVICE NAME]\nA\n[PARAMETER]\n%X = 0x11\n", {4084}, 1},
        {"short command", "[DEVICE NUMBER]\n1\n[DEVICE NAME]\nA\n[POWER]\n0x03 0x01\n", {4051}, 1},
        {"overlong command", "[DEVICE NUMBER]\n1\n[DEVICE NAME]\nA\n[POWER]\n0x40 0x01\n", {4051}, 1},
        {"no count", "[DEVICE NUMBER]\n1\n[DEVICE NAME]\nA\n[POWER]\nnothing\n", {4051}, 1},
        {"display out of range", "[DEVICE NUMBER]\n1\n[DEVICE NAME]\nA\n[DISPLAY]\n300\n", {4084}, 1},
        {"binary garbage", std::string("\x00\xff\x01[\x80\nzz\xfe", 9), {4084}, 0},
    };
    for (const auto& c : cases) {
        auto t = Parse(c.text);
        std::vector<int> ids;
        for (const auto& i : t.issues) ids.push_back(i.messageId);
        EXPECT_EQ(ids, c.messages) << c.name;
        EXPECT_EQ(t.devices.size(), c.devices) << c.name;
        // In every case each stored power command stays within kCtrlMaxCommandBytes, and its byte
        // vector is exactly as long as its count.
        for (const auto& d : t.devices) {
            EXPECT_LE(d.cmdPower.bCount, kCtrlMaxCommandBytes) << c.name;
            EXPECT_EQ(d.cmdPower.pBytes.size(), d.cmdPower.bCount) << c.name;
        }
    }
    // The short command keeps its count with zeros; the overlong one stores nothing.
    auto shortCmd = Parse("[DEVICE NUMBER]\n1\n[DEVICE NAME]\nA\n[POWER]\n0x03 0x01\n");
    // Count 3 with one data byte: the 0x01 is kept, and two zeros fill up to the count.
    EXPECT_EQ(shortCmd.devices[0].cmdPower.pBytes, Bytes({0x01, 0, 0}));
    auto longCmd = Parse("[DEVICE NUMBER]\n1\n[DEVICE NAME]\nA\n[POWER]\n0x40 0x01\n");
    // A count of 0x40 means 64 data bytes, past the 61 allowed, so the command stays empty.
    EXPECT_EQ(longCmd.devices[0].cmdPower.bCount, 0);
}

TEST(CtrlFileLoader, SecondLineReplacesTheCommandWhole)
{
    // The first line sets mask bits for 0x%D and 0x%1; the second line has no placeholders at all.
    auto t = Parse("[DEVICE NUMBER]\n1\n[DEVICE NAME]\nA\n[POWER]\n0x02 0x%D 0x%1\n0x02 0x10 0x11\n");
    EXPECT_EQ(t.devices[0].cmdPower.pBytes, Bytes({0x10, 0x11}));
    EXPECT_EQ(t.devices[0].cmdPower.dwPlaceholderMask, 0u);  // no stale marks from the first line
}

TEST(CtrlFileLoader, LoadFromProgramFolderShowsMessagesBounded)
{
    // CgiTestEnv supplies the app globals and records message boxes. The scratch folder becomes
    // the program folder, so LoadCtrlFile looks for CtrlFile.ini there.
    CgiTestEnv env;
    ScratchDir dir;
    plat::SetProgramFolderOverride(dir.Path());
    // No file: 4094 and failure.
    EXPECT_EQ(LoadCtrlFile(), 0);
    EXPECT_EQ(env.messages->Ids(), std::vector<int>{4094});
    env.messages->Clear();
    // Fifty lines in an unknown section: a bounded number of boxes.
    std::string text = "[DEVICE NUMBER]\n1\n[DEVICE NAME]\nCAMERA\n[POWER]\n0x01 0x99\n[CHANNEL]\n";
    // The table collects fifty issues, one per line, but only kCtrlMaxMessages boxes are shown,
    // each 4084. The device itself still loads, and the call returns 1.
    for (int i = 0; i < 50; ++i) text += "0x01 0x02\n";
    dir.Write("CtrlFile.ini", text);
    EXPECT_EQ(LoadCtrlFile(), 1);
    EXPECT_EQ(env.messages->Ids(), std::vector<int>(kCtrlMaxMessages, 4084));
    EXPECT_EQ(env.app->dw_CtrlDeviceCount, 1u);
    ASSERT_EQ(env.app->p_CtrlDevices.size(), 1u);
    // The owner pointer points into the app's device vector, where the device was stored, not into
    // the parsed table it came from.
    EXPECT_EQ(env.app->p_CtrlDevices[0].cmdPower.pOwner, &env.app->p_CtrlDevices[0]);
    // Binding is by exact name, so the only device, CAMERA, binds to type 0. Types 26 and 255 lie
    // past the 26 names and give null, like the unbound type 8.
    BindCtrlFileDevices();
    EXPECT_EQ(CtrlDeviceOfType(0), &env.app->p_CtrlDevices[0]);
    EXPECT_EQ(CtrlDeviceOfType(8), nullptr);
    EXPECT_EQ(CtrlDeviceOfType(26), nullptr);
    EXPECT_EQ(CtrlDeviceOfType(255), nullptr);
    // Clearing the override keeps later tests from reading this scratch folder.
    plat::SetProgramFolderOverride("");
}

TEST(CtrlFileLoader, OurDefaultFileLoadsCleanAndBindsEveryType)
{
    CgiTestEnv env;
    // Loads the shipped file by path from the source tree, bypassing the program folder. No
    // message box may be shown.
    ASSERT_EQ(LoadCtrlFileFrom(std::string(HV_SOURCE_DIR) + "/tools/data/CtrlFile.ini"), 1);
    EXPECT_TRUE(env.messages->Ids().empty());
    BindCtrlFileDevices();
    // Each of the 26 type names must bind to a device of exactly that name that has a non-empty
    // power command.
    for (unsigned t = 0; t < 26; ++t) {
        const CtrlDevice* d = CtrlDeviceOfType(t);
        ASSERT_NE(d, nullptr) << t;
        EXPECT_EQ(DeviceTypeNames()[t], d->szName);
        EXPECT_GT(d->cmdPower.bCount, 0) << t;
    }
}

TEST(CtrlFileLoader, BuiltInDefaultTextRoundTrips)
{
    CgiTestEnv env;
    ScratchDir dir;
    // The built-in text is written out and read back byte for byte, so the writer adds nothing to
    // DefaultCtrlFileText.
    ASSERT_TRUE(WriteDefaultCtrlFile(dir.File("CtrlFile.ini")));
    std::string text = dir.Read("CtrlFile.ini");
    EXPECT_EQ(text, DefaultCtrlFileText());
    EXPECT_NE(text.find("(Length) (Command1...Command2...) (Repeat times) (Repeat interval)"), std::string::npos);
    // Placeholders must appear with single percent signs, the form the parser reads as 0X%D and so
    // on.
    EXPECT_EQ(text.find("%%"), std::string::npos);
    // Parsing the built-in text gives exactly one device, named "4CH DVR".
    auto t = Parse(text);
    ASSERT_EQ(t.devices.size(), 1u);
    EXPECT_STREQ(t.devices[0].szName, "4CH DVR");
    // Its "[Parameter]" stands before the first device: refused, not stored anywhere.
    EXPECT_EQ(t.devices[0].bParams[0], 0);
    EXPECT_EQ(t.devices[0].cmdPower.pBytes, Bytes({0xFF, 0xC0, 0x0D, 0x57, 0x7F}));
    // That line, and the "[Channel]" block (no section of the table), one message per line.
    EXPECT_EQ(t.issues.size(), 1u + 18u);
    EXPECT_TRUE(t.sawEnd);
    // Writing into a folder that does not exist fails and shows message 4009 as the last box.
    EXPECT_FALSE(WriteDefaultCtrlFile(dir.File("no/such/folder/CtrlFile.ini")));
    EXPECT_EQ(env.messages->Ids().back(), 4009);
}

// ---------------------------------------------------------------- binding
TEST(CtrlFileBinding, ByExactNameFirstMatch)
{
    // Three devices: "ptz pelco d", which is upper-cased on load, then two named PTZ.
    auto t = Parse("[DEVICE NUMBER]\n3\n[DEVICE NAME]\nptz pelco d\n[DEVICE NAME]\nPTZ\n[DEVICE NAME]\nPTZ\n");
    std::vector<std::string> names = {"PTZ", "PTZ PELCO D", "PTZ PELCO", "ptz"};
    // MatchCtrlDevices returns one pointer per name, in the order of the names. Each points at the
    // first device in file order with exactly that name, or is null.
    auto bound = MatchCtrlDevices(names, t.devices);
    EXPECT_EQ(bound[0], &t.devices[1]);  // the first of two
    EXPECT_EQ(bound[1], &t.devices[0]);
    EXPECT_EQ(bound[2], nullptr);        // whole names only
    EXPECT_EQ(bound[3], nullptr);        // case-sensitive (file names are upper-cased)
    // The type name list has 26 entries; the spellings at 25 and 9 are checked as they stand.
    EXPECT_EQ(DeviceTypeNames().size(), 26u);
    EXPECT_EQ(DeviceTypeNames()[25], "PTZ PELCO D");
    EXPECT_EQ(DeviceTypeNames()[9], "4CH MEPG2 DVR");
}

// ---------------------------------------------------------------- expansion
TEST(CtrlMacroExpand, PlaceholdersInTheOrdinaryForm)
{
    // Parameters 0 to 9 hold 0x10 to 0x19, so a placeholder that reads parameter n shows up as
    // 0x1n.
    CtrlDevice owner;
    for (int i = 0; i < 10; ++i) owner.bParams[i] = static_cast<BYTE>(0x10 + i);
    CtrlMacroContext ctx;
    ctx.userWeight = 40;
    ctx.masterId = 3;
    ctx.slaveId = 9;
    // In the ordinary form the body is the count byte, the data bytes with placeholders filled in,
    // the repeat count, then a fixed 0x32. %D gives the master id, 3. %6 gives the low byte of the
    // sum of the data bytes after the first: 0x03 + 0x20 + 0x00 = 0x23. %2 sums every data byte
    // before it: 0x10 + 0x20 + 0x30 + 0xF0 = 0x150, which gives 0x50. With bSlaveForB set, %B
    // gives the slave id 9 instead of the master id.
    struct Case {
        const char* line;
        bool slaveForB;
        BYTE repeat;
        std::vector<BYTE> body;
    } cases[] = {
        // The PTZ zoom with master id 3.
        {"0X05 0XA0 0X%D 0X20 0X00 0X%6", false, 1, Bytes({5, 0xA0, 3, 0x20, 0, 0x23, 1, 0x32})},
        // %2 at the last of five bytes: the sum of the four before it.
        {"0X05 0X10 0X20 0X30 0XF0 0X%2", false, 1, Bytes({5, 0x10, 0x20, 0x30, 0xF0, 0x50, 1, 0x32})},
        // %1 the user's weight, %B master or slave id, parameters, zeros.
        {"0X08 0X%1 0X%B 0X%0 0X%9 0X%A 0X%C 0X%E 0X%F", false, 10,
         Bytes({8, 40, 3, 0x10, 0x19, 0, 0, 0, 0, 10, 0x32})},
        {"0X01 0X%B", true, 1, Bytes({1, 9, 1, 0x32})},
        {"0X04 0X01 0X%3 0X%4 0X%5", false, 1, Bytes({4, 1, 0x13, 0x14, 0x15, 1, 0x32})},  // not first: parameters
    };
    for (const auto& c : cases) {
        CtrlCommand cmd = Command(c.line);
        cmd.pOwner = &owner;
        ctx.bSlaveForB = c.slaveForB;
        EXPECT_EQ(Expand(cmd, c.repeat, ctx), c.body) << c.line;
    }
}

TEST(CtrlMacroExpand, SecondAlternativeForm)
{
    CtrlMacroContext ctx;
    ctx.masterId = 7;
    // A leading 0X%A selects this form. The count 2 after it covers the first alternative (A5 41),
    // a 0x0A byte follows, then count 5 and the second alternative, which alone is expanded. With
    // master id 7 and weight 60, %2 sums 0xA5 + 7 + 0x41 + 60 = 0x129, giving 0x29. The context is
    // read at expansion time, so setting the weight after parsing still counts.
    CtrlCommand cmd = Command("0X0B 0X%A 0X02 0XA5 0X41 0X0A 0X05 0XA5 0X%D 0X41 0X%1 0X%2");
    ctx.userWeight = 60;
    EXPECT_EQ(Expand(cmd, 1, ctx), Bytes({5, 0xA5, 7, 0x41, 60, (0xA5 + 7 + 0x41 + 60) & 0xFF, 1, 0x32}));
    // No 0x0A marker, or a second count that overruns the command: nothing.
    EXPECT_TRUE(Expand(Command("0X03 0X%A 0X01 0X02"), 1, ctx).empty());
    EXPECT_TRUE(Expand(Command("0X04 0X%A 0X0A 0X05 0X01"), 1, ctx).empty());
}

TEST(CtrlMacroExpand, ActionPresetForm)
{
    CtrlMacroContext ctx;
    ctx.masterId = 2;
    // The first 0X%7 is followed by count 5 and one alternative (A0 %D 07 03 %6); a second marked
    // 0X%7 opens the other. presetMode picks which one is expanded. %6 then sums the bytes after
    // the first: 2 + 7 + 3 = 12 or 2 + 3 + 3 = 8.
    CtrlCommand cmd = Command("0X0E 0X%7 0X05 0XA0 0X%D 0X07 0X03 0X%6 0X%7 0X05 0XA0 0X%D 0X03 0X03 0X%6");
    ctx.presetMode = false;
    EXPECT_EQ(Expand(cmd, 1, ctx), Bytes({5, 0xA0, 2, 0x07, 3, 2 + 7 + 3, 1, 0x32}));
    ctx.presetMode = true;
    EXPECT_EQ(Expand(cmd, 1, ctx), Bytes({5, 0xA0, 2, 0x03, 3, 2 + 3 + 3, 1, 0x32}));
    // A literal 7 does not start the second alternative; without a marked one PRESET sends nothing.
    EXPECT_TRUE(Expand(Command("0X04 0X%7 0X02 0X07 0X07"), 1, ctx).empty());
    // A first count past the command's end.
    ctx.presetMode = false;
    EXPECT_TRUE(Expand(Command("0X03 0X%7 0X09 0X01"), 1, ctx).empty());
}

TEST(CtrlMacroExpand, VariableForm)
{
    CtrlDevice owner;
    owner.bParams[0] = 0x55;
    CtrlMacroContext ctx;
    ctx.masterId = 4;
    ctx.userWeight = 20;
    // A leading 0X%3 selects the variable form. The next byte N is written first, the body is N +
    // 3 bytes long, and zeros fill whatever the items leave. In the first case N = 5, giving 8
    // bytes: 5, A5, master id 4, 41, weight 20, their sum's low byte (0xA5 + 4 + 0x41 + 20 =
    // 0xFE), then two zeros. In the third case N = 3, and %2 sums 0 + 1.
    struct Case {
        const char* line;
        std::vector<BYTE> body;
    } cases[] = {
        // Ends at a 0 item past N; length N + 3 with zeros after.
        {"0X08 0X%3 0X05 0XA5 0X%D 0X41 0X%1 0X%2 0X00", Bytes({5, 0xA5, 4, 0x41, 20, (0xA5 + 4 + 0x41 + 20) & 0xFF, 0, 0})},
        // %4 x emits x (sum only), %5 x emits and ends; parameters give 0 here.
        {"0X09 0X%3 0X04 0X%4 0X%D 0X%0 0X%5 0X77 0X99 0X98", Bytes({4, 0x0D, 0, 0x77, 0, 0, 0})},
        // A 0 item inside N is a byte like any other.
        {"0X05 0X%3 0X03 0X00 0X01 0X%2", Bytes({3, 0, 1, 1, 0, 0})},
        // Ends with the command's bytes.
        {"0X03 0X%3 0X02 0X11", Bytes({2, 0x11, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        CtrlCommand cmd = Command(c.line);
        cmd.pOwner = &owner;
        EXPECT_EQ(Expand(cmd, 1, ctx), c.body) << c.line;
    }
    // A count the body cannot hold.
    CtrlCommand big = Command("0X02 0X%3 0X3E");
    EXPECT_TRUE(Expand(big, 1, ctx).empty());
}

TEST(CtrlMacroExpand, HandMadeCommandsCannotOverrun)
{
    CtrlMacroContext ctx;
    CtrlCommand cmd;
    // Commands built by hand, not by the parser, are checked again at expansion. A count above the
    // stored bytes, a count of 62 (one past the parser's 61) and a zero count all give no body.
    cmd.bCount = 10;
    cmd.pBytes = Bytes({1, 2, 3});  // fewer bytes than the count
    EXPECT_TRUE(Expand(cmd, 1, ctx).empty());
    cmd.bCount = 62;
    cmd.pBytes.assign(62, 1);
    EXPECT_TRUE(Expand(cmd, 1, ctx).empty());
    cmd.bCount = 0;
    EXPECT_TRUE(Expand(cmd, 1, ctx).empty());
}

// ---------------------------------------------------------------- the query
TEST(CtrlRs485Query, ShapesByModeSlaveAndMaster)
{
    // Each case gives a target, whether the hot-point variant is asked for, and the exact query. A
    // multi-channel device entry sends only MASTER=1. Its cameras send CH one lower than the
    // camera number, so camera 2 gives CH=1, with MASTER=0 placed before any PELOCO pair. A video
    // server master instead puts MASTER=1 after the Pelco pair. The hot-point variant drops the
    // Pelco pair for the PTZ PELCO D target but keeps it for the type-18 Pelco target.
    struct Case {
        const char* name;
        Rs485Target t;
        bool hotPoint;
        const char* url;
    } cases[] = {
        {"multi-channel, device", {true, false, true, 0, 19, 19, 0}, false, "/RS485Cmd.cgi?Control=ZK10&MASTER=1"},
        {"multi-channel, camera 2 Pelco", {true, false, true, 2, 18, 18, 0}, false,
         "/RS485Cmd.cgi?Control=ZK10&CH=1&MASTER=0&PELOCO=1&PROTOCOL=PELCO"},
        {"multi-channel, camera 1", {true, false, true, 1, 8, 8, 0}, false, "/RS485Cmd.cgi?Control=ZK10&CH=0&MASTER=0"},
        {"slave", {false, false, false, 1, 11, 19, 11}, false, "/RS485Cmd.cgi?Control=ZK10&CH=1&MASTER=0"},
        {"Pelco slave", {false, true, false, 0, 18, 19, 18}, false,
         "/RS485Cmd.cgi?Control=ZK10&CH=0&MASTER=0&PELOCO=1&PROTOCOL=PELCO"},
        {"DVR master", {false, false, true, 3, 19, 19, 0}, false, "/RS485Cmd.cgi?Control=ZK10&MASTER=1"},
        {"video server master", {false, true, true, 2, 8, 8, 0}, false, "/RS485Cmd.cgi?Control=ZK10&CH=2&MASTER=1"},
        {"video server Pelco D master", {false, true, true, 0, 25, 25, 0}, false,
         "/RS485Cmd.cgi?Control=ZK10&CH=0&PELOCO=1&PROTOCOL=PELCO&MASTER=1"},
        {"hot point, Pelco D master", {false, true, true, 0, 25, 25, 0}, true,
         "/RS485Cmd.cgi?Control=ZK10&CH=0&MASTER=1"},
        {"hot point, Pelco master", {false, true, true, 0, 18, 18, 0}, true,
         "/RS485Cmd.cgi?Control=ZK10&CH=0&PELOCO=1&PROTOCOL=PELCO&MASTER=1"},
    };
    CgiTestEnv env;
    for (const auto& c : cases) EXPECT_EQ(BuildRs485Url(c.t, c.hotPoint), c.url) << c.name;
    // Once a session id is set, the query ends with a Cookie parameter carrying it. The
    // one-argument call gives the first case's query plus that cookie.
    std::strcpy(g_szSessionID, "ABC123");
    EXPECT_EQ(BuildRs485Url(cases[0].t), "/RS485Cmd.cgi?Control=ZK10&MASTER=1&Cookie=ABC123");
}

TEST(CtrlRs485Query, UserWeightIsTheSessionsLevel)
{
    CgiTestEnv env;
    struct Case {
        WORD level;
        BYTE weight;
    } cases[] = {{30, 60}, {20, 40}, {0, 4}, {10, 20}, {99, 20}};
    // Levels map to weights 30→60, 20→40, 10→20 and 0→4, and the unlisted level 99 falls back to
    // 20, the same as 10. CurrentUserWeight and the macro context must agree in every case.
    for (const auto& c : cases) {
        env.app->w_UserLevel = c.level;
        env.app->b_UserLevelIndex = 0;  // a stale row index does not lend SUPERVISOR rights
        EXPECT_EQ(CurrentUserWeight(), c.weight) << c.level;
        EXPECT_EQ(CurrentMacroContext().userWeight, c.weight) << c.level;
    }
}
