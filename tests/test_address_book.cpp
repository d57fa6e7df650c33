// The address book: "IPRecord.dat" record by record, and the window driven
// by its control ids (offscreen).
#include <gtest/gtest.h>

#include <QListWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QApplication>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "login/address_book_dialog.h"
#include "login/core/address_book.h"
#include "login/login_dialog.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "support/qt_app.h"
#include "support/scratch_dir.h"

namespace {

// The four bytes of v in little-endian order, lowest byte first.
std::string Le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A record built by hand, field by field, to check the encoder against.
std::string HandRecord(const std::string& user, const std::string& address, const std::string& comment, uint16_t port)
{
    // Each text field is 128 bytes: the text followed by zero bytes up to the field's end.
    auto field = [](const std::string& t) { return t + std::string(128 - t.size(), '\0'); };
    // A record is 400 bytes: a fixed check word before each 128-byte field (words at 0, 132 and
    // 264, user at 4, address at 136, comment at 268), then the port in two little-endian bytes
    // and two zero bytes.
    return Le32(0x12121212) + field(user) + Le32(0x4C4C4C4C) + field(address) + Le32(0x8A8A8A8A) + field(comment) +
           std::string{char(port & 0xFF), char(port >> 8)} + std::string(2, '\0');
}

// Takes user, address, port, comment in that order, while AddressBookEntry is built user, address,
// comment, port.
AddressBookEntry Entry(std::string user, std::string address, std::string port, std::string comment = "")
{
    return AddressBookEntry{std::move(user), std::move(address), std::move(comment), std::move(port)};
}

class BookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points the program folder at the scratch directory so IPRecord.dat is read and written
        // there, and records messages instead of showing them; TearDown resets both so later tests
        // start from the defaults.
        EnsureApp();
        plat::SetProgramFolderOverride(dir.Path());
        sink = std::make_shared<plat::RecordingMessageSink>();
        plat::SetMessageSink(sink);
    }
    void TearDown() override
    {
        plat::SetMessageSink(nullptr);
        plat::SetProgramFolderOverride("");
    }
    std::string FileBytes() const { return dir.Read("IPRecord.dat"); }
    bool FileExists() const { return plat::FileExists(dir.File("IPRecord.dat")); }
    // Opens the entry row with Add, fills all four edits and presses the row's OK, as a user
    // would.
    void AddThroughWindow(CAddressBookDialog& d, const QString& user, const QString& address, const QString& port,
                          const QString& comment = {})
    {
        d.Button(IDC_BOOK_ADD)->click();
        d.Edit(IDC_BOOK_USERNAME)->setText(user);
        d.Edit(IDC_BOOK_ADDRESS)->setText(address);
        d.Edit(IDC_BOOK_PORT)->setText(port);
        d.Edit(IDC_BOOK_COMMENT)->setText(comment);
        d.Button(IDC_BOOK_ENTRY_OK)->click();
    }

    ScratchDir dir;
    std::shared_ptr<plat::RecordingMessageSink> sink;
};

}  // namespace

// ------------------------------------------------------------------ records

TEST(IPRecord, EncodesByteForByte)
{
    struct Case {
        AddressBookEntry entry;
        std::string want;
    };
    const std::string long128(128, 'a');
    const Case cases[] = {
        {Entry("admin", "192.168.1.10", "80", "office"), HandRecord("admin", "192.168.1.10", "office", 80)},
        {Entry("", "", "0"), HandRecord("", "", "", 0)},
        {Entry("u", "dvr.example", "65535"), HandRecord("u", "dvr.example", "", 65535)},
        // 70000 keeps its low 16 bits; leading digits only.
        {Entry("u", "h", "70000"), HandRecord("u", "h", "", uint16_t(70000))},
        {Entry("u", "h", "81abc"), HandRecord("u", "h", "", 81)},
        // 128 characters are cut to 127 and terminated.
        {Entry(long128, long128, "1", long128), HandRecord(long128.substr(0, 127), long128.substr(0, 127), long128.substr(0, 127), 1)},
    };
    for (const Case& c : cases) {
        // The encoder's bytes must match the hand-built record exactly, padding and port bytes
        // included.
        const IPRecordBytes r = EncodeIPRecord(c.entry);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data()), r.size()), c.want) << c.entry.userName;
    }
}

TEST(IPRecord, DecodeChecksEachWord)
{
    const std::string good = HandRecord("admin", "10.0.0.1", "c", 8080);
    struct Case {
        size_t offset;
        IPRecordError error;
    };
    // Flips one bit in the second byte of the check word at 0, 132 or 264; each gives its own
    // error, so the decoder checks all three words and tells which failed.
    for (const Case c : {Case{0, IPRecordError::CheckCodeForUse}, Case{132, IPRecordError::CheckCodeForIP},
                         Case{264, IPRecordError::CheckCodeForComment}}) {
        std::string bad = good;
        bad[c.offset + 1] ^= 0x01;
        AddressBookEntry e;
        EXPECT_EQ(DecodeIPRecord(reinterpret_cast<const uint8_t*>(bad.data()), e), c.error) << c.offset;
    }
    AddressBookEntry e;
    ASSERT_EQ(DecodeIPRecord(reinterpret_cast<const uint8_t*>(good.data()), e), IPRecordError::None);
    // The port comes back as the text "8080".
    EXPECT_EQ(e, Entry("admin", "10.0.0.1", "8080", "c"));
    // A text filling its whole field is read to the field's end, never beyond.
    std::string full = good;
    // A 128-character name with no zero byte after it is read as exactly 128 characters.
    std::memset(&full[4], 'x', 128);
    ASSERT_EQ(DecodeIPRecord(reinterpret_cast<const uint8_t*>(full.data()), e), IPRecordError::None);
    EXPECT_EQ(e.userName, std::string(128, 'x'));
}

TEST(IPRecord, FileRoundTripIsByteExact)
{
    ScratchDir dir;
    // Three records (1200 bytes), one with a 127-character name and one with raw 0xE9 bytes, come
    // back unchanged through reading, encoding and rewriting.
    const std::string bytes = HandRecord("admin", "192.168.1.10", "first", 80) + HandRecord("guest", "dvr.lan", "", 8080) +
                              HandRecord(std::string(127, 'u'), "10.0.0.1", "\xe9t\xe9", 65535);
    dir.Write("IPRecord.dat", bytes);
    const AddressBookLoad load = ReadAddressBook(dir.File("IPRecord.dat"));
    ASSERT_EQ(load.status, AddressBookStatus::Ok);
    ASSERT_EQ(load.entries.size(), 3u);
    EXPECT_EQ(EncodeAddressBook(load.entries), bytes);
    ASSERT_TRUE(WriteAddressBook(dir.File("IPRecord.dat"), load.entries));
    EXPECT_EQ(dir.Read("IPRecord.dat"), bytes);
}

TEST(IPRecord, ReadingOddFiles)
{
    struct Case {
        const char* what;
        std::string bytes;
        AddressBookStatus status;
        size_t entries;
    };
    const std::string r1 = HandRecord("a", "1.1.1.1", "", 80), r2 = HandRecord("b", "2.2.2.2", "", 81);
    std::string damagedSecond = r1 + r2;
    // Zeroes the first byte of the second record's address check word, at 400 + 132.
    damagedSecond[400 + 132] = 0;
    // 1000 bytes are two records plus 200 left over and read as two entries; 399 bytes, short of
    // one record, read as none but Ok; one bad record marks the whole file Damaged with no
    // entries.
    const Case cases[] = {
        {"empty", "", AddressBookStatus::Ok, 0},
        {"1000 bytes", r1 + r2 + std::string(200, '\x7f'), AddressBookStatus::Ok, 2},
        {"399 bytes", r1.substr(0, 399), AddressBookStatus::Ok, 0},
        {"second damaged", damagedSecond, AddressBookStatus::Damaged, 0},
        {"garbage", std::string(400, '\xff'), AddressBookStatus::Damaged, 0},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        dir.Write("IPRecord.dat", c.bytes);
        const AddressBookLoad load = ReadAddressBook(dir.File("IPRecord.dat"));
        EXPECT_EQ(load.status, c.status) << c.what;
        EXPECT_EQ(load.entries.size(), c.entries) << c.what;
        EXPECT_EQ(dir.Read("IPRecord.dat"), c.bytes) << c.what << ": reading never changes the file";
    }
    ScratchDir dir;
    // A missing file reads as Ok and is created empty.
    const AddressBookLoad missing = ReadAddressBook(dir.File("IPRecord.dat"));
    EXPECT_EQ(missing.status, AddressBookStatus::Ok);
    EXPECT_TRUE(plat::FileExists(dir.File("IPRecord.dat")));
    EXPECT_EQ(dir.Read("IPRecord.dat"), "");
}

TEST(IPRecord, FailedRewriteLeavesTheOldFile)
{
    ScratchDir dir;
    const std::string bytes = HandRecord("a", "1.1.1.1", "", 80);
    dir.Write("IPRecord.dat", bytes);
    // The temporary file cannot be made (its name is taken by a folder), as
    // on a full disk: the rewrite fails and the old file stays whole.
    const std::string tmp = dir.File("IPRecord.dat.tmp" + std::to_string(::getpid()));
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    EXPECT_FALSE(WriteAddressBook(dir.File("IPRecord.dat"), {Entry("b", "2.2.2.2", "81")}));
    ::rmdir(tmp.c_str());
    EXPECT_EQ(dir.Read("IPRecord.dat"), bytes);
}

// ------------------------------------------------------------------ the window

TEST_F(BookTest, MissingFileOpensEmptyAndLeavesAnEmptyFile)
{
    {
        // Opening with no file gives an empty book with the entry row hidden and no scrolling;
        // closing it leaves an empty file.
        CAddressBookDialog d;
        EXPECT_TRUE(d.FileLoaded());
        EXPECT_EQ(d.UserNumber(), 0);
        EXPECT_FALSE(d.Control(IDC_BOOK_ENTRY_OK)->isVisibleTo(&d));
        EXPECT_FALSE(d.ScrollBar()->isEnabled());
    }
    ASSERT_TRUE(FileExists());
    EXPECT_EQ(FileBytes(), "");
}

TEST_F(BookTest, AddChecksAndSavesOnCancel)
{
    struct Case {
        const char* user;
        const char* address;
        const char* port;
        int message;  // 0: added
    };
    // An empty user or address gives 4079; port 0, 65536 or an empty port gives 4053; 65535 and 80
    // are accepted. After every OK here the row closes and Add returns.
    const Case cases[] = {
        {"admin", "", "80", 4079}, {"", "10.0.0.1", "80", 4079}, {"admin", "10.0.0.1", "0", 4053},
        {"admin", "10.0.0.1", "65536", 4053}, {"admin", "10.0.0.1", "", 4053}, {"admin", "10.0.0.1", "65535", 0},
        {"guest", "dvr.lan", "80", 0},
    };
    {
        CAddressBookDialog d;
        d.show();
        int count = 0;
        for (const Case& c : cases) {
            sink->Clear();
            AddThroughWindow(d, c.user, c.address, c.port, "note");
            EXPECT_FALSE(d.Control(IDC_BOOK_ENTRY_OK)->isVisible()) << c.port << ": the row is hidden again";
            EXPECT_TRUE(d.Button(IDC_BOOK_ADD)->isVisible());
            if (c.message) {
                EXPECT_EQ(sink->Ids(), std::vector<int>{c.message}) << c.user << "/" << c.address << "/" << c.port;
                // A refused entry is a warning, whatever the text's wording.
                if (!sink->Messages().empty()) EXPECT_EQ(sink->Messages()[0].kind, plat::MessageKind::Warning);
            } else {
                EXPECT_TRUE(sink->Ids().empty());
                ++count;
            }
            EXPECT_EQ(d.UserNumber(), count);
        }
        // After the two accepted adds, row 1, the last one added, is current in every column.
        EXPECT_EQ(d.List(IDC_BOOK_USER_LIST)->currentRow(), 1);
        EXPECT_EQ(d.List(IDC_BOOK_PORT_LIST)->currentRow(), 1);
        // Cancel ends with result 1 and still saves both entries with their shared comment "note".
        d.Button(IDC_BOOK_CANCEL)->click();
        EXPECT_EQ(d.result(), 1);
    }
    EXPECT_EQ(FileBytes(), HandRecord("admin", "10.0.0.1", "note", 65535) + HandRecord("guest", "dvr.lan", "note", 80));
}

TEST_F(BookTest, TextTheFileCannotHoldIsRefusedBeforeSaving)
{
    {
        CAddressBookDialog d;
        d.show();
        // Adding: refused with a message, the row stays open with the text.
        AddThroughWindow(d, "admin", "10.0.0.1", "80", QStringLiteral("東京 office"));
        ASSERT_EQ(sink->Messages().size(), 1u);
        EXPECT_EQ(sink->Messages()[0].text,
                  "The comment \"東京 office\" holds characters the address book cannot store (it keeps Western "
                  "European letters only). Change the text and press OK again; nothing was saved.");
        EXPECT_EQ(sink->Messages()[0].kind, plat::MessageKind::Warning);
        EXPECT_EQ(d.UserNumber(), 0);
        EXPECT_TRUE(d.Control(IDC_BOOK_ENTRY_OK)->isVisible());
        EXPECT_EQ(d.Edit(IDC_BOOK_COMMENT)->text(), QStringLiteral("東京 office"));
        // Latin-1 letters can be kept.
        sink->Clear();
        // ō and → lie outside Latin-1 as well, so this text is refused too; "Zürich" lies within
        // it and is accepted.
        d.Edit(IDC_BOOK_COMMENT)->setText(QStringLiteral("Tōkyō → office"));
        d.Button(IDC_BOOK_ENTRY_OK)->click();
        EXPECT_EQ(sink->Messages().size(), 1u);
        sink->Clear();
        d.Edit(IDC_BOOK_COMMENT)->setText(QStringLiteral("Zürich office"));
        d.Button(IDC_BOOK_ENTRY_OK)->click();
        EXPECT_TRUE(sink->Messages().empty());
        EXPECT_EQ(d.UserNumber(), 1);

        // Editing: the same.
        d.List(IDC_BOOK_USER_LIST)->setCurrentRow(0);
        d.Button(IDC_BOOK_EDIT)->click();
        // A Cyrillic name is refused the same way while editing; the message names the user name
        // field and the row stays open.
        d.Edit(IDC_BOOK_USERNAME)->setText(QStringLiteral("Пётр"));
        d.Button(IDC_BOOK_ENTRY_OK)->click();
        ASSERT_EQ(sink->Messages().size(), 1u);
        EXPECT_NE(sink->Messages()[0].text.find("The user name"), std::string::npos);
        EXPECT_TRUE(d.Control(IDC_BOOK_ENTRY_OK)->isVisible());
        d.Edit(IDC_BOOK_USERNAME)->setText(QStringLiteral("admin"));
        d.Button(IDC_BOOK_ENTRY_OK)->click();
        d.Button(IDC_BOOK_CANCEL)->click();
    }
    // ü is stored as the single Latin-1 byte 0xFC.
    EXPECT_EQ(FileBytes(), HandRecord("admin", "10.0.0.1", "Z\xfcrich office", 80));
}

TEST_F(BookTest, ScrollBarFromTheEleventhEntry)
{
    std::vector<AddressBookEntry> ten;
    // Ten entries fit without scrolling, and the last one is current.
    for (int i = 0; i < 10; ++i) ten.push_back(Entry("u" + std::to_string(i), "10.0.0." + std::to_string(i), "80"));
    ASSERT_TRUE(WriteAddressBook(dir.File("IPRecord.dat"), ten));
    CAddressBookDialog d;
    d.show();
    EXPECT_EQ(d.UserNumber(), 10);
    EXPECT_FALSE(d.ScrollBar()->isEnabled());
    EXPECT_EQ(d.List(IDC_BOOK_COMMENT_LIST)->currentRow(), 9);
    AddThroughWindow(d, "u10", "10.0.0.10", "80");
    EXPECT_TRUE(d.ScrollBar()->isEnabled());
    // The eleventh entry enables the bar, whose value follows the current row, 10.
    EXPECT_EQ(d.ScrollBar()->value(), 10);

    struct Step {
        int code, position, row;
    };
    // From row 10: LINEUP to 9, PAGEUP by five to 4, then to 0 where it stops, LINEUP stays at 0,
    // PAGEDOWN to 5, LINEDOWN to 6, THUMBTRACK to position 8, THUMBPOSITION 99 stops at 10,
    // ENDSCROLL ignores its position, THUMBPOSITION -4 stops at 0.
    const Step steps[] = {{SB_LINEUP, 0, 9}, {SB_PAGEUP, 0, 4}, {SB_PAGEUP, 0, 0}, {SB_LINEUP, 0, 0},
                          {SB_PAGEDOWN, 0, 5}, {SB_LINEDOWN, 0, 6}, {SB_THUMBTRACK, 8, 8}, {SB_THUMBPOSITION, 99, 10},
                          {SB_ENDSCROLL, 3, 10}, {SB_THUMBPOSITION, -4, 0}};
    for (const Step& s : steps) {
        d.OnVScroll(s.code, s.position);
        for (int id : {IDC_BOOK_USER_LIST, IDC_BOOK_IP_LIST, IDC_BOOK_PORT_LIST, IDC_BOOK_COMMENT_LIST})
            EXPECT_EQ(d.List(id)->currentRow(), s.row) << s.code << " " << s.position;
    }
    // A click in one column selects the same row in the others.
    d.List(IDC_BOOK_IP_LIST)->setCurrentRow(3);
    EXPECT_EQ(d.List(IDC_BOOK_USER_LIST)->currentRow(), 3);
    EXPECT_EQ(d.List(IDC_BOOK_COMMENT_LIST)->currentRow(), 3);
    EXPECT_EQ(d.ScrollBar()->value(), 3);
}

TEST_F(BookTest, EditDeleteAndSelect)
{
    ASSERT_TRUE(WriteAddressBook(dir.File("IPRecord.dat"),
                                 {Entry("a", "1.1.1.1", "80", "x"), Entry("b", "2.2.2.2", "81", "y"), Entry("c", "3.3.3.3", "82")}));
    {
        CAddressBookDialog d;
        d.show();
        d.List(IDC_BOOK_USER_LIST)->setCurrentRow(1);
        d.Button(IDC_BOOK_EDIT)->click();
        // Edit opens the row in mode 2, filled from the selected entry, and disables the user list
        // until the row closes.
        EXPECT_EQ(d.AddMode(), 2);
        EXPECT_EQ(d.Edit(IDC_BOOK_ADDRESS)->text(), "2.2.2.2");
        EXPECT_EQ(d.Edit(IDC_BOOK_PORT)->text(), "81");
        EXPECT_FALSE(d.List(IDC_BOOK_USER_LIST)->isEnabled());
        // A port out of range is refused and the row stays open; nothing changes.
        d.Edit(IDC_BOOK_PORT)->setText("70000");
        d.Button(IDC_BOOK_ENTRY_OK)->click();
        EXPECT_EQ(sink->Ids(), std::vector<int>{4053});
        EXPECT_TRUE(d.Control(IDC_BOOK_ENTRY_OK)->isVisible());
        EXPECT_EQ(d.Entries()[1], Entry("b", "2.2.2.2", "81", "y"));
        d.Edit(IDC_BOOK_PORT)->setText("8081");
        d.Edit(IDC_BOOK_ADDRESS)->setText("dvr.example");
        d.Button(IDC_BOOK_ENTRY_OK)->click();
        EXPECT_EQ(d.Entries()[1], Entry("b", "dvr.example", "8081", "y"));
        EXPECT_EQ(d.List(IDC_BOOK_IP_LIST)->item(1)->text(), "dvr.example");
        EXPECT_TRUE(d.List(IDC_BOOK_USER_LIST)->isEnabled());
        EXPECT_EQ(d.List(IDC_BOOK_USER_LIST)->currentRow(), 1);

        d.List(IDC_BOOK_USER_LIST)->setCurrentRow(0);
        // Deleting row 0 leaves two rows in every column, with row 1 current.
        d.Button(IDC_BOOK_DELETE)->click();
        EXPECT_EQ(d.UserNumber(), 2);
        EXPECT_EQ(d.List(IDC_BOOK_PORT_LIST)->count(), 2);
        EXPECT_EQ(d.List(IDC_BOOK_USER_LIST)->currentRow(), 1);

        d.List(IDC_BOOK_USER_LIST)->setCurrentRow(0);
        // Select ends the dialog with kAddressBookSelected and exposes the chosen entry's user,
        // address and port, the port as a number.
        d.Button(IDC_BOOK_SELECT)->click();
        EXPECT_EQ(d.result(), kAddressBookSelected);
        EXPECT_EQ(d.UserNameText(), "b");
        EXPECT_EQ(d.AddressText(), "dvr.example");
        EXPECT_EQ(d.MajorPort(), 8081);
    }
    EXPECT_EQ(FileBytes(), HandRecord("b", "dvr.example", "y", 8081) + HandRecord("c", "3.3.3.3", "", 82));
}

TEST_F(BookTest, NothingSelected)
{
    CAddressBookDialog d;
    d.show();
    // With no row chosen, Edit and Delete each give 4052 and Select gives 4050, all warnings, and
    // the book stays open.
    d.Button(IDC_BOOK_EDIT)->click();
    d.Button(IDC_BOOK_DELETE)->click();
    d.Button(IDC_BOOK_SELECT)->click();
    EXPECT_EQ(sink->Ids(), (std::vector<int>{4052, 4052, 4050}));
    for (const auto& m : sink->Messages()) EXPECT_EQ(m.kind, plat::MessageKind::Warning);
    EXPECT_TRUE(d.isVisible());
}

TEST_F(BookTest, TrailingPartOfARecordIsDroppedAtTheRewrite)
{
    const std::string two = HandRecord("a", "1.1.1.1", "", 80) + HandRecord("b", "2.2.2.2", "", 81);
    // 200 bytes short of a record are ignored on reading and gone once the dialog closes and
    // rewrites the file.
    dir.Write("IPRecord.dat", two + std::string(200, 'z'));
    {
        CAddressBookDialog d;
        EXPECT_EQ(d.UserNumber(), 2);
    }
    EXPECT_EQ(FileBytes(), two);
}

TEST_F(BookTest, DamagedFileClosesTheBookAndIsKept)
{
    std::string bytes = HandRecord("a", "1.1.1.1", "", 80) + HandRecord("b", "2.2.2.2", "", 81);
    bytes[400 + 133] = 'X';  // dwCheckCodeForIP of the second record
    dir.Write("IPRecord.dat", bytes);
    {
        // A damaged file leaves FileLoaded false; exec returns -1 at once after one error message,
        // and the file is not rewritten.
        CAddressBookDialog d;
        EXPECT_FALSE(d.FileLoaded());
        EXPECT_EQ(d.exec(), -1);
        ASSERT_EQ(sink->Messages().size(), 1u);
        EXPECT_EQ(sink->Messages()[0].kind, plat::MessageKind::Error);
    }
    EXPECT_EQ(FileBytes(), bytes);
}

TEST_F(BookTest, EscapeEndsWithCancelAndStillSaves)
{
    {
        CAddressBookDialog d;
        d.show();
        AddThroughWindow(d, "admin", "10.1.1.1", "80");
        // reject, as Escape does, ends with IDCANCEL, and the added entry is still saved.
        d.reject();
        EXPECT_EQ(d.result(), plat::IDCANCEL);
    }
    EXPECT_EQ(FileBytes(), HandRecord("admin", "10.1.1.1", "", 80));
}

TEST_F(BookTest, LoginWindowTakesTheSelectedEntry)
{
    ASSERT_TRUE(WriteAddressBook(dir.File("IPRecord.dat"), {Entry("viewer", "192.168.9.9", "8088", "lab")}));
    LoginDialog login(QStringLiteral("10.0.0.1"), QStringLiteral("admin"), QStringLiteral("80"));
    bool picked = false;
    // A zero-delay timer runs inside the modal loop that OnAddressButton starts, where the book is
    // the active modal widget; picked stays false if no book appeared.
    QTimer::singleShot(0, [&] {
        auto* book = qobject_cast<CAddressBookDialog*>(QApplication::activeModalWidget());
        if (!book) return;
        book->List(IDC_BOOK_USER_LIST)->setCurrentRow(0);
        book->Button(IDC_BOOK_SELECT)->click();
        picked = true;
    });
    // Returns once the book closes; the login fields take the chosen entry, its port as text.
    login.OnAddressButton();
    ASSERT_TRUE(picked);
    EXPECT_EQ(login.UserNameText(), "viewer");
    EXPECT_EQ(login.AddressText(), "192.168.9.9");
    EXPECT_EQ(login.PortText(), "8088");
}
