/*
 * Tests CSettingINI's loading and saving of Setting.ini, and the profile reader and writer beneath
 * it. The cases cover defaults on a missing file, fallback of out-of-range values, folder
 * separators, files with a byte-order mark, CR-only line ends or UTF-16, keeping foreign content,
 * and the missing-desktop report. The fixture points the program and desktop folders at a scratch
 * directory and captures messages in a recording sink. Get reads the file back on its own through
 * ProfileDocument, under section "Halvetra", so each check sees what Save put on disk.
 */
#include <gtest/gtest.h>

#include "kernel/setting_ini.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "support/scratch_dir.h"

namespace {
// SetUp runs before each CSettingINI is built, so the folder-based defaults in every test come
// from the scratch directory.
class SettingsTest : public ::testing::Test {
protected:
    // The desktop folder is created, not just named, so the default folders point at an existing
    // directory and no message is reported.
    void SetUp() override
    {
        plat::SetProgramFolderOverride(dir.Path());
        plat::SetDesktopFolderOverride(std::optional<std::string>(dir.Path() + "Desktop"));
        plat::CreateDirectory(dir.Path() + "Desktop");
        previousSink = plat::SetMessageSink(sink);
    }
    // TearDown puts back the previous sink and clears both folder overrides, so later tests see
    // the real folders.
    void TearDown() override
    {
        plat::SetMessageSink(previousSink);
        plat::SetProgramFolderOverride("");
        plat::SetDesktopFolderOverride(std::nullopt);
    }
    // The file is parsed anew on each call, so a value still in memory but never saved cannot
    // pass. "<missing>" tells an absent key apart from an empty value.
    std::string Get(const std::string& key) const
    {
        return plat::ProfileDocument::Load(dir.File("Setting.ini")).Get("Halvetra", key).value_or("<missing>");
    }
    ScratchDir dir;
    // Records the ids of reported messages; tests compare them against an empty list or an
    // expected list.
    std::shared_ptr<plat::RecordingMessageSink> sink = std::make_shared<plat::RecordingMessageSink>();
    // The sink that was active before SetUp, restored in TearDown.
    std::shared_ptr<plat::MessageSink> previousSink;
};
}  // namespace

TEST_F(SettingsTest, MissingFileGivesDefaultsAndFirstSaveWritesEveryKey)
{
    BYTE turbo = 0;
    CSettingINI s;
    // The turbo repeat step is not a member but is reached through this pointer, so Load writes 5
    // into the local byte; every test that checks it sets the pointer first.
    s.m_pTurboRepeatStep = &turbo;
    ASSERT_EQ(s.Load(), 1);
    EXPECT_EQ(s.m_strServerName, "192.168.1.10");
    EXPECT_EQ(s.m_wWebPort, 80);
    EXPECT_EQ(s.m_dwImageResolution, 1u);
    EXPECT_EQ(s.m_dwContrast, 96u);
    EXPECT_EQ(s.m_wSearchListMaxNumber, 128);
    EXPECT_EQ(s.m_wLastConnectionMAC1, 255);
    EXPECT_EQ(s.m_bAlarmTriggerRecord, 1);
    EXPECT_EQ(turbo, 5);
    // The program folder is the scratch path itself, and "Desktop" is appended to it without a
    // separator.
    EXPECT_EQ(s.m_strProgramFolder, dir.Path());
    EXPECT_EQ(s.m_strRecordPath, dir.Path() + "Desktop");
    // Of the desktop-based folders, only the firmware upgrade path gets a trailing '/'.
    EXPECT_EQ(s.m_strUpgradeFWPath, dir.Path() + "Desktop/");
    EXPECT_EQ(s.m_strNetworkFileDirectory, dir.Path() + "Desktop");  // the user's folder
    EXPECT_EQ(s.m_strTriggerWavPath, dir.Path() + "alarm.wav");
    EXPECT_TRUE(sink->Ids().empty());

    s.m_strPassword = "secret-word";
    ASSERT_EQ(s.Save(), 1);
    // Every key a first Save must write, spelled exactly as the file stores it, with its default
    // value as text.
    const std::pair<const char*, const char*> expected[] = {
        {"brightness", "0"}, {"contrast", "96"}, {"saturation", "0"}, {"Image Resolution", "1"},
        {"Server Name", "192.168.1.10"}, {"ServerPort", "80"}, {"Sub Port Number", "8888"}, {"Zoom Ratio", "100"},
        {"Frame Rate", "30"}, {"Target Bit Rate", "400"}, {"Peak Bit Rate", "450"}, {"Control Bit Rate Type", "1"},
        {"Resolution Type", "3"}, {"Image Quility", "0"}, {"Selected Channel", "1"}, {"Dynamic Download Option", "0"},
        {"Last Connection MAC1", "255"}, {"Last Connection MAC2", "255"}, {"Alarm Trigger Record", "1"},
        {"RETR Alarm Record", "1"}, {"Alarm Enable Button", "3"}, {"Turbo repeat step", "5"}, {"Search List HDD", "0"},
        {"Search List Type", "0"}, {"Search List Max Number", "128"}, {"Alarm Trigger Quality", "0"},
        {"Alarm Trigger Resolution", "1"}, {"Trigger Wav Path LOWORD", "0"}, {"Trigger Close Time Hour", "0"},
        {"Trigger Close Time Min", "0"}, {"Trigger Close Time date", "0"}, {"Alarm auto switch video", "0"},
    };
    for (auto& [key, value] : expected) EXPECT_EQ(Get(key), value) << key;
    EXPECT_EQ(Get("Username"), DefaultCredentials::UserName());
    EXPECT_EQ(Get("Record Path"), dir.Path() + "Desktop");
    EXPECT_EQ(Get("Network File Directory"), dir.Path() + "Desktop");
    // Stored folders use '/' only, so no backslash appears anywhere in the file.
    EXPECT_EQ(dir.Read("Setting.ini").find('\\'), std::string::npos);  // '/' on this platform
    // The password is never written, under any key.
    EXPECT_EQ(dir.Read("Setting.ini").find("secret-word"), std::string::npos);
    // The password is not written on save, and LANGUAGE is not written by default.
    EXPECT_EQ(Get("Password"), "<missing>");
    EXPECT_EQ(Get("LANGUAGE"), "<missing>");
}

// A value the client would send to the device or use as an index, when it is
// not a number in range, falls back to its default: one bad line never keeps
// the user from logging in.
struct RangedCase {
    const char* line;
    // Takes the byte separately because the turbo step lives outside the settings object.
    uint32_t (*value)(const CSettingINI&, BYTE turbo);
    uint32_t expected;
};
// One accessor per setting, so a single table can check fields of different widths as uint32_t.
uint32_t Resolution(const CSettingINI& s, BYTE) { return s.m_dwImageResolution; }
uint32_t Quality(const CSettingINI& s, BYTE) { return s.m_dwAlarmTriggerQuality; }
uint32_t Port(const CSettingINI& s, BYTE) { return s.m_wWebPort; }
uint32_t Channel(const CSettingINI& s, BYTE) { return s.m_bSelectedChannel; }
uint32_t Turbo(const CSettingINI&, BYTE turbo) { return turbo; }
uint32_t MaxNumber(const CSettingINI& s, BYTE) { return s.m_wSearchListMaxNumber; }
uint32_t ListType(const CSettingINI& s, BYTE) { return s.m_bSearchListType; }
uint32_t Dynamic(const CSettingINI& s, BYTE) { return s.m_dwDynamicDownloadOption; }
uint32_t Mac1(const CSettingINI& s, BYTE) { return s.m_wLastConnectionMAC1; }
uint32_t AlarmRecord(const CSettingINI& s, BYTE) { return s.m_bAlarmTriggerRecord; }
uint32_t AutoSwitch(const CSettingINI& s, BYTE) { return s.m_bAlarmAutoSwitchVideo; }

// Worked cases: ServerPort=70000 does not fit a 16-bit port and gives 80. " 8080 " is accepted
// with its spaces, but "81x" is rejected, unlike ParseProfileInt. Selected Channel keeps 0 to 16
// and turns 17 into 1. Image Resolution keeps 0 and 2 and turns 3 or 77 into 1. Search List Max
// Number keeps 0 to 2048.
TEST_F(SettingsTest, OutOfRangeValuesFallBackToTheirDefaults)
{
    const RangedCase kCases[] = {
        {"Image Resolution=77", Resolution, 1},     {"Image Resolution=0", Resolution, 0},
        {"Image Resolution=x", Resolution, 1},      {"Alarm Trigger Quality=3", Quality, 0},
        {"Alarm Trigger Quality=2", Quality, 2},    {"ServerPort=70000", Port, 80},
        {"ServerPort=0", Port, 80},                 {"ServerPort=81x", Port, 80},
        {"ServerPort= 8080 ", Port, 8080},          {"Selected Channel=300", Channel, 1},
        {"Selected Channel=17", Channel, 1},        {"Selected Channel=-1", Channel, 1},
        {"Selected Channel=16", Channel, 16},
        {"Selected Channel=0", Channel, 0},         // the device itself (the DVR button)
        {"Image Resolution=2", Resolution, 2},      // the small picture
        {"Image Resolution=3", Resolution, 1},      {"Alarm Trigger Quality=-1", Quality, 0},
        {"Turbo repeat step=261", Turbo, 5},        {"Turbo repeat step=30", Turbo, 30},
        {"Turbo repeat step=0", Turbo, 5},          {"Turbo repeat step=1", Turbo, 1},
        {"Search List Max Number=0", MaxNumber, 0}, {"Search List Max Number=2048", MaxNumber, 2048},
        {"Search List Max Number=2049", MaxNumber, 128}, {"Search List Max Number=4096", MaxNumber, 128},
        {"Search List Type=4", ListType, 4},
        {"Search List Type=9", ListType, 0},        {"Dynamic Download Option=2", Dynamic, 0},
        {"Last Connection MAC1=-1", Mac1, 255},     {"Alarm Trigger Record=5", AlarmRecord, 1},
        {"Alarm auto switch video=1", AutoSwitch, 1},
    };
    for (const RangedCase& c : kCases) {
        // Each file holds only the one key under test, so every other field keeps its default.
        dir.Write("Setting.ini", std::string("[Halvetra]\r\n") + c.line + "\r\n");
        // A fresh byte each round, so a value left over from the previous case cannot pass.
        BYTE turbo = 0;
        CSettingINI s;
        s.m_pTurboRepeatStep = &turbo;
        s.Load();
        EXPECT_EQ(c.value(s, turbo), c.expected) << c.line;
    }
}

// What the user chose with the DVR button (channel 0) and the small
// picture (resolution 2) comes back after a restart.
TEST_F(SettingsTest, DeviceChannelAndSmallPictureSurviveARestart)
{
    {
        CSettingINI s;
        s.Load();
        s.m_bSelectedChannel = 0;
        s.m_dwImageResolution = 2;
        s.m_dwAlarmTriggerQuality = 2;
        s.Save();
    }
    // Checked on disk first, then through a second object, so both Save and Load keep channel 0
    // and resolution 2.
    EXPECT_EQ(Get("Selected Channel"), "0");
    EXPECT_EQ(Get("Image Resolution"), "2");
    CSettingINI again;
    again.Load();
    EXPECT_EQ(again.m_bSelectedChannel, 0);
    EXPECT_EQ(again.m_dwImageResolution, 2u);
    EXPECT_EQ(again.m_dwAlarmTriggerQuality, 2u);
}

TEST_F(SettingsTest, FoldersUseThisPlatformsSeparator)
{
    // The scratch path with each '/' turned into '\\', as another platform would store it.
    std::string windowsStyle = dir.Path() + "rec";
    for (char& ch : windowsStyle)
        if (ch == '/') ch = '\\';
    dir.Write("Setting.ini", "[Halvetra]\r\nUpgrade FW Path=/srv/fw\r\nUpgrade DVR FW Path=/srv/dvr/\r\n"
                             "Network File Directory=c:\\\r\nSnapshot Path=C:\\pictures\r\nRecord Path=" +
                                 windowsStyle + "\r\nRETR Alarm Record=0\r\nTrigger Wav Path LOWORD=-1\r\n");
    CSettingINI s;
    s.Load();
    // A trailing '/' is added to the FW path and the one on the DVR FW path is dropped.
    EXPECT_EQ(s.m_strUpgradeFWPath, "/srv/fw/");
    EXPECT_EQ(s.m_strUpgradeDVRFWPath, "/srv/dvr");
    // Drive-letter folders are replaced by the desktop folder, while the backslashed record path
    // is converted back to the scratch "rec" folder.
    EXPECT_EQ(s.m_strNetworkFileDirectory, dir.Path() + "Desktop");  // another platform's folder: the user's own
    EXPECT_EQ(s.m_strSnapshotPath, dir.Path() + "Desktop");
    EXPECT_EQ(s.m_strRecordPath, dir.Path() + "rec");
    // RETR Alarm Record=0 loads as 1, and the next Save writes 1.
    EXPECT_EQ(s.m_bRETRAlarmRecord, 1);
    s.Save();
    EXPECT_EQ(Get("RETR Alarm Record"), "1");
    // The loaded -1 is kept as an unsigned 32-bit value, so it is written back as 4294967295.
    EXPECT_EQ(Get("Trigger Wav Path LOWORD"), "4294967295");  // written unsigned
    EXPECT_EQ(Get("Network File Directory"), dir.Path() + "Desktop");
    EXPECT_EQ(dir.Read("Setting.ini").find('\\'), std::string::npos);
}

// Files saved by other editors: a UTF-8 byte-order mark, or a CR alone at
// each line end. Their values are read, and a save keeps the one section.
struct FileFormCase {
    const char* name;
    std::string text;
};

TEST_F(SettingsTest, FilesWithAByteOrderMarkOrCrLineEndsKeepTheirValues)
{
    const FileFormCase kCases[] = {
        {"ByteOrderMark", "\xEF\xBB\xBF[Halvetra]\r\nServer Name=10.1.2.3\r\nServerPort=8080\r\nUsername=bea\r\n"},
        {"CrOnly", "[Halvetra]\rServer Name=10.1.2.3\rServerPort=8080\rUsername=bea\r"},
    };
    for (const FileFormCase& c : kCases) {
        dir.Write("Setting.ini", c.text);
        // The second round reads what the first round's Save wrote, so the saved form must still
        // parse to the same values.
        for (int round = 0; round < 2; ++round) {
            CSettingINI s;
            s.Load();
            EXPECT_EQ(s.m_strServerName, "10.1.2.3") << c.name << round;
            EXPECT_EQ(s.m_wWebPort, 8080) << c.name << round;
            EXPECT_EQ(s.m_strUsername, "bea") << c.name << round;
            s.Save();
        }
        const std::string text = dir.Read("Setting.ini");
        size_t sections = 0;
        // Counts each occurrence of the section header; a Save that appended a second section
        // would give 2.
        for (size_t at = text.find("[Halvetra]"); at != std::string::npos; at = text.find("[Halvetra]", at + 1))
            ++sections;
        EXPECT_EQ(sections, 1u) << c.name;
        // rfind(x, 0) == 0 tests for a prefix. Here x is the input's first three bytes: the mark
        // in one case, "[Ha" in the other.
        EXPECT_EQ(text.rfind(c.text.substr(0, 3), 0), 0u) << c.name;  // the mark stays where it was
        if (std::string(c.name) == "CrOnly") {
            // A CR-only file stays CR-only, so no LF is added anywhere.
            EXPECT_EQ(text.find('\n'), std::string::npos);
        }
    }
}

TEST_F(SettingsTest, HostNameTypedByTheUserIsSavedInPlaceOfItsAddress)
{
    CSettingINI s;
    s.Load();
    s.m_strServerName = "127.0.0.1";
    // When a host name is set, it is saved under "Server Name" in place of the resolved address,
    // and the next Load reads it back.
    s.m_szServerHostName = "dvr.example";
    s.Save();
    EXPECT_EQ(Get("Server Name"), "dvr.example");
    CSettingINI again;
    again.Load();
    EXPECT_EQ(again.m_strServerName, "dvr.example");
}

TEST_F(SettingsTest, SaveKeepsOtherSectionsCommentsAndUnknownKeys)
{
    // The section name is upper-case and LANGUAGE is a key CSettingINI does not write, so both
    // must survive Save.
    dir.Write("Setting.ini", "; kept comment\r\n[Other]\r\nA=1\r\n[HALVETRA]\r\nLANGUAGE=9\r\nServerPort=81\r\n");
    CSettingINI s;
    s.Load();
    EXPECT_EQ(s.m_wWebPort, 81);  // section and key names ignore case
    s.m_wWebPort = 8080;
    s.Save();
    std::string text = dir.Read("Setting.ini");
    // The file's opening is byte-for-byte the same, except for the changed port value; keys that
    // were not there are added after it.
    EXPECT_EQ(text.rfind("; kept comment\r\n[Other]\r\nA=1\r\n[HALVETRA]\r\nLANGUAGE=9\r\nServerPort=8080\r\n", 0), 0u)
        << text;
    // "[HALVETRA]" matched the section, so no "[Halvetra]" section is added.
    EXPECT_EQ(text.find("[Halvetra]"), std::string::npos);  // no second section
}

TEST_F(SettingsTest, TextsWithLineBreaksCannotAddKeys)
{
    CSettingINI s;
    s.Load();
    s.m_strUsername = "eve\r\nServerPort=1";
    s.Save();
    CSettingINI again;
    again.Load();
    EXPECT_EQ(again.m_wWebPort, 80);
    // Each CR and each LF becomes a space, so "\r\n" becomes two spaces and no ServerPort line is
    // created.
    EXPECT_EQ(again.m_strUsername, "eve  ServerPort=1");
}

TEST_F(SettingsTest, MissingDesktopFolderIsReportedAndLeavesFolderDefaultsEmpty)
{
    // An empty optional means there is no desktop folder.
    plat::SetDesktopFolderOverride(std::optional<std::string>());
    CSettingINI s;
    s.Load();
    EXPECT_EQ(sink->Ids(), std::vector<int>{4056});
    EXPECT_EQ(s.m_strRecordPath, "");
    // With no desktop, the record path stays empty and the upgrade path is only its added '/'.
    EXPECT_EQ(s.m_strUpgradeFWPath, "/");
}

TEST(Profile, WindowsReadSemantics)
{
    // Covers spaces around the key and value, a quoted value, a negative number, trailing junk, an
    // empty value, a line without '=' and a second section.
    auto doc = plat::ProfileDocument::Parse("[S]\n  Key = \"quoted value\" \nN=-12\nJunk=12abc\nEmpty=\nnoequals\n[T]\nKey=t\n");
    // Section and key names match regardless of case, spaces are trimmed and the surrounding
    // quotes are dropped.
    EXPECT_EQ(doc.Get("s", "KEY").value_or("?"), "quoted value");
    EXPECT_EQ(doc.Get("T", "key").value_or("?"), "t");
    // A line without '=' is kept in the text but is not a key.
    EXPECT_FALSE(doc.Get("S", "noequals"));
    // A negative value wraps into uint32_t, and "12abc" reads as its leading digits, 12.
    EXPECT_EQ(plat::ParseProfileInt(*doc.Get("S", "N")), uint32_t(-12));
    EXPECT_EQ(plat::ParseProfileInt(*doc.Get("S", "Junk")), 12u);
    EXPECT_EQ(plat::ParseProfileInt("abc"), 0u);
    doc.Set("S", "New", "1");
    doc.Set("U", "K", "v");
    // Existing lines come back verbatim. The new key goes after the section's last key line
    // ("Empty="), ahead of "noequals", and the new section goes at the end.
    EXPECT_EQ(doc.Serialize(), "[S]\n  Key = \"quoted value\" \nN=-12\nJunk=12abc\nEmpty=\nNew=1\nnoequals\n[T]\nKey=t\n[U]\nK=v\n");
}

namespace {
// Text as Windows writes a "Unicode" file: UTF-16 with its byte-order mark.
std::string Utf16(const std::u16string& text, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        // Each UTF-16 code unit is split into two bytes and written in the chosen order; a
        // character outside the BMP is already two code units in a u16string.
        const char hi = char(c >> 8), lo = char(c & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}
}  // namespace

// A settings file in UTF-16 is read, and saved again in UTF-16: every value
// of the user's comes back and the file holds one encoding only.
TEST_F(SettingsTest, Utf16FileIsReadAndSavedInItsOwnEncoding)
{
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::u16string text = u"; \u00e9t\u00e9 \U0001F600\r\n[Other]\r\nA=1\r\n[Halvetra]\r\n"
                                    u"Server Name=10.1.2.3\r\nServerPort=8080\r\nUsername=b\u00e9a\r\n"
                                    u"Selected Channel=5\r\nRecord Path=" +
                                    std::u16string(dir.Path().begin(), dir.Path().end()) + u"rec\r\n";
        dir.Write("Setting.ini", Utf16(text, bigEndian));
        for (int round = 0; round < 2; ++round) {
            CSettingINI s;
            s.Load();
            EXPECT_EQ(s.m_strServerName, "10.1.2.3") << round;
            EXPECT_EQ(s.m_wWebPort, 8080) << round;
            // Username comes back as UTF-8, the two bytes of é followed by "a".
            EXPECT_EQ(s.m_strUsername, "b\xC3\xA9" "a") << round;
            EXPECT_EQ(s.m_bSelectedChannel, 5) << round;
            EXPECT_EQ(s.m_strRecordPath, dir.Path() + "rec") << round;
            s.Save();
        }
        const std::string saved = dir.Read("Setting.ini");
        // Still UTF-16 of the same byte order, from its first byte to its last.
        ASSERT_GE(saved.size(), 2u);
        EXPECT_EQ(saved.substr(0, 2), bigEndian ? "\xFE\xFF" : "\xFF\xFE");
        // An odd size would mean single-byte text had been added to the file.
        EXPECT_EQ(saved.size() % 2, 0u);
        // A single-byte "[Halvetra]" would mean the section had been written after the UTF-16
        // text.
        EXPECT_EQ(saved.find("[Halvetra]"), std::string::npos) << "an 8-bit section after UTF-16 text";
        const std::string head = Utf16(u"; \u00e9t\u00e9 \U0001F600\r\n[Other]\r\nA=1\r\n[Halvetra]\r\n", bigEndian);
        EXPECT_EQ(saved.rfind(head, 0), 0u) << "the comment and the other section are kept as they were";
        // substr(2) drops the byte-order mark so the fragment can be found in the middle of the
        // file.
        const std::string port = Utf16(u"ServerPort=8080\r\n", bigEndian).substr(2);
        EXPECT_NE(saved.find(port), std::string::npos);
        const std::string contrast = Utf16(u"contrast=96\r\n", bigEndian).substr(2);
        // contrast was not in the input, so this key was added by Save, and it must be in the same
        // encoding.
        EXPECT_NE(saved.find(contrast), std::string::npos) << "new keys are written in UTF-16 too";
    }
}
