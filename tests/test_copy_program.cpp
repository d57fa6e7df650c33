// Copy Program: the file list, the percentages, and a whole copy into a
// scratch folder (overwriting an older copy, a missing player, a file that
// cannot be replaced) driven through the dialog, headless.
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "login/copy_program_dialog.h"
#include "login/core/copy_program.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "support/qt_app.h"
#include "support/scratch_dir.h"

namespace {

bool Has(const std::vector<std::string>& v, const std::string& s)
{
    // Uses a linear search, which is enough for a list of a few hundred names.
    return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(CopyProgram, ListHoldsTheProgramsDataAndSkin)
{
    const auto& list = CopyProgramFileList();
    // Entries use backslash separators. The first six names are fixed in order, CMOS bitmaps never
    // appear, and the LOGIN bitmaps form one block at the end.
    ASSERT_GT(list.size(), 100u);
    const std::vector<std::string> head = {"AlarmData.dat", "alarm.wav", "CtrlFile.ini", "Halvetra", "Sarnex", "Setting.ini"};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), list.begin()));
    EXPECT_TRUE(Has(list, "BMP\\LOGIN\\enter.bmp"));
    EXPECT_TRUE(Has(list, "BMP\\LOGIN\\download.BMP"));
    size_t firstLogin = list.size();
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].rfind("BMP\\CMOS\\", 0), std::string::npos) << list[i];
        // firstLogin stays at list.size() until the first LOGIN entry; every entry after that one
        // must also be a LOGIN bitmap.
        if (list[i].rfind("BMP\\LOGIN\\", 0) == 0 && firstLogin == list.size()) firstLogin = i;
        if (i > firstLogin) {
            EXPECT_EQ(list[i].rfind("BMP\\LOGIN\\", 0), 0u) << "login bitmaps come last: " << list[i];
        }
    }
    EXPECT_LT(firstLogin, list.size());
}

TEST(CopyProgram, Percentages)
{
    struct Case { size_t index, count; const char* text; };
    // The cases fit (index + 1) * 100 / count rounded down: 8 * 100 / 785 gives 1, and 393 * 100 /
    // 785 gives 50; the text is right-aligned to four characters.
    const Case cases[] = {{0, 785, "  0%"}, {7, 785, "  1%"}, {392, 785, " 50%"}, {784, 785, "100%"}, {0, 1, "100%"}};
    for (const auto& c : cases)
        EXPECT_EQ(CopyProgramPercentText(CopyProgramPercent(c.index, c.count)), c.text) << c.index;
}

class CopyProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        // The recording sink captures every message box; the previous sink is kept so TearDown can
        // put it back.
        messages = std::make_shared<plat::RecordingMessageSink>();
        previous = plat::SetMessageSink(messages);
        ::mkdir(src.File("BMP").c_str(), 0755);
        ::mkdir(src.File("BMP/LOGIN").c_str(), 0755);
        // No "Sarnex" is written, so that listed file counts as missing during the copy.
        src.Write("Halvetra", "#!/bin/sh\necho client\n");
        ::chmod(src.File("Halvetra").c_str(), 0755);
        // The settings file has an old record path, which the copy must rewrite, and a port value,
        // which it must keep.
        src.Write("Setting.ini", "[Halvetra]\r\nServerPort=8080\r\nRecord Path=C:\\old\\\r\n");
        src.Write("alarm.wav", std::string(5000, 'w'));
        src.Write("CtrlFile.ini", "[Device]\r\n");
        src.Write("BMP/LOGIN/enter.bmp", std::string(300, 'e'));
        bmp = CopyProgramFileList()[6];  // the first skin bitmap below "BMP\"
        // NativeName turns the listed backslash path into a slash path for writing on disk.
        src.Write(NativeName(bmp), std::string(200, 'b'));
    }
    void TearDown() override { plat::SetMessageSink(previous); }

    static std::string NativeName(std::string name)
    {
        // Only separators change; a name with no backslash is returned unchanged.
        std::replace(name.begin(), name.end(), '\\', '/');
        return name;
    }
    static std::vector<std::string> Leftovers(const std::string& folder)
    {
        std::vector<std::string> out;
        // Hidden files are included and subfolders are searched, so temporary ".copy-" files are
        // found wherever they are left.
        QDirIterator it(QString::fromStdString(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const std::string f = it.next().toStdString();
            if (f.find(".copy-") != std::string::npos) out.push_back(f);
        }
        return out;
    }

    ScratchDir src, dst;
    std::string bmp;
    std::shared_ptr<plat::RecordingMessageSink> messages;
    std::shared_ptr<plat::MessageSink> previous;
};

TEST_F(CopyProgramTest, CopiesIntoTheFolderAndPointsTheSettingsThere)
{
    dst.Write("alarm.wav", "older copy");
    std::string dest = dst.Path();
    dest.pop_back();  // given without a trailing separator
    // The source path has a trailing separator and the destination does not; both forms must work.
    CCopyProgramDlg dlg(nullptr, src.Path(), dest);
    EXPECT_EQ(dlg.PercentText(), "  0%");
    EXPECT_FALSE(dlg.OkEnabled());
    ASSERT_TRUE(WaitUntil([&] { return dlg.Done(); }, 5000));  // the 500-ms timer starts the copy

    EXPECT_EQ(dlg.PercentText(), "100%");
    EXPECT_EQ(dlg.ProgressValue(), 100);
    EXPECT_TRUE(dlg.OkEnabled());
    EXPECT_TRUE(messages->Ids().empty());
    EXPECT_TRUE(dlg.FailedFiles().empty());
    EXPECT_EQ(dst.Read("alarm.wav"), std::string(5000, 'w'));  // the older copy is replaced
    EXPECT_EQ(dst.Read("Halvetra"), src.Read("Halvetra"));
    struct stat st{};
    ASSERT_EQ(::stat(dst.File("Halvetra").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);  // the program stays runnable
    EXPECT_EQ(dst.Read("BMP/LOGIN/enter.bmp"), std::string(300, 'e'));
    EXPECT_EQ(dst.Read(NativeName(bmp)), std::string(200, 'b'));
    EXPECT_TRUE(Has(dlg.MissingFiles(), "Sarnex"));  // no player: the copy goes on without it
    EXPECT_FALSE(plat::FileExists(dst.File("Sarnex")));

    const std::string ini = dst.File("Setting.ini");
    // Record and snapshot paths become the destination plus a backslash, the alarm sound path
    // points at the copied file, and other keys stay as they were.
    EXPECT_EQ(plat::GetPrivateProfileString("Halvetra", "Record Path", "", ini), dest + "\\");
    EXPECT_EQ(plat::GetPrivateProfileString("Halvetra", "Snapshot Path", "", ini), dest + "\\");
    EXPECT_EQ(plat::GetPrivateProfileString("Halvetra", "Trigger Wav Path", "", ini), dest + "\\alarm.wav");
    EXPECT_EQ(plat::GetPrivateProfileString("Halvetra", "ServerPort", "", ini), "8080");
    EXPECT_TRUE(Leftovers(dst.Path()).empty());
}

TEST_F(CopyProgramTest, AFileThatCannotBeReplacedIsReportedAndLeftWhole)
{
    // A folder stands where the copy of "CtrlFile.ini" would go.
    ::mkdir(dst.File("CtrlFile.ini").c_str(), 0755);
    // A file inside the folder makes the folder non-empty, so the test can show that a failed
    // replacement leaves its contents alone.
    dst.Write("CtrlFile.ini/inside", "kept");
    CCopyProgramDlg dlg(nullptr, src.Path(), dst.Path());
    // The copy is run directly rather than through the dialog's timer.
    dlg.CopyProgramFiles();
    EXPECT_TRUE(dlg.Done());
    // The failure is listed once and reported in one message naming the file; the other files are
    // still copied.
    EXPECT_EQ(dlg.FailedFiles(), std::vector<std::string>{"CtrlFile.ini"});
    ASSERT_EQ(messages->Messages().size(), 1u);
    EXPECT_NE(messages->Messages()[0].text.find("CtrlFile.ini"), std::string::npos);
    EXPECT_EQ(dst.Read("CtrlFile.ini/inside"), "kept");
    EXPECT_TRUE(Leftovers(dst.Path()).empty());  // no partial file anywhere
    EXPECT_EQ(dst.Read("alarm.wav"), std::string(5000, 'w'));  // the rest is copied
    EXPECT_TRUE(dlg.OkEnabled());
}

TEST_F(CopyProgramTest, TheProgramFolderItselfIsRefused)
{
    const std::string before = src.Read("Setting.ini");
    // When the destination is the program folder itself, one message is shown, nothing is copied
    // and the settings file is left as it was.
    CCopyProgramDlg dlg(nullptr, src.Path(), src.Path());
    dlg.CopyProgramFiles();
    EXPECT_EQ(messages->Messages().size(), 1u);
    EXPECT_TRUE(dlg.CopiedFiles().empty());
    EXPECT_EQ(src.Read("Setting.ini"), before);
    EXPECT_TRUE(dlg.OkEnabled());
}

TEST_F(CopyProgramTest, ReplacingKeepsNoPartialFileWhenTheSourceCannotBeRead)
{
    dst.Write("target", "old");
    // A missing source gives SourceMissing and a folder source gives Failed; in both cases the
    // target keeps its old contents.
    EXPECT_EQ(CopyFileReplacing(src.File("missing"), dst.File("target")), CopyFileResult::SourceMissing);
    EXPECT_EQ(CopyFileReplacing(src.File("BMP"), dst.File("target")), CopyFileResult::Failed);  // a folder
    EXPECT_EQ(dst.Read("target"), "old");
    EXPECT_TRUE(Leftovers(dst.Path()).empty());
}

}  // namespace
