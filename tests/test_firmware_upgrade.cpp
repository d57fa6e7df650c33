// Firmware upgrade: the image checks, the chunk requests, the connect dialog
// and its login worker, and whole uploads of an image and of a file set to
// the simulated device on loopback, with its faults (stall, refused chunk,
// reboot without reply, no device) and the thread's end at shut-down.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/sim_device.h"
#include "device/sim_upgrade.h"
#include "kernel/app_globals.h"
#include "kernel/session/app.h"
#include "login/core/firmware_image.h"
#include "login/core/firmware_upload.h"
#include "login/core/login_worker.h"
#include "login/path_prompts.h"
#include "login/upgrade_fw_dialog.h"
#include "support/cgi_test_env.h"
#include "support/fake_cgi_peer.h"
#include "support/qt_app.h"
#include "support/text_fit.h"
#include "support/scratch_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Fills n bytes with a pattern that depends on the position: seed + 7·i, plus one more for every
// 256 bytes passed, all modulo 256. The 256-byte blocks therefore differ, so a chunk written at
// the wrong offset would not compare equal. Example: Pattern(3, 1) is {1, 8, 15}. Byte 256 of
// Pattern(n, 0) is 256·7 + 1 = 1793, which wraps to 1.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 8));
    return b;
}

// One record of a firmware image as the tests build it: a type, of which only the low four bits
// are written, and its bytes.
struct Rec {
    uint32_t type;
    Bytes data;
};

// Lays the records out in the image format the parser reads. Each record is a little-endian 32-bit
// word, holding the data length shifted left by four with the type in the low four bits, followed
// by the data. Example: a 3-byte record of type 1 gives the word 3 << 4 | 1 = 0x31, written as 31
// 00 00 00, then the three bytes.
Bytes Image(const std::vector<Rec>& recs)
{
    Bytes out;
    for (const auto& r : recs) {
        // A length at or above 2^28 would lose its top bits in the shift. The largest length used
        // here, 58,981,501, fits.
        const uint32_t w = uint32_t(r.data.size()) << 4 | (r.type & 0xF);
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
    return out;
}

// Writes the bytes, replacing any earlier file of that name. No error is reported, so a failed
// write shows up later only as a load failure.
void WriteFile(const std::string& path, const Bytes& b)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// ---------------------------------------------------------------- image checks

struct ImageCase {
    // One parse case: the bytes, whether they must parse, the message id expected on failure, and
    // the type name expected for each record on success.
    const char* name;
    Bytes bytes;
    bool ok;
    int messageId;  // 0 with !ok: a text of our own
    std::vector<std::string> names;
};

// Builds a lone record header the way Image does, without data, so a case can claim more bytes
// than actually follow. Example: Header(10, 1) is A1 00 00 00.
Bytes Header(uint32_t length, uint32_t type)
{
    const uint32_t w = length << 4 | type;
    return {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
}

// Joins byte pieces in order, so headers can be mixed with data of a different length.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(FirmwareImage, RecordsAreCheckedBeforeAnythingIsSent)
{
    // 256 empty records of type 1, four header bytes each, which the parser must refuse with a
    // text of its own.
    Bytes many;
    for (int i = 0; i < 256; ++i) {
        Bytes h = Header(0, 1);
        many.insert(many.end(), h.begin(), h.end());
    }
    // The "part over 65,535 chunks" case is one byte over 65,535 × 900 = 58,981,500, so it would
    // need 65,536 chunks of 900 bytes. In the last case, type 7 comes before any named type and
    // gets an empty name. The empty type-9 record still counts as a record.
    const std::vector<ImageCase> cases = {
        {"empty file", {}, false, IDS_READ_FIRMWARE_FAILED, {}},
        {"header cut short", {0x10, 0x00, 0x00}, false, IDS_READ_FIRMWARE_FAILED, {}},
        {"data past the end", Cat({Header(10, 1), Pattern(9, 1)}), false, IDS_READ_FIRMWARE_FAILED, {}},
        {"second header cut short", Cat({Header(2, 1), Pattern(2, 1), {1, 2}}), false, IDS_READ_FIRMWARE_FAILED, {}},
        {"256 records", many, false, 0, {}},
        {"part over 65,535 chunks", Cat({Header(58981501u, 1), Bytes(58981501u, 0)}), false, 0, {}},
        {"named types", Cat({Header(3, 1), Pattern(3, 1), Header(1, 0), {9}, Header(2, 4), {1, 2}}), true, 0,
         {"KERNEL", "BOOT", "HTML"}},
        {"other types take the name before", Cat({Header(1, 7), {1}, Header(1, 0), {2}, Header(0, 9), Header(1, 2), {3}}),
         true, 0, {"", "BOOT", "BOOT", "BOOT"}},
    };
    // Each case parses into a fresh image, so a failed parse can be checked to leave no records
    // behind.
    for (const auto& c : cases) {
        FirmwareImage image;
        const FirmwareLoadResult r = ParseFirmwareImage(c.bytes, image);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        // A successful parse must report message id 0, whatever id the case lists.
        EXPECT_EQ(r.messageId, c.ok ? 0 : c.messageId) << c.name;
        if (!c.ok) {
            EXPECT_TRUE(image.records.empty()) << c.name;
            // Cases listed with id 0 expect the parser's own text instead of a message id, and
            // that text must not be empty.
            if (c.messageId == 0) {
                EXPECT_FALSE(r.text.empty()) << c.name;
            }
            continue;
        }
        ASSERT_EQ(image.records.size(), c.names.size()) << c.name;
        for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(image.records[i].typeName, c.names[i]) << c.name;
        // fileSize counts the whole input, headers included.
        EXPECT_EQ(image.fileSize, c.bytes.size()) << c.name;
    }
}

// A missing file and a folder both give the open error. A real one-record file loads with its data
// intact.
TEST(FirmwareImage, FilesThatCannotBeOpenedAreRefused)
{
    ScratchDir dir;
    FirmwareImage image;
    EXPECT_EQ(LoadFirmwareImage(dir.File("missing.BIN"), image).messageId, IDS_OPEN_FIRMWARE_FAILED);
    EXPECT_EQ(LoadFirmwareImage(dir.Path(), image).messageId, IDS_OPEN_FIRMWARE_FAILED);  // a folder
    WriteFile(dir.File("KERNEL.BIN"), Image({{1, Pattern(1000, 3)}}));
    const auto r = LoadFirmwareImage(dir.File("KERNEL.BIN"), image);
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(image.records.size(), 1u);
    EXPECT_EQ(*image.records[0].data, Pattern(1000, 3));
}

// A sparse file of `bytes` (no disk space, no memory).
void SparseFile(const std::string& path, uint64_t bytes)
{
    // Creating the file and then extending it with ftruncate sets its size without writing any
    // data blocks.
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(bytes)), 0);
    ::close(fd);
}

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer no limit is set, so the child runs unlimited and the test checks
// only the returned result.
constexpr bool kAddressLimitUsable = false;  // the sanitizer reserves more address space than any limit
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressLimitUsable = false;
#else
constexpr bool kAddressLimitUsable = true;
#endif
#else
constexpr bool kAddressLimitUsable = true;
#endif

// Runs `body` in a child whose address space may grow by at most 512 MB, so
// a large allocation fails there instead of in the test program.
bool RunWithLittleMemory(const std::function<bool()>& body, std::string& how)
{
    // Only the child runs the body and ends with _exit; only the parent returns from this
    // function.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (kAddressLimitUsable) {
            long pages = 0;
            // The first field of /proc/self/statm is the child's total program size in pages. If
            // it cannot be read, pages stays 0 and the limit is 512 MB alone.
            if (FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
                std::fclose(f);
            }
            // The cap is the current size plus 512 MB. Example: 50,000 pages of 4,096 bytes are
            // 204,800,000 bytes, so the limit is 204,800,000 + 536,870,912 = 741,670,912 bytes. An
            // allocation of a whole 3 GB file cannot succeed there.
            const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(512) << 20);
            rlimit rl{limit, limit};
            ::setrlimit(RLIMIT_AS, &rl);
        }
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An end by signal is reported by its number. A non-zero exit means the body returned false.
    if (WIFSIGNALED(status)) how = "the child ended by signal " + std::to_string(WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0) how = "the child failed";
    // True only for a normal exit with status 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FirmwareImage, OversizedFilesAreRefusedByTheirSizeBeforeAnyIsRead)
{
    ScratchDir dir;
    struct Case {
        const char* what;
        uint64_t bytes;
        const char* text;
    };
    // 3ull << 30 is 3,221,225,472 bytes, the figure in the first text. The second case is one byte
    // over kFirmwareMaxUploadBytes, which its text shows is 67,108,864.
    const Case cases[] = {
        {"3 GB image", 3ull << 30,
         "The firmware file is 3,221,225,472 bytes; a device takes at most 67,108,864 bytes of firmware. Nothing was sent."},
        {"just over the limit", kFirmwareMaxUploadBytes + 1,
         "The firmware file is 67,108,865 bytes; a device takes at most 67,108,864 bytes of firmware. Nothing was sent."},
    };
    for (const Case& c : cases) {
        SparseFile(dir.File("KERNEL.BIN"), c.bytes);
        std::string how;
        // The load runs under the memory cap. A loader that read or allocated the file's full size
        // before checking it would end the child instead of returning the message.
        EXPECT_TRUE(RunWithLittleMemory(
                        [&] {
                            FirmwareImage image;
                            const FirmwareLoadResult r = LoadFirmwareImage(dir.File("KERNEL.BIN"), image);
                            return !r.ok && r.messageId == 0 && r.text == c.text && image.records.empty();
                        },
                        how))
            << c.what << ": " << how;
    }

    // A file set: one file over a part's limit, or files over the limit together.
    ::mkdir(dir.File("set").c_str(), 0755);
    // A 3 GB KERNEL16.BIN is over the per-file limit of 58,981,500 bytes named in the expected
    // text.
    SparseFile(dir.File("set/KERNEL16.BIN"), 3ull << 30);
    FirmwareFileSet set;
    std::array<std::string, kFirmwareSetEntries> names;
    ASSERT_TRUE(FirmwareSetFileNames("ZK10", names));
    for (size_t i = 0; i < set.size(); ++i) set[i].fileName = names[i];
    // count and total start at 9 so the test can see whether the loader resets them.
    uint32_t count = 9;
    uint64_t total = 9;
    FirmwareLoadResult r = LoadFirmwareFileSet(dir.File("set"), set, &count, &total);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "The firmware file KERNEL16.BIN is larger than 58,981,500 bytes; nothing was sent.");
    // Two files of 40 MB (41,943,040 bytes each) each pass the per-file check. Together they make
    // 83,886,080 bytes, over the 67,108,864 total.
    SparseFile(dir.File("set/KERNEL16.BIN"), 40u << 20);
    SparseFile(dir.File("set/HTML.BIN"), 40u << 20);
    std::string how;
    EXPECT_TRUE(RunWithLittleMemory(
                    [&] {
                        // The body loads a copy of the set, which already holds the names the
                        // parent filled in.
                        FirmwareFileSet s = set;
                        uint32_t n = 9;
                        uint64_t t = 9;
                        const FirmwareLoadResult x = LoadFirmwareFileSet(dir.File("set"), s, &n, &t);
                        // On refusal the count and total must come back as zero, not the 9 they
                        // started at.
                        return !x.ok && n == 0 && t == 0 &&
                               x.text == "The firmware in this folder is 83,886,080 bytes; a device takes at most "
                                         "67,108,864 bytes of firmware. Nothing was sent.";
                    },
                    how))
        << how;
}

// With an empty folder, the loader must not resolve the names against the working directory, which
// here holds KERNEL16.BIN and BOOT.BIN.
TEST(FirmwareImage, FileSetWithoutAFolderIsNotLookedUpInTheWorkingDirectory)
{
    ScratchDir dir;
    WriteFile(dir.File("KERNEL16.BIN"), Pattern(100, 1));
    WriteFile(dir.File("BOOT.BIN"), Pattern(100, 2));
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    FirmwareFileSet set;
    std::array<std::string, kFirmwareSetEntries> names;
    ASSERT_TRUE(FirmwareSetFileNames("ZK10", names));
    for (size_t i = 0; i < set.size(); ++i) set[i].fileName = names[i];
    uint32_t count = 9;
    uint64_t total = 9;
    const FirmwareLoadResult r = LoadFirmwareFileSet("", set, &count, &total);
    // The previous working directory is restored right after the load, so later tests run from
    // where they began.
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.messageId, IDS_NO_FIRMWARE_FILE_IN_FOLDER);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(total, 0u);
    // No entry of the set may be marked as loaded.
    for (const auto& e : set) EXPECT_EQ(e.loaded, 0u) << e.fileName;
}

// ZK20's table puts KERNEL8.BIN first, HTML.BIN at index 5 and LANGU6.GZ at 11, so a table holds
// at least 12 names. ZK40 has no table, and the call returns false.
TEST(FirmwareImage, FileSetTablesByModel)
{
    std::array<std::string, kFirmwareSetEntries> names;
    ASSERT_TRUE(FirmwareSetFileNames("ZK20", names));
    EXPECT_EQ(names[0], "KERNEL8.BIN");
    EXPECT_EQ(names[5], "HTML.BIN");
    EXPECT_EQ(names[11], "LANGU6.GZ");
    ASSERT_TRUE(FirmwareSetFileNames("ZK30", names));
    EXPECT_EQ(names[0], "KERNEL4.BIN");
    EXPECT_FALSE(FirmwareSetFileNames("ZK40", names));
}

// ---------------------------------------------------------------- chunk requests

TEST(FirmwareUpload, ChunkQueries)
{
    // The whole session id is cleared before the copy, so no bytes of an earlier id remain after
    // "S1".
    std::memset(g_szSessionID, 0, sizeof g_szSessionID);
    std::strcpy(g_szSessionID, "S1");
    struct Case {
        uint32_t k, n, length;
        const char* type;
        bool set, last;
        const char* want;
    };
    // k is the chunk index, n the part's chunk count, set marks a file-set part, last the image's
    // last part. By these cases: the first chunk carries Start and FileSize, the final chunk
    // Finished and Type, and a middle chunk only the cookie. Reboot=1 goes only on the final chunk
    // of the last part. A one-chunk part sends Start alone, and a file set also puts Type on
    // Start. Example: 901 bytes are 900 + 1, two chunks.
    const Case cases[] = {
        {0, 1, 900, "KERNEL", false, true, "/UpgradeFW.cgi?Upgrade=Start&FileSize=900&Cookie=S1"},
        {0, 2, 901, "KERNEL", false, false, "/UpgradeFW.cgi?Upgrade=Start&FileSize=901&Cookie=S1"},
        {1, 2, 901, "KERNEL", false, false, "/UpgradeFW.cgi?Upgrade=Finished&Type=KERNEL&Cookie=S1"},
        {1, 3, 2000, "HTML", false, true, "/UpgradeFW.cgi?Cookie=S1"},
        {2, 3, 2000, "HTML", false, true, "/UpgradeFW.cgi?Upgrade=Finished&Type=HTML&Reboot=1&Cookie=S1"},
        {0, 3, 2000, "5", true, true, "/UpgradeFW.cgi?Upgrade=Start&FileSize=2000&Type=5&Cookie=S1"},
        {2, 3, 2000, "5", true, false, "/UpgradeFW.cgi?Upgrade=Finished&Type=5&Cookie=S1"},
        {1, 2, 1000, "", false, false, "/UpgradeFW.cgi?Upgrade=Finished&Type=&Cookie=S1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildUpgradeChunkUrl(c.k, c.n, c.length, c.type, c.set, c.last), c.want) << c.want;
    // With no session id the cookie is left out, so a middle chunk's URL has no query at all.
    std::memset(g_szSessionID, 0, sizeof g_szSessionID);
    EXPECT_EQ(BuildUpgradeChunkUrl(1, 3, 2000, "HTML", false, true), "/UpgradeFW.cgi");
    // The first 45 characters are the whole request line with its CRLF: 4 + 13 + 10 + 7 + 9 + 2.
    EXPECT_EQ(BuildHoldRequestText("AB", "10.0.0.9").substr(0, 45), "GET /Getvideo.cgi?Cookie=AB&Fake=1 HTTP/1.1\r\n");
}

// ---------------------------------------------------------------- against the simulated device

class UpgradeTest : public ::testing::Test {
protected:
    // Every test needs the shared application object before any dialog is made.
    void SetUp() override { EnsureApp(); }
    void TearDown() override
    {
        // The upload thread is ended first, while the prompts and the login instance still exist.
        EndUpgradeFirmwareThread();
        SetFolderPromptForTests(nullptr);
        SetFirmwareFilePromptForTests(nullptr);
        Login::DeleteInstance();
    }

    // Replaces any device and receiver from an earlier call, so a loop can start a fresh device
    // for each case. The receiver attaches only after the device has started.
    void StartDevice(const std::string& model, const std::string& firmware = {},
                     simdevice::UpgradeOptions options = {})
    {
        simdevice::DeviceOptions o;
        o.model = model;
        o.firmware = firmware;
        device = std::make_unique<simdevice::Device>(o);
        ASSERT_TRUE(device->Start());
        receiver = simdevice::UpgradeReceiver::Attach(*device, options);
    }

    // The connect dialog's login, as the login window runs it.
    int Connect(const char* password = "1234")
    {
        // exec returns 1 when the login succeeds and -1 when it fails, as the tests below check.
        CConnectDialog dlg("127.0.0.1", "admin", password, QString::number(device->Port()));
        const int result = dlg.exec();
        // The device logs a request after answering it.
        device->WaitForRequests(result == 1 ? 2 : 1, 5000);
        return result;
    }

    // Only requests to exactly this path, in the order the device logged them.
    std::vector<simdevice::RequestRecord> Requests(const std::string& path) const
    {
        std::vector<simdevice::RequestRecord> out;
        for (const auto& r : device->Requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

    // The upgrade dialog hides itself when an upload ends, whether it succeeded or failed, so its
    // visibility marks the end.
    bool RunUntilEnded(CUpgradeFWDlg& dlg, int ms)
    {
        return WaitUntil([&] { return !dlg.isVisible(); }, ms);
    }

    // Members are destroyed in reverse order: the receiver and device first, then the scratch
    // folder, and the test environment last.
    testsupport::CgiTestEnv env;
    ScratchDir dir;
    std::unique_ptr<simdevice::Device> device;
    std::shared_ptr<simdevice::UpgradeReceiver> receiver;
};

// At larger fonts the firmware window's labels ("Firmware Version :" whole),
// the version, the file field and the buttons are as large as their text
// needs; at the usual font the window keeps its size.
TEST_F(UpgradeTest, TheWindowFitsItsTextAtLargerFonts)
{
    StartDevice("ZK40", "1031");
    ASSERT_EQ(Connect(), 1);
    env.app->m_Setting.m_strUpgradeFWPath = dir.Path();
    for (double scale : {1.0, 1.6, 2.0}) {
        SCOPED_TRACE(testing::Message() << "font x" << scale);
        QSize size;
        const testsupport::TextFit bad = testsupport::CheckTextFitsAtScale(
            scale,
            [] {
                // The dialog asks the device for its version as it opens, so the factory waits for
                // that request before it hands the window over.
                auto dlg = std::make_unique<CUpgradeFWDlg>();
                EXPECT_TRUE(WaitForWindowRequests());  // the version request
                EXPECT_EQ(dlg->VersionText(), "1.0.3.1");
                return dlg;
            },
            "firmware window", &size);
        EXPECT_EQ(bad.Total(), 0);
        if (scale == 1.0) {
            EXPECT_EQ(size, QSize(400, 168));
        }
    }
}

// The connect box on the firmware road holds its longest text ("Connect"
// and a 15-character address with four dots) at larger fonts; at the usual
// font it keeps its 260 by 48. The address is a loopback one as wide as
// 192.168.100.200 (digits are of one width): the box's login is refused at once.
TEST_F(UpgradeTest, TheConnectBoxFitsItsTextAtLargerFonts)
{
    StartDevice("ZK40", "1031");
    const QFont usual = QApplication::font();
    // Each pass sets a scaled application font. The usual font is put back only after the loop.
    for (double scale : {1.0, 1.25, 1.6, 2.0}) {
        SCOPED_TRACE(testing::Message() << "font x" << scale);
        QFont font = usual;
        font.setPointSizeF(usual.pointSizeF() * scale);
        QApplication::setFont(font);
        {
            CConnectDialog dlg("127.100.100.200", "admin", "1234", QString::number(device->Port()));
            // Four timer ticks bring the text to four dots, its widest form. A fifth tick would
            // wrap back to one dot.
            for (int i = 0; i < 4; ++i) dlg.OnTimer();  // the widest text: four dots
            EXPECT_EQ(dlg.Text(), "Connect 127.100.100.200 ....");
            const testsupport::TextFit bad = testsupport::CheckTextFits(dlg);
            // Prints the measured size and the text's width for a reader of the log. It asserts
            // nothing.
            std::printf("[ figure ] connect box, font x%.2f: %dx%d, needs %d px for its text\n", scale, dlg.width(),
                        dlg.height(), QFontMetrics(dlg.font()).horizontalAdvance(dlg.Text()));
            EXPECT_EQ(bad.Total(), 0);
            if (scale == 1.0) {
                EXPECT_EQ(dlg.size(), QSize(260, 48));
            }
            EXPECT_EQ(dlg.exec(), -1);  // refused: nothing listens there
        }
        // Each pass ends with no login instance left, as TearDown also ensures.
        Login::DeleteInstance();
    }
    QApplication::setFont(usual);
}

TEST_F(UpgradeTest, ConnectDialogLogsInAndReadsTheLevel)
{
    StartDevice("ZK40", "1031");
    // A stored password is set, so the test can check that connecting leaves it untouched.
    env.app->m_Setting.m_strPassword = "kept";
    CConnectDialog dlg("127.0.0.1", "admin", "1234", QString::number(device->Port()));
    EXPECT_EQ(dlg.Text(), "Connect 127.0.0.1");
    // Each tick adds one dot, up to four, and then starts again from one.
    dlg.OnTimer();
    EXPECT_EQ(dlg.Text(), "Connect 127.0.0.1 .");
    dlg.OnTimer();
    dlg.OnTimer();
    dlg.OnTimer();
    EXPECT_EQ(dlg.Text(), "Connect 127.0.0.1 ....");
    dlg.OnTimer();
    EXPECT_EQ(dlg.Text(), "Connect 127.0.0.1 .");
    EXPECT_EQ(dlg.exec(), 1);
    device->WaitForRequests(2, 5000);
    // These values come from the device information reply: level 30, and the model and firmware
    // the device was started with.
    EXPECT_EQ(env.app->w_UserLevel, 30);
    EXPECT_EQ(env.app->str_ProductID, "ZK40");
    EXPECT_EQ(env.app->str_FirmwareVersion, "1031");
    EXPECT_NE(g_szSessionID[0], 0);
    EXPECT_EQ(env.app->m_Setting.m_strPassword, "kept");  // the worker stores no password
    const auto info = Requests("/Getdeviceinfo.cgi");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].status, 200);
    // The device information request must carry exactly three parameters.
    EXPECT_EQ(info[0].params.size(), 3u);  // Cookie, RES, QUA
}

TEST_F(UpgradeTest, ConnectDialogFailuresShowLoginErrorWithTheDeviceAndTheCause)
{
    struct Case {
        const char* what;
        const char* password;
        const char* fault;   // simulated device fault, "" for none; "off" for no device
        const char* detail;  // "%s" stands for "127.0.0.1:<port>"
        bool infoAsked;      // the login itself succeeded
    };
    const Case cases[] = {
        {"wrong account", "wrong", "", "%s: wrong user name or password", false},
        {"nothing listening", "1234", "off", "%s refused the connection", false},
        {"no answer", "1234", "stall/Login.cgi", "no answer from %s within 1 s", false},
        {"too many users", "1234", "status:202", "%s: too many users are logged in (status 202)", false},
        {"reply cut short", "1234", "close-body/Login.cgi", "bad reply from %s (no valid session value)", false},
        {"device information refused", "1234", "status:503/Getdeviceinfo.cgi",
         "%s answered the device information request with status 503", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        env.messages->Clear();
        StartDevice("ZK40");
        const uint16_t port = device->Port();
        // "off" stops the device after its port was read, so the port is known but refuses
        // connections.
        if (std::string(c.fault) == "off") {
            device->Stop();
        } else if (*c.fault) {
            simdevice::FaultPlan plan;
            std::string error;
            ASSERT_TRUE(simdevice::ParseFaultText(c.fault, plan, error)) << error;
            device->SetFault(plan);
        }
        // A one-second reply time makes the stall case end quickly, with the "within 1 s" text.
        Login::CreateInstance()->m_wReplySeconds = 1;
        CConnectDialog dlg("127.0.0.1", "admin", c.password, QString::number(port));
        EXPECT_EQ(dlg.exec(), -1);
        // The message is shown after exec returns, so the test waits for it.
        ASSERT_TRUE(WaitUntil([&] { return !env.messages->Ids().empty(); }, 5000));  // shown after the result
        const auto messages = env.messages->Messages();
        ASSERT_EQ(messages.size(), 1u);
        // Every failure is reported under id 4040; only the text differs.
        EXPECT_EQ(messages[0].id, 4040);
        std::string detail = c.detail;
        if (const size_t at = detail.find("%s"); at != std::string::npos)
            detail.replace(at, 2, "127.0.0.1:" + std::to_string(port));
        // "Login error !!" stays the headline; the cause is the line below it.
        EXPECT_EQ(messages[0].text, "Login error !!\n" + detail);
        EXPECT_EQ(messages[0].kind, plat::MessageKind::Error);
        // Only the last case got past the login, so only there may a device information request
        // appear.
        if (!c.infoAsked) {
            EXPECT_TRUE(Requests("/Getdeviceinfo.cgi").empty());
        }
        // Stops this case's device before the next StartDevice replaces it.
        device->Stop();
    }
}

// A second connect ends the worker of the first: only that worker's request
// is woken, while another thread's request in progress gets its reply.
TEST_F(UpgradeTest, SecondConnectEndsOnlyTheEarlierWorkersRequest)
{
    testsupport::CannedReply slow;  // answered a while after the second connect
    slow.segments = {"HTTP/1.1 200 OK\r\n", "Content-Length: 0\r\n\r\n"};
    // The reply is held back 1.5 s, long enough for the second connect to happen while this
    // request still waits.
    slow.pauseMs = 1500;
    testsupport::FakeCgiPeer other({slow});
    testsupport::CannedReply silent;
    // Two silent replies held for 20 s, one for each connect worker, so neither worker's login
    // finishes on its own.
    silent.holdMs = 20000;
    testsupport::FakeCgiPeer connect({silent, silent});
    // The application's ordinary requests go to the slow peer, apart from the peer the login
    // workers use.
    env.PointAt(other.Port());
    std::atomic<int> otherOk{-1};
    std::thread request([&] {
        // An ordinary command request on another thread. Its result is 1 when a reply arrives.
        otherOk = OrvixSendCommand(CGI_GETCOLOR, "/GetColor.cgi", nullptr, 0, nullptr, nullptr, nullptr, 0, 15, 15);
    });
    ASSERT_TRUE(other.WaitForRequests(1, 5000));
    Login* login = Login::CreateInstance();
    login->m_strServerName = "127.0.0.1";
    login->m_strUsername = "admin";
    login->m_strPassword = "1234";
    login->m_strPort = std::to_string(connect.Port());
    ASSERT_TRUE(login->CreateThread());
    // The second CreateThread comes only after the first worker's request reached the peer, so it
    // must end a worker that is still waiting.
    ASSERT_TRUE(connect.WaitForRequests(1, 5000));
    ASSERT_TRUE(login->CreateThread());
    // The second worker's own request arrives at the peer as the second one.
    EXPECT_TRUE(connect.WaitForRequests(2, 5000));
    request.join();
    // Any value but 1 means ending the first worker also woke this unrelated request.
    EXPECT_EQ(otherOk.load(), 1) << "another thread's request was woken";
    Login::DeleteInstance();
    connect.Stop();
    EXPECT_EQ(connect.SegmentsSent().size(), 2u);
}

TEST_F(UpgradeTest, ImageArrivesByteExactIn900ByteChunks)
{
    StartDevice("ZK40", "1031");
    ASSERT_EQ(Connect(), 1);
    // Records of 901, 900, 0 and 2000 bytes. 901 bytes take two chunks (900 + 1), 900 take one,
    // the empty record none, and 2000 take three (900 + 900 + 200): six chunks in all, as the log
    // below lists.
    const std::vector<Rec> recs = {{1, Pattern(901, 1)}, {0, Pattern(900, 2)}, {0, {}}, {4, Pattern(2000, 3)}};
    const Bytes file = Image(recs);
    WriteFile(dir.File("KERNEL.BIN"), file);
    env.app->m_Setting.m_strUpgradeFWPath = dir.Path();

    CUpgradeFWDlg dlg;

    ASSERT_TRUE(WaitForWindowRequests());  // a file-set model's version request
    EXPECT_EQ(dlg.VersionText(), "1.0.3.1");
    // The file field starts from the stored folder with KERNEL.BIN appended directly.
    EXPECT_EQ(dlg.FilePathText().toStdString(), dir.Path() + "KERNEL.BIN");
    EXPECT_FALSE(dlg.ProgressShown());
    dlg.show();
    static_cast<QPushButton*>(dlg.Control(IDC_FW_UPGRADE))->click();
    ASSERT_TRUE(RunUntilEnded(dlg, 30000));
    // A finished upload reports IDS_FLASH_OVERWRITE and nothing else.
    EXPECT_EQ(env.messages->Ids(), std::vector<int>{IDS_FLASH_OVERWRITE});

    const auto parts = receiver->Parts();
    ASSERT_EQ(parts.size(), 3u);  // the empty record sends nothing
    // Indices of the records that carry data; record 2 is empty and is skipped.
    const size_t withData[3] = {0, 1, 3};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(parts[i].complete) << i;
        EXPECT_EQ(parts[i].data, recs[withData[i]].data) << i;
    }
    EXPECT_EQ(parts[0].finishType, "KERNEL");
    EXPECT_FALSE(parts[1].hasFinishType);  // one chunk: Start only
    EXPECT_EQ(parts[2].finishType, "HTML");
    // Only the last part asks for a reboot, and the device counts exactly one.
    EXPECT_TRUE(parts[2].reboot);
    EXPECT_EQ(receiver->Reboots(), 1);
    // Exactly one hold request is seen during the upload.
    EXPECT_EQ(receiver->HoldsSeen(), 1);
    EXPECT_TRUE(receiver->Refusals().empty());

    const auto chunks = receiver->ChunkLog();
    // The receiver logs each chunk's query, with the cookie masked, paired with its body length.
    const std::vector<std::pair<std::string, size_t>> want = {
        {"Upgrade=Start&FileSize=901&Cookie=***", 900}, {"Upgrade=Finished&Type=KERNEL&Cookie=***", 1},
        {"Upgrade=Start&FileSize=900&Cookie=***", 900}, {"Upgrade=Start&FileSize=2000&Cookie=***", 900},
        {"Cookie=***", 900},                            {"Upgrade=Finished&Type=HTML&Reboot=1&Cookie=***", 200},
    };
    ASSERT_EQ(chunks.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(chunks[i], want[i]) << i;
    }
    for (const auto& r : Requests("/UpgradeFW.cgi")) EXPECT_EQ(r.status, 200);
    // The thread handle stays set after the upload; waiting on it shows the thread has ended.
    plat::ThreadHandle t = env.app->h_UpgradeFirmwareThread;
    ASSERT_TRUE(t);
    EXPECT_EQ(plat::WaitForSingleObject(t, 5000), plat::WAIT_OBJECT_0);
}

TEST_F(UpgradeTest, BadImageIsRefusedBeforeAnythingIsSent)
{
    StartDevice("ZK50", "1031");
    ASSERT_EQ(Connect(), 1);
    // A 100-byte record needs 104 bytes. Cutting the file to 60 leaves 56 bytes of data, so the
    // header claims more than the file holds.
    Bytes bad = Image({{1, Pattern(100, 1)}});
    bad.resize(60);  // the record runs past the end of the file
    WriteFile(dir.File("KERNEL.BIN"), bad);
    env.app->m_Setting.m_strUpgradeFWPath = dir.Path();
    device->ClearRequests();

    CUpgradeFWDlg dlg;

    ASSERT_TRUE(WaitForWindowRequests());  // a file-set model's version request
    dlg.show();
    static_cast<QPushButton*>(dlg.Control(IDC_FW_UPGRADE))->click();
    // A wait whose condition is never true just runs the event loop for 200 ms, giving any stray
    // request or message time to appear.
    WaitUntil([] { return false; }, 200);
    EXPECT_EQ(env.messages->Ids(), std::vector<int>{IDS_READ_FIRMWARE_FAILED});
    EXPECT_TRUE(device->Requests().empty());
    // No upload thread was started, and the dialog stays open for another try.
    EXPECT_FALSE(env.app->h_UpgradeFirmwareThread);
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(UpgradeTest, OversizedImageIsRefusedWithAMessage)
{
    StartDevice("ZK50", "1031");
    ASSERT_EQ(Connect(), 1);
    // 100u << 20 is 104,857,600 bytes, the size in the message. The file is sparse, so it takes no
    // disk space.
    SparseFile(dir.File("KERNEL.BIN"), 100u << 20);
    env.app->m_Setting.m_strUpgradeFWPath = dir.Path();
    device->ClearRequests();

    CUpgradeFWDlg dlg;

    ASSERT_TRUE(WaitForWindowRequests());  // a file-set model's version request
    dlg.show();
    static_cast<QPushButton*>(dlg.Control(IDC_FW_UPGRADE))->click();
    WaitUntil([] { return false; }, 200);
    const auto shown = env.messages->Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text,
              "The firmware file is 104,857,600 bytes; a device takes at most 67,108,864 bytes of firmware. Nothing was sent.");
    EXPECT_EQ(shown[0].kind, plat::MessageKind::Error);
    EXPECT_TRUE(device->Requests().empty());
    EXPECT_FALSE(env.app->h_UpgradeFirmwareThread);
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(UpgradeTest, FileSetWithoutVersionReplyDoesNotUseTheWorkingDirectory)
{
    simdevice::UpgradeOptions o;
    // Default options, so the only change from a normal device is the version fault below.
    StartDevice("ZK10", "1031", o);
    ASSERT_EQ(Connect(), 1);
    // The version request fails; the folder stays unchosen.
    simdevice::FaultPlan plan;
    std::string error;
    // The first GetVersion.cgi request is answered with status 500.
    ASSERT_TRUE(simdevice::ParseFaultText("status:500@1/GetVersion.cgi", plan, error)) << error;
    device->SetFault(plan);
    // A stored set folder is given, yet after the failed version request the file field stays
    // empty.
    env.app->m_Setting.m_strUpgradeDVRFWPath = dir.Path() + "set";
    WriteFile(dir.File("KERNEL16.BIN"), Pattern(100, 1));
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    // The working directory holds KERNEL16.BIN, so a lookup there would find a file and start an
    // upload.
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    {
        CUpgradeFWDlg dlg;
        ASSERT_TRUE(WaitForWindowRequests());  // a file-set model's version request
        EXPECT_EQ(dlg.FilePathText(), "");
        device->ClearRequests();
        dlg.show();
        static_cast<QPushButton*>(dlg.Control(IDC_FW_UPGRADE))->click();
        WaitUntil([] { return false; }, 100);
        EXPECT_EQ(env.messages->Ids(), std::vector<int>{IDS_NO_FIRMWARE_FILE_IN_FOLDER});
        // No upload thread was set up.
        EXPECT_FALSE(dlg.SetThread());
    }
    ASSERT_EQ(::chdir(previous), 0);
    // Checked after the dialog is destroyed and the directory restored: the device received no
    // chunk.
    EXPECT_EQ(receiver->ChunksReceived(), 0);
}

TEST_F(UpgradeTest, FindTakesTheChosenFileAndItsFolder)
{
    StartDevice("ZK60", "1031");
    ASSERT_EQ(Connect(), 1);
    // A stored path of "UnKnown" makes the prompt start from an empty folder.
    env.app->m_Setting.m_strUpgradeFWPath = "UnKnown";
    std::string startSeen = "unset";
    // The prompt stub records its start folder and returns a chosen file without showing a window.
    SetFirmwareFilePromptForTests([&](const std::string& start) {
        startSeen = start;
        return std::optional<std::string>(dir.Path() + "fw/NEW.BIN");
    });
    CUpgradeFWDlg dlg;
    ASSERT_TRUE(WaitForWindowRequests());  // a file-set model's version request
    static_cast<QPushButton*>(dlg.Control(IDC_FW_FIND))->click();
    EXPECT_EQ(startSeen, "");
    EXPECT_EQ(dlg.FilePathText().toStdString(), dir.Path() + "fw/NEW.BIN");
    // The stored path becomes the chosen file's folder, with its trailing separator.
    EXPECT_EQ(env.app->m_Setting.m_strUpgradeFWPath, dir.Path() + "fw/");
}

TEST_F(UpgradeTest, StalledDeviceEndsTheUploadWithAnError)
{
    simdevice::UpgradeOptions o;
    // The device stops answering at chunk 1, the second of the 3000-byte record's four chunks.
    o.stallAtChunk = 1;
    StartDevice("ZK40", "1031", o);
    ASSERT_EQ(Connect(), 1);
    WriteFile(dir.File("KERNEL.BIN"), Image({{1, Pattern(3000, 5)}}));
    env.app->m_Setting.m_strUpgradeFWPath = dir.Path();
    // Counted before the upload, so the end can show that no thread was abandoned.
    const uint32_t abandonedBefore = plat::AbandonedThreadCount();

    CUpgradeFWDlg dlg;

    ASSERT_TRUE(WaitForWindowRequests());  // a file-set model's version request
    dlg.show();
    static_cast<QPushButton*>(dlg.Control(IDC_FW_UPGRADE))->click();
    // The chunk's receive time-out (15 s) ends it.
    ASSERT_TRUE(RunUntilEnded(dlg, 40000));
    EXPECT_EQ(env.messages->Ids(), std::vector<int>{IDS_UPGRADE_FIRMWARE_ERROR});
    plat::ThreadHandle t = env.app->h_UpgradeFirmwareThread;
    ASSERT_TRUE(t);
    EXPECT_EQ(plat::WaitForSingleObject(t, 5000), plat::WAIT_OBJECT_0);
    // The thread ended by itself rather than being left behind.
    EXPECT_EQ(plat::AbandonedThreadCount(), abandonedBefore);
    // A failed upload asks for no reboot.
    EXPECT_EQ(receiver->Reboots(), 0);
}

// A ChunkFailures case: a name, the device's fault options, and the one message id expected.
struct ChunkFault {
    const char* name;
    simdevice::UpgradeOptions options;
    int message;
    bool oneChunkTail = false;  // the image ends with a part of one chunk (no reboot asked)
};

TEST_F(UpgradeTest, ChunkFailures)
{
    simdevice::UpgradeOptions refuseMiddle;
    refuseMiddle.refuseAtChunk = 1;
    simdevice::UpgradeOptions refuseLast;
    refuseLast.refuseAtChunk = 3;
    refuseLast.refuseStatus = 503;
    simdevice::UpgradeOptions dropMiddle;
    dropMiddle.dropAtChunk = 2;
    simdevice::UpgradeOptions rebootSilently;
    // A reboot without an answer to the last chunk still counts as a finished upload; its case
    // expects IDS_FLASH_OVERWRITE.
    rebootSilently.rebootWithoutReply = true;
    simdevice::UpgradeOptions dropTail;
    // 3000 bytes are 900 × 3 + 300, chunks 0 to 3, so refuseAtChunk 3 hits the last of them and
    // dropAtChunk 4 the 500-byte tail's only chunk.
    dropTail.dropAtChunk = 4;  // the only chunk of the second part
    const ChunkFault cases[] = {
        {"middle chunk refused", refuseMiddle, IDS_UPGRADE_FIRMWARE_ERROR},
        {"last chunk refused with a status", refuseLast, IDS_UPGRADE_FIRMWARE_ERROR},
        {"middle chunk unanswered", dropMiddle, IDS_UPGRADE_FIRMWARE_ERROR},
        {"device reboots without answering the last chunk", rebootSilently, IDS_FLASH_OVERWRITE},
        {"one-chunk last part unanswered", dropTail, IDS_UPGRADE_FIRMWARE_ERROR, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartDevice("ZK40", "1031", c.options);
        ASSERT_EQ(Connect(), 1);
        std::vector<Rec> recs = {{1, Pattern(3000, 9)}};  // 4 chunks
        if (c.oneChunkTail) recs.push_back({4, Pattern(500, 3)});  // Start only, no Reboot
        WriteFile(dir.File("KERNEL.BIN"), Image(recs));
        env.app->m_Setting.m_strUpgradeFWPath = dir.Path();
        // Messages are cleared for each case, so each case sees only its own.
        env.messages->Clear();
        CUpgradeFWDlg dlg;
        ASSERT_TRUE(WaitForWindowRequests());  // a file-set model's version request
        dlg.show();
        static_cast<QPushButton*>(dlg.Control(IDC_FW_UPGRADE))->click();
        ASSERT_TRUE(RunUntilEnded(dlg, 30000));
        EXPECT_EQ(env.messages->Ids(), std::vector<int>{c.message});
        // Each case's thread is ended before its device stops and the next StartDevice replaces
        // it.
        EndUpgradeFirmwareThread();
        device->Stop();
    }
}

TEST_F(UpgradeTest, NoDeviceLeavesTheDialogOpen)
{
    StartDevice("ZK40", "1031");
    ASSERT_EQ(Connect(), 1);
    WriteFile(dir.File("KERNEL.BIN"), Image({{1, Pattern(100, 1)}}));
    env.app->m_Setting.m_strUpgradeFWPath = dir.Path();
    // The device stops after the login, so the upload's connection is refused.
    device->Stop();  // nothing listens any more

    CUpgradeFWDlg dlg;

    ASSERT_TRUE(WaitForWindowRequests());  // a file-set model's version request
    dlg.show();
    static_cast<QPushButton*>(dlg.Control(IDC_FW_UPGRADE))->click();
    ASSERT_TRUE(WaitUntil([&] { return !env.messages->Ids().empty(); }, 30000));
    // After the first message, 100 ms more of events let a second message show if one were sent.
    WaitUntil([] { return false; }, 100);
    EXPECT_EQ(env.messages->Ids(), std::vector<int>{IDS_UPGRADE_FIRMWARE_ERROR});
    EXPECT_TRUE(dlg.isVisible());
    // The dialog returns to its ready state: the upgrade button is on and the progress bar hidden.
    EXPECT_TRUE(dlg.UpgradeEnabled());
    EXPECT_FALSE(dlg.ProgressShown());
}

TEST_F(UpgradeTest, CancelWithoutAnUploadStillTellsTheDevice)
{
    StartDevice("ZK40", "1031");
    ASSERT_EQ(Connect(), 1);
    CUpgradeFWDlg dlg;
    ASSERT_TRUE(WaitForWindowRequests());  // a file-set model's version request
    dlg.show();
    // Cancel closes the dialog at once. The device hears of it later, so the test waits for the
    // cancel.
    static_cast<QPushButton*>(dlg.Control(IDC_FW_CANCEL))->click();
    EXPECT_FALSE(dlg.isVisible());
    ASSERT_TRUE(WaitUntil([&] { return receiver->Cancels() == 1; }, 10000));
    const auto r = receiver->ChunkLog();
    ASSERT_EQ(r.size(), 1u);
    // The cancel is a single request carrying the masked cookie and no upgrade step.
    EXPECT_EQ(r[0].first, "Upgrade=Cancel&Cookie=***");
    EXPECT_EQ(r[0].second, 0u);  // no body
}

TEST_F(UpgradeTest, ShutDownEndsTheUploadThread)
{
    simdevice::UpgradeOptions o;
    // The device stalls from the first chunk, so the thread is still waiting when shut-down runs.
    o.stallAtChunk = 0;
    StartDevice("ZK40", "1031", o);
    ASSERT_EQ(Connect(), 1);
    WriteFile(dir.File("KERNEL.BIN"), Image({{1, Pattern(5000, 5)}}));
    env.app->m_Setting.m_strUpgradeFWPath = dir.Path();
    const uint32_t abandonedBefore = plat::AbandonedThreadCount();
    CUpgradeFWDlg dlg;
    ASSERT_TRUE(WaitForWindowRequests());  // a file-set model's version request
    dlg.show();
    static_cast<QPushButton*>(dlg.Control(IDC_FW_UPGRADE))->click();
    // Once the first chunk has arrived, the thread is in the middle of the upload.
    ASSERT_TRUE(WaitUntil([&] { return receiver->ChunksReceived() == 1; }, 10000));
    plat::ThreadHandle t = env.app->h_UpgradeFirmwareThread;
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->HasEnded());

    // Shut-down must end the thread and clear its handle before it returns.
    ExitProcessResource();
    EXPECT_FALSE(env.app->h_UpgradeFirmwareThread);
    EXPECT_TRUE(t->HasEnded());
    EXPECT_EQ(plat::AbandonedThreadCount(), abandonedBefore);
    WaitUntil([] { return false; }, 100);
    // Runs events for 100 ms, then checks that the stop showed no message.
    EXPECT_TRUE(env.messages->Ids().empty());  // a stop is silent
    // The hold connection must be closed as well.
    EXPECT_TRUE(WaitUntil([&] { return receiver->HoldsOpen() == 0; }, 5000));
}

TEST_F(UpgradeTest, FileSetSendsEachLoadedFileByIndex)
{
    simdevice::UpgradeOptions o;
    // The version text must be shown exactly as the device sends it, markup included.
    o.versionText = "V1.0.3.5 <b>2024</b>";
    StartDevice("ZK10", "1031", o);
    ASSERT_EQ(Connect(), 1);
    ::mkdir((dir.Path() + "set").c_str(), 0755);
    // Only BOOT.BIN and HTML.BIN exist in the folder; the other names in ZK10's table send
    // nothing. 1801 bytes take three chunks: 900 + 900 + 1.
    WriteFile(dir.File("set/BOOT.BIN"), Pattern(1801, 1));
    WriteFile(dir.File("set/HTML.BIN"), Pattern(1500, 2));
    env.app->m_Setting.m_strUpgradeDVRFWPath = dir.Path() + "set";

    CUpgradeFWDlg dlg;

    ASSERT_TRUE(WaitForWindowRequests());  // a file-set model's version request
    EXPECT_EQ(dlg.VersionText(), "V1.0.3.5 <b>2024</b>");
    EXPECT_EQ(dlg.FilePathText().toStdString(), dir.Path() + "set");
    dlg.show();
    static_cast<QPushButton*>(dlg.Control(IDC_FW_UPGRADE))->click();
    ASSERT_TRUE(RunUntilEnded(dlg, 30000));
    EXPECT_EQ(env.messages->Ids(), std::vector<int>{IDS_FLASH_OVERWRITE});
    const auto parts = receiver->Parts();
    ASSERT_EQ(parts.size(), 2u);
    // Each part's type is the file's index in the model's table, as text: BOOT.BIN is "1" and
    // HTML.BIN "5".
    EXPECT_EQ(parts[0].startType, "1");
    EXPECT_EQ(parts[0].finishType, "1");
    EXPECT_EQ(parts[0].data, Pattern(1801, 1));
    // Only the last loaded file asks for the reboot.
    EXPECT_FALSE(parts[0].reboot);
    EXPECT_EQ(parts[1].startType, "5");
    EXPECT_EQ(parts[1].data, Pattern(1500, 2));
    EXPECT_EQ(parts[1].finishType, "5");
    EXPECT_TRUE(parts[1].reboot);
    EXPECT_EQ(receiver->Reboots(), 1);
    EXPECT_TRUE(receiver->Refusals().empty());
}

TEST_F(UpgradeTest, FileSetFolderWithoutFirmware)
{
    StartDevice("ZK20", "1031");
    ASSERT_EQ(Connect(), 1);
    // The "empty" folder is never created, so no firmware can be found there.
    env.app->m_Setting.m_strUpgradeDVRFWPath = dir.Path() + "empty";
    CUpgradeFWDlg dlg;
    ASSERT_TRUE(WaitForWindowRequests());  // a file-set model's version request
    // Three requests: login, device information and version. They are cleared so the check below
    // sees only what the click sends.
    ASSERT_TRUE(device->WaitForRequests(3, 5000));  // login, device information, version
    device->ClearRequests();
    dlg.show();
    static_cast<QPushButton*>(dlg.Control(IDC_FW_UPGRADE))->click();
    // The message is there right after the click, before any event loop runs. The wait then gives
    // any request time to arrive.
    EXPECT_EQ(env.messages->Ids(), std::vector<int>{IDS_NO_FIRMWARE_FILE_IN_FOLDER});
    WaitUntil([] { return false; }, 100);
    EXPECT_TRUE(device->Requests().empty());
    // No upload thread was set up.
    EXPECT_FALSE(dlg.SetThread());
}

}  // namespace
