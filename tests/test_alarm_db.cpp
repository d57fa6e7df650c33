// "AlarmData.dat": appends, the 1,024-entry limit, the list page's save, and
// files that are not a list.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "kernel/recording/alarm_db.h"
#include "platform/messages.h"
#include "support/scratch_dir.h"

namespace {
class AlarmList : public ::testing::Test {
protected:
    void SetUp() override { g_SystemConfig.SetFolder(dir.Path()); }
    void TearDown() override { g_SystemConfig.SetFolder(""); }
    void append(const std::string& path, DWORD count, const std::string& source = "10.0.0.1")
    {
        g_SystemConfig.AlarmDbSetPath(path);
        ASSERT_TRUE(g_SystemConfig.AlarmDbAppend(count, source));
    }
    std::vector<AlarmDBItem> read()
    {
        std::vector<AlarmDBItem> items;
        bool exists = false;
        EXPECT_TRUE(SystemConfig::ReadList(dir.File("AlarmData.dat"), items, exists));
        return items;
    }
    ScratchDir dir;
};
}  // namespace

TEST_F(AlarmList, FirstAlarmCreatesTheFile)
{
    append("/rec/a.rze", 29);
    const std::string s = dir.Read("AlarmData.dat");
    ASSERT_EQ(s.size(), 320u);
    EXPECT_EQ(uint8_t(s[0]), 0x87);
    EXPECT_EQ(uint8_t(s[1]), 0x99);
    EXPECT_EQ(uint8_t(s[2]), 1);
    EXPECT_EQ(std::string(s.data() + 4 + 20), "/rec/a.rze");
    uint32_t count;
    std::memcpy(&count, s.data() + 4 + 280, 4);
    EXPECT_EQ(count, 29u);
    EXPECT_EQ(std::string(s.data() + 4 + 284), "10.0.0.1");
}

// The list as earlier alarms left it: 1,023 entries "/rec/0.rze" onwards,
// laid out byte by byte as the file holds them. The two appends that follow
// run the client's own code: the 1,024th entry is added behind the others,
// the 1,025th drops the oldest. (Seeding the file spares the test a thousand
// synced rewrites, which it would otherwise spend making the same list.)
TEST_F(AlarmList, KeepsTheNewest1024)
{
    constexpr int kSeeded = 1023;
    std::string file(4 + size_t(kSeeded) * 316, '\0');
    file[0] = char(0x87);
    file[1] = char(0x99);
    file[2] = char(kSeeded & 0xFF);
    file[3] = char(kSeeded >> 8);
    for (int i = 0; i < kSeeded; ++i) {
        char* entry = file.data() + 4 + size_t(i) * 316;
        entry[0] = char(i & 0xFF);
        entry[1] = char(i >> 8);
        const std::string path = "/rec/" + std::to_string(i) + ".rze";
        std::memcpy(entry + 20, path.c_str(), path.size() + 1);
        std::memcpy(entry + 280, &i, 4);
    }
    dir.Write("AlarmData.dat", file);

    append("/rec/1023.rze", 1023);
    auto items = read();
    ASSERT_EQ(items.size(), 1024u);
    EXPECT_EQ(std::string(items.front().szFilePath), "/rec/0.rze");
    EXPECT_EQ(std::string(items[1022].szFilePath), "/rec/1022.rze");
    EXPECT_EQ(std::string(items.back().szFilePath), "/rec/1023.rze");

    append("/rec/1024.rze", 1024);
    items = read();
    ASSERT_EQ(items.size(), 1024u);
    EXPECT_EQ(std::string(items.front().szFilePath), "/rec/1.rze");
    EXPECT_EQ(std::string(items[1022].szFilePath), "/rec/1023.rze");
    EXPECT_EQ(std::string(items.back().szFilePath), "/rec/1024.rze");
    EXPECT_EQ(items.back().dwFrameCount, 1024u);
    EXPECT_EQ(std::filesystem::file_size(dir.File("AlarmData.dat")), 4u + 1024u * 316u);
}

TEST_F(AlarmList, LongTextsAreCutWithTheirTerminator)
{
    append(std::string(300, 'p'), 1, std::string(40, '9'));
    const auto items = read();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(std::strlen(items[0].szFilePath), 259u);
    EXPECT_EQ(std::strlen(items[0].strSourceIP), 31u);
    EXPECT_EQ(items[0].strSourceIP[31], 0);
}

TEST_F(AlarmList, SaveDropsDeletedEntriesAndKeepsNewOnes)
{
    for (int i = 0; i < 5; ++i) append("/rec/" + std::to_string(i) + ".rze", 1);
    ASSERT_TRUE(g_SystemConfig.AlarmDbLoad());
    g_SystemConfig.MarkItem(1, kAlarmItemDeleted);
    g_SystemConfig.MarkItem(3, kAlarmItemDeleted);
    append("/rec/new.rze", 1);  // an alarm while the page holds the list
    ASSERT_TRUE(g_SystemConfig.AlarmDbSave());
    const auto items = read();
    std::vector<std::string> paths;
    for (const auto& i : items) paths.push_back(i.szFilePath);
    EXPECT_EQ(paths, (std::vector<std::string>{"/rec/0.rze", "/rec/2.rze", "/rec/4.rze", "/rec/new.rze"}));
}

// An append to a file that is no list sets the file aside (never writes over
// it) and starts a new list with the entry; the set-aside is told once.
TEST_F(AlarmList, AnAppendToAFileThatIsNotAListStartsANewListBesideIt)
{
    auto sink = std::make_shared<plat::RecordingMessageSink>();
    auto previous = plat::SetMessageSink(sink);
    dir.Write("AlarmData.dat", "something else entirely");
    append("/rec/a.rze", 1);
    append("/rec/b.rze", 2);
    EXPECT_EQ(dir.Read("AlarmData.dat.bad"), "something else entirely");
    std::vector<std::string> paths;
    for (const auto& i : read()) paths.push_back(i.szFilePath);
    EXPECT_EQ(paths, (std::vector<std::string>{"/rec/a.rze", "/rec/b.rze"}));
    EXPECT_EQ(sink->Messages().size(), 1u);
    plat::SetMessageSink(previous);
}

// A file that cannot be set aside (every ".bad" name is taken by an earlier
// copy) is kept as it is: the entries are lost, and that is told once, not
// once per recording.
TEST_F(AlarmList, AListThatCannotBeSetAsideIsKeptAndToldOnce)
{
    auto sink = std::make_shared<plat::RecordingMessageSink>();
    auto previous = plat::SetMessageSink(sink);
    dir.Write("AlarmData.dat", "something else entirely");
    dir.Write("AlarmData.dat.bad", "earlier");
    for (int n = 2; n <= 999; ++n) dir.Write("AlarmData.dat." + std::to_string(n) + ".bad", "earlier");
    for (int i = 0; i < 3; ++i) {
        g_SystemConfig.AlarmDbSetPath("/rec/a.rze");
        EXPECT_FALSE(g_SystemConfig.AlarmDbAppend(1, "x"));
    }
    EXPECT_EQ(dir.Read("AlarmData.dat"), "something else entirely");
    EXPECT_EQ(dir.Read("AlarmData.dat.999.bad"), "earlier");
    EXPECT_EQ(sink->Messages().size(), 1u);
    plat::SetMessageSink(previous);
}

TEST_F(AlarmList, ACountBeyondTheEntriesIsCutToWholeEntries)
{
    append("/rec/a.rze", 1);
    append("/rec/b.rze", 2);
    std::string s = dir.Read("AlarmData.dat");
    s[2] = 9;                       // claims nine entries
    s.resize(4 + 316 + 100);        // holds one and a piece
    dir.Write("AlarmData.dat", s);
    append("/rec/c.rze", 3);
    const auto items = read();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::string(items[1].szFilePath), "/rec/c.rze");
}

// The list page holds a loaded list with an entry marked deleted; meanwhile
// the file became one that is no list (saved as UTF-16 by an editor, cut
// short, or another program's). The save never writes over it: the file is
// set aside under a numbered ".bad" name, byte for byte, and the list starts
// anew with the entries the page held.
struct UnreadableList {
    const char* name;
    std::string bytes;
};

TEST_F(AlarmList, SaveNeverWritesOverAFileItCannotRead)
{
    const UnreadableList kCases[] = {
        {"utf16", std::string("\xFF\xFE" "A\0l\0a\0r\0m\0", 12)},
        {"short", std::string("\x87\x99\x01", 3)},
        {"foreign", std::string(400, 'z')},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.File("AlarmData.dat"));
        for (int i = 0; i < 3; ++i) append("/rec/" + std::to_string(i) + ".rze", 1);
        ASSERT_TRUE(g_SystemConfig.AlarmDbLoad());
        g_SystemConfig.MarkItem(1, kAlarmItemDeleted);
        dir.Write("AlarmData.dat", c.bytes);
        const bool earlier = std::filesystem::exists(dir.File("AlarmData.dat.bad"));
        g_SystemConfig.AlarmDbSave();
        const std::string aside = earlier ? "AlarmData.dat.2.bad" : "AlarmData.dat.bad";
        ASSERT_TRUE(std::filesystem::exists(dir.File(aside)));
        EXPECT_EQ(dir.Read(aside), c.bytes) << "set aside as it was";
        if (earlier) {
            EXPECT_EQ(dir.Read("AlarmData.dat.bad"), kCases[0].bytes) << "an earlier copy is never replaced";
        }
        std::vector<std::string> paths;
        for (const auto& i : read()) paths.push_back(i.szFilePath);
        EXPECT_EQ(paths, (std::vector<std::string>{"/rec/0.rze", "/rec/2.rze"}));
        std::filesystem::remove(dir.File("AlarmData.dat.2.bad"));
    }
}

// ------------------------------------------------------------------ a list that is no file

namespace {
// Runs `fn` on a thread of its own and waits up to 30 s for it to end. When
// it has not ended by then (blocked opening a FIFO for reading), the FIFO is
// opened for writing and closed again, which releases any reader, so the
// thread can be joined. False when the release was needed.
bool EndsWithoutHelp(const std::string& fifo, const std::function<void()>& fn)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t([&] {
        fn();
        std::lock_guard<std::mutex> g(m);
        done = true;
        cv.notify_all();
    });
    bool unaided;
    {
        std::unique_lock<std::mutex> g(m);
        unaided = cv.wait_for(g, std::chrono::seconds(30), [&] { return done; });
    }
    while (!unaided) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        std::unique_lock<std::mutex> g(m);
        if (cv.wait_for(g, std::chrono::milliseconds(100), [&] { return done; })) break;
    }
    t.join();
    return unaided;
}
}  // namespace

// A folder, a FIFO or a device under the list's name is no list file: it is
// refused with a clear error, never read (a folder's "size" once sized a
// buffer), never waited on (opening a FIFO waits for a writer) and never
// moved away; the recording is not listed and that is told once.
TEST_F(AlarmList, SomethingThatIsNotARegularFileIsRefusedAndKept)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::function<bool(const std::filesystem::file_status&)> still;
    };
    const Case kCases[] = {
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); },
         [](const std::filesystem::file_status& s) { return std::filesystem::is_directory(s); }},
        {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const std::filesystem::file_status& s) { return std::filesystem::is_fifo(s); }},
        {"device", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
         [](const std::filesystem::file_status& s) { return std::filesystem::is_character_file(s); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto sink = std::make_shared<plat::RecordingMessageSink>();
        auto previous = plat::SetMessageSink(sink);
        const std::string path = dir.File("AlarmData.dat");
        // The list page holds a list with an entry, then the file is replaced.
        append("/rec/held.rze", 1);
        ASSERT_TRUE(g_SystemConfig.AlarmDbLoad());
        std::filesystem::remove(path);
        c.make(path);
        if (HasFatalFailure()) return;
        BOOL appended[2] = {TRUE, TRUE};
        bool threw = false;
        EXPECT_TRUE(EndsWithoutHelp(path, [&] {
            try {
                for (BOOL& a : appended) {
                    g_SystemConfig.AlarmDbSetPath("/rec/a.rze");
                    a = g_SystemConfig.AlarmDbAppend(1, "x");
                }
            } catch (...) {
                threw = true;
            }
        })) << "the append waited on the " << c.name;
        EXPECT_FALSE(threw);
        EXPECT_FALSE(appended[0]);
        EXPECT_FALSE(appended[1]);
        std::error_code ec;
        EXPECT_TRUE(c.still(std::filesystem::status(path, ec))) << "kept where it is";
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".bad", ec)));
        const auto told = sink->Messages();
        EXPECT_EQ(told.size(), 1u) << "told once";
        for (const auto& m : told) {
            EXPECT_NE(m.text.find("not a regular file"), std::string::npos) << m.text;
            EXPECT_NE(m.text.find(path), std::string::npos) << m.text;
        }

        // Reading it as a list and saving over it are refused alike.
        std::vector<AlarmDBItem> items;
        bool exists = false;
        std::string why;
        bool read = true;
        EXPECT_TRUE(EndsWithoutHelp(path, [&] { read = SystemConfig::ReadList(path, items, exists, &why); }));
        EXPECT_FALSE(read);
        EXPECT_TRUE(exists);
        EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
        BOOL loaded = TRUE, saved = TRUE;
        EXPECT_TRUE(EndsWithoutHelp(path, [&] {
            g_SystemConfig.MarkItem(0, kAlarmItemDeleted);
            saved = g_SystemConfig.AlarmDbSave();
            loaded = g_SystemConfig.AlarmDbLoad();
        }));
        EXPECT_FALSE(saved);
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(c.still(std::filesystem::status(path, ec)));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".bad", ec)));
        plat::SetMessageSink(previous);
        std::filesystem::remove(path);
        std::filesystem::remove(path + ".bad");
    }
}

// ------------------------------------------------------------------ a full disk

namespace {
// While it lives, no file of this process may grow beyond `bytes` (the write
// fails with EFBIG as on a full disk).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool Set() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_set = false;
};
}  // namespace

// A list that is set aside on a full disk: the message says what became of
// the old list and that the recording is not listed (no new list could be
// written), and every later append that cannot write says so too.
TEST_F(AlarmList, AppendsThatCannotWriteAreTold)
{
    auto sink = std::make_shared<plat::RecordingMessageSink>();
    auto previous = plat::SetMessageSink(sink);
    dir.Write("AlarmData.dat", "something else entirely");
    BOOL appended[2] = {TRUE, TRUE};
    bool limited = false;
    {
        // Nothing is printed while the limit holds (a test log that is a
        // file could not grow).
        FileSizeLimit full(100);
        limited = full.Set();
        if (limited) {
            g_SystemConfig.AlarmDbSetPath("/rec/a.rze");
            appended[0] = g_SystemConfig.AlarmDbAppend(1, "x");
            g_SystemConfig.AlarmDbSetPath("/rec/b.rze");
            appended[1] = g_SystemConfig.AlarmDbAppend(2, "x");
        }
    }
    ASSERT_TRUE(limited);
    EXPECT_FALSE(appended[0]);
    EXPECT_FALSE(appended[1]);
    EXPECT_EQ(dir.Read("AlarmData.dat.bad"), "something else entirely");
    EXPECT_FALSE(std::filesystem::exists(dir.File("AlarmData.dat")));
    const auto told = sink->Messages();
    std::string texts;
    for (const auto& m : told) texts += m.text + "\n";
    ASSERT_EQ(told.size(), 2u) << texts;
    EXPECT_EQ(told[0].text.find("a new alarm list was started"), std::string::npos) << told[0].text;
    EXPECT_NE(told[0].text.find(dir.File("AlarmData.dat.bad")), std::string::npos) << told[0].text;
    EXPECT_NE(told[0].text.find("/rec/a.rze"), std::string::npos) << told[0].text;
    EXPECT_NE(told[0].text.find("could not be written"), std::string::npos) << told[0].text;
    EXPECT_NE(told[1].text.find("/rec/b.rze"), std::string::npos) << told[1].text;
    EXPECT_NE(told[1].text.find("could not be written"), std::string::npos) << told[1].text;
    // With room again the next append starts the list.
    sink->Clear();
    append("/rec/c.rze", 3);
    EXPECT_TRUE(sink->Messages().empty());
    std::vector<std::string> paths;
    for (const auto& i : read()) paths.push_back(i.szFilePath);
    EXPECT_EQ(paths, (std::vector<std::string>{"/rec/c.rze"}));
    plat::SetMessageSink(previous);
}
