// The folder picker, headless: mount table, roots, names and path parts; the
// dialog on a scratch folder tree with a fake network enumerator.
#include <QApplication>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controls/dlg_get_path.h"
#include "support/qt_app.h"
#include "support/scratch_dir.h"

namespace {

using namespace folders;

// Expects a name written all in capitals to keep its first letter and lower the rest, so
// "DATA_2024" becomes "Data_2024". Mixed-case names, one-letter names such as "C:" or "a", and the
// empty string come back unchanged. A path whose first character is not a letter is lowered
// entirely: "/MNT/USB" becomes "/mnt/usb".
TEST(FolderSources, TidyName)
{
    const std::pair<const char*, const char*> cases[] = {
        {"PROGRAM", "Program"}, {"Program Files", "Program Files"}, {"SERVER", "Server"}, {"C:", "C:"},
        {"/", "/"}, {"DATA_2024", "Data_2024"}, {"a", "a"}, {"", ""}, {"/MNT/USB", "/mnt/usb"}};
    // The input is streamed into the failure message so a failing case names itself.
    for (const auto& [in, out] : cases) EXPECT_EQ(TidyName(in), out) << in;
}

// Runs of digits compare by value, so "a2" sorts before "a10" and "2024-12" after "2024-3".
// Letters compare without regard to case, with ties broken so "DATA" sorts before "data" and
// "cam007" before "cam7". The last case has numbers too long for a 64-bit integer; it still
// expects the 20-digit value to sort before the 21-digit one.
TEST(FolderSources, NaturalOrder)
{
    struct Case { const char* a; const char* b; bool less; };
    const Case cases[] = {
        {"a2", "a10", true},        {"a10", "a2", false},     {"Apple", "banana", true}, {"apple", "Banana", true},
        {"B", "a", false},          {"cam007", "cam7", true},  {"cam7", "cam007", false},  {"cam09", "cam10", true},
        {"Video", "Video 2", true}, {"x", "x", false},         {"", "a", true},          {"a", "", false},
        {"DATA", "data", true},     {"data", "DATA", false},   {"2024-12", "2024-3", false},
        {"99999999999999999999", "100000000000000000000", true},
    };
    for (const Case& c : cases) EXPECT_EQ(NaturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// Index 0 is the text before the first separator, which is empty for an absolute path. In
// "/home/user/video", index 3 is "video" and index 4 is out of range and returns false. A trailing
// separator yields an empty last part, and a negative index fails.
TEST(FolderSources, PathParts)
{
    struct Case {
        const char* path;
        int index;
        bool ok;
        const char* part;
    };
    const Case cases[] = {{"/home/user/video", 0, true, ""}, {"/home/user/video", 1, true, "home"},
                          {"/home/user/video", 3, true, "video"}, {"/home/user/video", 4, false, ""},
                          {"/home/user/", 3, true, ""}, {"abc", 0, true, "abc"}, {"abc", 1, false, ""},
                          {"abc", -1, false, ""}};
    for (const auto& c : cases) {
        // The output starts non-empty, so a case that expects an empty part proves the call wrote
        // it.
        std::string part = "unchanged";
        EXPECT_EQ(GetPathPart(c.path, c.index, part), c.ok) << c.path << " " << c.index;
        if (c.ok) {
            EXPECT_EQ(part, c.part) << c.path << " " << c.index;
        }
    }
    std::string part;
    // The optional last argument picks the separator, here a backslash for a drive path.
    ASSERT_TRUE(GetPathPart("C:\\Data\\Video", 2, part, '\\'));
    EXPECT_EQ(part, "Video");
}

TEST(FolderSources, MountTableAndNetworkSources)
{
    // Lines with too few fields ("short line") and blank lines are dropped, leaving five entries.
    // "\040" in a field decodes to a space. Incomplete escapes such as "\04" and "\9" stay as
    // literal text.
    const auto m = ParseMountTable(
        "/dev/sda1 / ext4 rw 0 0\n"
        "proc /proc proc rw 0 0\n"
        "//nas/Docs /mnt/my\\040docs cifs rw 0 0\n"
        "short line\n"
        "nas:/export/video /mnt/video nfs4 rw 0 0\n"
        "\n"
        "broken\\04 /x\\9 ext4 rw 0 0\n");
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[2].mountPoint, "/mnt/my docs");
    EXPECT_EQ(m[4].source, "broken\\04");
    EXPECT_EQ(m[4].mountPoint, "/x\\9");

    struct Case {
        const char* source;
        bool ok;
        const char* host;
        const char* share;
    };
    // Both "//host/share" and "\\host\share\" forms split at the host, and a trailing separator is
    // dropped from the share. In the "host:/path" form the path's leading slash goes, a "user@"
    // prefix is removed from the host, and an empty path becomes "/". A missing host or a missing
    // share makes the split fail.
    const Case cases[] = {{"//nas/Docs", true, "nas", "Docs"},   {"\\\\SERVER\\Share\\", true, "SERVER", "Share"},
                          {"nas:/export/video", true, "nas", "export/video"}, {"me@box:/home/me", true, "box", "home/me"},
                          {"box:", true, "box", "/"},              {"//nas", false, "", ""},
                          {"///x", false, "", ""},                 {":/x", false, "", ""},
                          {"plain", false, "", ""}};
    for (const auto& c : cases) {
        std::string host, share;
        EXPECT_EQ(SplitNetworkSource(c.source, host, share), c.ok) << c.source;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.source;
            EXPECT_EQ(share, c.share) << c.source;
        }
    }
}

TEST(FolderSources, LocalRoots)
{
    // The predicate reports every path as a folder, so only the file-system type and the mount
    // point decide what is listed.
    const std::vector<MountEntry> mounts = {
        {"/dev/sda1", "/", "ext4"},        {"/dev/sda2", "/home", "ext4"},  {"proc", "/proc", "proc"},
        {"/dev/sdb1", "/media/me/USB", "vfat"}, {"/dev/sr0", "/media/cdrom", "iso9660"},
        {"tmpfs", "/run", "tmpfs"},        {"tmpfs", "/mnt/ram", "tmpfs"},  {"//nas/docs", "/mnt/docs", "cifs"},
        {"/dev/sdc1", "/data/", "xfs"},    {"/dev/sda2", "/home", "ext4"},  {"/dev/loop0", "/snap/core/1", "squashfs"}};
    // The table's mount points stand for folders (none of them is on this machine).
    const auto roots = LocalRootsFrom(mounts, "/home/me", [](const std::string&) { return true; });
    std::vector<std::pair<std::string, int>> got;
    for (const auto& r : roots) got.emplace_back(r.path, r.image);
    // Expected order: "/" first, then the home folder, then the remaining mounts in table order.
    // The repeated "/home" appears once and "/data/" loses its trailing slash. proc, /run, the
    // cifs share and the squashfs snapshot are absent. Images come from the mount place or type:
    // /media gives removable, iso9660 gives cdrom, tmpfs gives ramdisk.
    const std::vector<std::pair<std::string, int>> want = {
        {"/", IMG_FIXED}, {"/home/me", IMG_FIXED}, {"/home", IMG_FIXED}, {"/media/me/USB", IMG_REMOVABLE},
        {"/media/cdrom", IMG_CDROM}, {"/mnt/ram", IMG_RAMDISK}, {"/data", IMG_FIXED}};
    EXPECT_EQ(got, want);
}

// A container mounts single files over paths (its hosts and resolver files,
// a secret): the mount table lists them like disks, with a device source and
// a disk's file system, but a file is no drive. Only folders are listed.
TEST(FolderSources, FilesMountedOverPathsAreNoDrives)
{
    namespace fs = std::filesystem;
    // Real folders and files in a scratch tree, so the default existence check sees the difference
    // between them.
    ScratchDir scratch;
    const std::string s = scratch.Path();
    for (const char* d : {"home", "data", "usb stick"}) fs::create_directories(s + d);
    for (const char* f : {"hosts", "resolv.conf", "secret"}) scratch.Write(f, "x");
    // Every entry's source looks like a disk device, so only what lies at the mount point can rule
    // the files out. The "usb\040stick" entry also checks that escapes are decoded before that
    // check.
    const std::string table = "/dev/sda1 / ext4 rw 0 0\n"
                              "/dev/sda1 " + s + "hosts ext4 rw 0 0\n"
                              "/dev/sda1 " + s + "resolv.conf ext4 rw 0 0\n"
                              "/dev/sdb1 " + s + "data xfs rw 0 0\n"
                              "/dev/sdb1 " + s + "secret xfs ro 0 0\n"
                              "/dev/sdc1 " + s + "usb\\040stick vfat rw 0 0\n";
    // With no predicate given, LocalRootsFrom checks the real file system; "/" passes because it
    // exists on any machine running the test.
    const auto roots = LocalRootsFrom(ParseMountTable(table), s + "home");
    std::vector<std::string> got;
    for (const auto& r : roots) got.push_back(r.path);
    const std::vector<std::string> want = {"/", s + "home", s + "data", s + "usb stick"};
    EXPECT_EQ(got, want);
}

TEST(FolderSources, MountedNetworkFileSystemsByServer)
{
    // The supplied list mixes two mounts from one server (cifs and nfs), one from another server
    // (smb3), and a local disk.
    MountNetworkEnumerator net(
        [] {
            return std::vector<MountEntry>{{"//nas/Docs", "/mnt/docs", "cifs"},
                                           {"nas:/export/video", "/mnt/video", "nfs"},
                                           {"//pc2/public", "/mnt/pc2", "smb3"},
                                           {"/dev/sda1", "/", "ext4"}};
        },
        1);
    auto top = net.Open(nullptr);
    ASSERT_TRUE(top);
    std::vector<NetResource> batch, all;
    while (top->Next(batch) == EnumStatus::Ok) all.insert(all.end(), batch.begin(), batch.end());
    // The top level lists each server once as "//host" in table order: both mounts of "nas" merge
    // into one entry and the local disk is left out.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].remoteName, "//nas");
    EXPECT_EQ(all[0].displayType, DISPLAY_SERVER);
    EXPECT_EQ(all[1].remoteName, "//pc2");
    // Opening a server lists one share per mount. Each share has a "//host/share" remote name,
    // including the nfs export, and its mount point as the local name.
    auto shares = net.Open(&all[0]);
    ASSERT_TRUE(shares);
    std::vector<NetResource> s;
    while (shares->Next(batch) == EnumStatus::Ok) s.insert(s.end(), batch.begin(), batch.end());
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].remoteName, "//nas/Docs");
    EXPECT_EQ(s[0].localName, "/mnt/docs");
    EXPECT_EQ(s[1].remoteName, "//nas/export/video");
    NetResource unknown;
    unknown.displayType = DISPLAY_SERVER;
    unknown.remoteName = "//gone";
    // A server with no mounted share cannot be opened and yields null.
    EXPECT_FALSE(net.Open(&unknown));
}

// ---------------------------------------------------------------- the dialog

// A network of fixed resources; a container's children by its remote name.
class FakeNetwork : public NetworkEnumerator {
public:
    // Describes what one container returns when it is enumerated.
    struct Plan {
        std::vector<NetResource> items;
        // Largest number of entries handed out per Next call.
        size_t batch = 2;
        int failAfterBatches = -1;  // Error after this many batches
        bool endlessEmpty = false;  // Ok with no entries, for ever
    };
    std::map<std::string, Plan> plans;  // "" = the neighbourhood
    // Counts every Open call, including those for unknown containers, so a test can show that
    // nothing was enumerated yet.
    int opens = 0;

    std::unique_ptr<NetworkEnumeration> Open(const NetResource* container) override
    {
        ++opens;
        auto it = plans.find(container ? container->remoteName : "");
        // An unknown container gives null, the same as a container that cannot be opened.
        if (it == plans.end()) return nullptr;
        // The plan is copied into each enumeration, so every Open starts again from the first
        // item.
        return std::make_unique<Enum>(it->second);
    }

private:
    struct Enum : NetworkEnumeration {
        explicit Enum(Plan p) : plan(std::move(p)) {}
        EnumStatus Next(std::vector<NetResource>& batch) override
        {
            // Cleared first, so a call that returns Error or NoMoreItems never leaves the previous
            // batch's entries behind.
            batch.clear();
            if (plan.endlessEmpty) return EnumStatus::Ok;
            // Only batches that carried items are counted, so failAfterBatches = 2 hands out
            // exactly two full batches and then fails.
            if (plan.failAfterBatches >= 0 && batches >= plan.failAfterBatches) return EnumStatus::Error;
            if (pos >= plan.items.size()) return EnumStatus::NoMoreItems;
            // For example, 300 items in batches of 7 take 43 calls with items (42 of 7 and one of
            // 6) before NoMoreItems.
            for (size_t i = 0; i < plan.batch && pos < plan.items.size(); ++i) batch.push_back(plan.items[pos++]);
            ++batches;
            return EnumStatus::Ok;
        }
        Plan plan;
        size_t pos = 0;
        int batches = 0;
    };
};

// Builds a resource of the given display type. The local name stays empty unless given; an empty
// local name is how the tests mark a share that is not mounted.
NetResource Res(int type, const std::string& remote, const std::string& local = {})
{
    NetResource r;
    r.displayType = type;
    r.remoteName = remote;
    r.localName = local;
    return r;
}

class FolderPickerTest : public testing::Test {
protected:
    // The application object must exist before any widget is made.
    void SetUp() override
    {
        EnsureApp();
        namespace fs = std::filesystem;
        // "disk" becomes the first root. It holds the folders the tests expand and one plain file,
        // which must never be listed. "share/inside" serves as the mount point of a network share,
        // and "usb" is the second root.
        root = scratch.Path() + "disk";
        for (const char* d : {"disk/Data/Video", "disk/PROGRAM/sub", "disk/Program Files", "disk/empty",
                              "disk/.hidden", "share/inside", "usb"})
            fs::create_directories(scratch.Path() + d);
        scratch.Write("disk/file.txt", "x");
        network = std::make_shared<FakeNetwork>();
    }
    std::unique_ptr<CDlgGetPath> Open(const std::string& start)
    {
        auto dlg = std::make_unique<CDlgGetPath>();
        const std::string usb = scratch.Path() + "usb";
        const std::string disk = root;
        // Three roots: two real folders and a path that does not exist with the unknown image 99.
        // The tests expect that image to fall back to the fixed-drive picture and the missing path
        // to list nothing.
        dlg->SetRootsProvider([disk, usb] {
            return std::vector<LocalRoot>{{disk, IMG_FIXED}, {usb, IMG_CDROM}, {"/nonexistent-root", 99}};
        });
        dlg->SetNetworkEnumerator(network);
        // The start path is set before show; the tests read the tree only after show.
        dlg->SetPath(start);
        dlg->show();
        return dlg;
    }
    QTreeWidgetItem* Top(CDlgGetPath& d, int i) { return d.Tree()->topLevelItem(i); }
    // Searches by display text, which is the tidied name rather than the name on disk.
    static QTreeWidgetItem* Child(CDlgGetPath& d, QTreeWidgetItem* parent, const char* text)
    {
        return d.FindChild(parent, text);
    }
    // Sorted by byte value, so comparisons ignore the dialog's own order; uppercase letters sort
    // before lowercase here.
    static std::vector<std::string> Texts(QTreeWidgetItem* parent)
    {
        std::vector<std::string> out;
        for (int i = 0; i < parent->childCount(); ++i) out.push_back(parent->child(i)->text(0).toStdString());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Control 1 is the button that accepts the dialog when clicked.
    static bool OkEnabled(CDlgGetPath& d) { return d.Control(1)->isEnabled(); }

    ScratchDir scratch;
    std::string root;
    std::shared_ptr<FakeNetwork> network;
};

TEST_F(FolderPickerTest, RootsThenNetworkNeighborhoodWithTheirImages)
{
    auto d = Open("");
    EXPECT_EQ(d->windowTitle(), "Destination Path");
    ASSERT_EQ(d->Tree()->topLevelItemCount(), 4);
    EXPECT_EQ(CDlgGetPath::ItemImage(Top(*d, 0)), IMG_FIXED);
    EXPECT_EQ(CDlgGetPath::ItemImage(Top(*d, 1)), IMG_CDROM);
    EXPECT_EQ(CDlgGetPath::ItemImage(Top(*d, 2)), IMG_FIXED) << "an unknown drive picture falls back";
    EXPECT_EQ(Top(*d, 3), d->NetworkRoot());
    EXPECT_EQ(d->NetworkRoot()->text(0), "Network Neighborhood");
    EXPECT_EQ(CDlgGetPath::ItemImage(d->NetworkRoot()), IMG_NETWORK);
    // Every top item starts with an expand button before its contents are read.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(CDlgGetPath::HasExpandButton(Top(*d, i)));
    EXPECT_EQ(d->Control(IDC_GETPATH_TREE), d->Tree());
    EXPECT_EQ(network->opens, 0) << "nothing is read before it is expanded";
}

TEST_F(FolderPickerTest, ExpandingListsFoldersTidiedButPathsKeepTheRealNames)
{
    auto d = Open("");
    QTreeWidgetItem* disk = Top(*d, 0);
    d->Tree()->expandItem(disk);
    // "PROGRAM" is shown tidied as "Program". The plain file is left out, while the hidden folder
    // stays.
    EXPECT_EQ(Texts(disk), (std::vector<std::string>{".hidden", "Data", "Program", "Program Files", "empty"}));
    EXPECT_EQ(d->Tree()->currentItem(), disk) << "expanding selects the item";
    QTreeWidgetItem* program = Child(*d, disk, "Program");
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(CDlgGetPath::ItemImage(program), IMG_FOLDER);
    EXPECT_EQ(CDlgGetPath::ItemSelectedImage(program), IMG_FOLDER_OPEN);
    // The folder on disk is "PROGRAM": the chosen path must name it so.
    EXPECT_EQ(d->GetItemPath(program), root + "/PROGRAM/");
    d->Tree()->setCurrentItem(program);
    d->Control(1)->setFocus();
    static_cast<QPushButton*>(d->Control(1))->click();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    // The accepted path uses the real name and ends with a separator.
    EXPECT_EQ(d->GetPath(), root + "/PROGRAM/");
    EXPECT_TRUE(std::filesystem::is_directory(d->GetPath()));
}

TEST_F(FolderPickerTest, EmptyFolderLosesItsExpandButtonAndStaysEmpty)
{
    auto d = Open("");
    QTreeWidgetItem* disk = Top(*d, 0);
    d->Tree()->expandItem(disk);
    QTreeWidgetItem* empty = Child(*d, disk, "empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(CDlgGetPath::HasExpandButton(empty));
    d->Tree()->expandItem(empty);
    // The expand button is removed once an expansion finds no subfolders.
    EXPECT_FALSE(CDlgGetPath::HasExpandButton(empty));
    // A folder appearing later is not picked up by a second expansion.
    std::filesystem::create_directories(root + "/empty/late");
    d->Tree()->collapseItem(empty);
    d->Tree()->expandItem(empty);
    // Contents are read only on the first expansion, so the folder made later never appears.
    EXPECT_EQ(empty->childCount(), 0);
    // A root that cannot be listed has no children either.
    d->Tree()->expandItem(Top(*d, 2));
    EXPECT_EQ(Top(*d, 2)->childCount(), 0);
    EXPECT_FALSE(CDlgGetPath::HasExpandButton(Top(*d, 2)));
}

TEST_F(FolderPickerTest, OkWithoutSelectingReturnsTheStartFolderUnchanged)
{
    // The start paths include one outside every root and one with and one without a trailing
    // slash; each comes back exactly as given.
    for (const std::string& start : {std::string("/somewhere/else"), root + "/Data/Video", root + "/Data/Video/"}) {
        auto d = Open(start);
        static_cast<QPushButton*>(d->Control(1))->click();
        EXPECT_EQ(d->GetPath(), start);
    }
}

TEST_F(FolderPickerTest, OpensAtTheStartFolder)
{
    auto d = Open(root + "/data/Video");  // a case-insensitive match still finds Data
    QTreeWidgetItem* cur = d->Tree()->currentItem();
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(cur->text(0), "Video");
    // The item path takes the case found on disk, while the stored start path keeps the caller's
    // spelling until a choice is accepted.
    EXPECT_EQ(d->GetItemPath(cur), root + "/Data/Video/");
    EXPECT_TRUE(Top(*d, 0)->isExpanded());
    // Cancel never changes the path.
    d->reject();
    EXPECT_EQ(d->GetPath(), root + "/data/Video");
}

TEST_F(FolderPickerTest, ServersDisableOkAndSharesEnableItWithTheirMountPoint)
{
    const std::string sharePath = scratch.Path() + "share";
    // The plans are keyed by remote name: the neighbourhood holds a domain, the domain a server
    // and an item of unknown type, and the server one mounted and one unmounted share, handed out
    // one per batch.
    network->plans[""] = {{Res(DISPLAY_DOMAIN, "WORKGROUP")}, 2};
    network->plans["WORKGROUP"] = {{Res(DISPLAY_SERVER, "\\\\SERVER"), Res(99, "\\\\ODD")}, 2};
    network->plans["\\\\SERVER"] = {{Res(DISPLAY_SHARE, "\\\\SERVER\\Docs", sharePath),
                                     Res(DISPLAY_SHARE, "\\\\SERVER\\Off")},
                                    1};
    auto d = Open("");
    QTreeWidgetItem* net = d->NetworkRoot();
    d->Tree()->setCurrentItem(net);
    EXPECT_FALSE(OkEnabled(*d));
    d->Tree()->expandItem(net);
    // The domain "WORKGROUP" and the server "\\SERVER" appear under tidied display names.
    QTreeWidgetItem* group = Child(*d, net, "Workgroup");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(CDlgGetPath::ItemImage(group), IMG_DOMAIN);
    d->Tree()->expandItem(group);
    QTreeWidgetItem* server = Child(*d, group, "Server");
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(CDlgGetPath::ItemImage(server), IMG_SERVER);
    // Servers keep their resource record, which supplies the remote name used to open them; shares
    // are shown as folders with no record.
    ASSERT_NE(d->ItemRecord(server), nullptr);
    EXPECT_EQ(d->ItemRecord(server)->remoteName, "\\\\SERVER");
    EXPECT_EQ(CDlgGetPath::ItemImage(Child(*d, group, "Odd")), IMG_NETWORK) << "display type outside the strip";
    d->Tree()->setCurrentItem(server);
    EXPECT_FALSE(OkEnabled(*d));
    d->Tree()->expandItem(server);
    QTreeWidgetItem* docs = Child(*d, server, "Docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(d->ItemRecord(docs), nullptr);
    EXPECT_EQ(CDlgGetPath::ItemImage(docs), IMG_FOLDER);
    d->Tree()->setCurrentItem(docs);
    // OK is enabled only for a share that has a local mount point, never for the neighbourhood or
    // a server.
    EXPECT_TRUE(OkEnabled(*d));
    // Folders of a mounted share are listed from its mount point.
    d->Tree()->expandItem(docs);
    EXPECT_EQ(Texts(docs), std::vector<std::string>{"inside"});
    // A share that is not mounted here cannot be chosen.
    QTreeWidgetItem* off = Child(*d, server, "Off");
    ASSERT_NE(off, nullptr);
    d->Tree()->setCurrentItem(off);
    EXPECT_FALSE(OkEnabled(*d));
    d->Tree()->setCurrentItem(docs);
    static_cast<QPushButton*>(d->Control(1))->click();
    // Accepting a share returns its mount point with a separator added.
    EXPECT_EQ(d->GetPath(), sharePath + "/");
}

TEST_F(FolderPickerTest, EnumerationsListEveryBatchAndStopOnErrorsOrEmptyBatches)
{
    std::vector<NetResource> many;
    for (int i = 0; i < 300; ++i) many.push_back(Res(DISPLAY_SERVER, "\\\\PC" + std::to_string(i)));
    struct Case {
        FakeNetwork::Plan plan;
        int children;
    };
    // Each plan is aggregate-initialised in field order: items, batch size, failAfterBatches,
    // endlessEmpty.
    const Case cases[] = {
        {{many, 7}, 300},                // many batches
        {{many, 50, 2}, 100},            // an error after two batches keeps what came
        {{many, 50, -1, true}, 0},       // a source that never ends and never gives stops at once
        {{{}, 5}, 0},                    // nothing at all
    };
    for (const auto& c : cases) {
        // Each case replaces the neighbourhood plan and opens a fresh dialog on the same fake
        // network.
        network->plans[""] = c.plan;
        auto d = Open("");
        d->Tree()->expandItem(d->NetworkRoot());
        // An Ok batch with no entries ends the listing, which is why the endless source yields
        // nothing instead of never returning. An error keeps the 100 entries already received.
        EXPECT_EQ(d->NetworkRoot()->childCount(), c.children);
        EXPECT_EQ(CDlgGetPath::HasExpandButton(d->NetworkRoot()), c.children > 0);
    }
    // A container that cannot be opened simply has no children.
    network->plans.clear();
    // With no plans, Open returns null for the neighbourhood.
    auto d = Open("");
    d->Tree()->expandItem(d->NetworkRoot());
    EXPECT_EQ(d->NetworkRoot()->childCount(), 0);
}

TEST_F(FolderPickerTest, DefaultSourcesReachDialogsMadeLater)
{
    // The defaults are static and apply to any dialog that has no sources of its own. The single
    // root plus the neighbourhood gives two top items.
    CDlgGetPath::SetDefaultSources([this] { return std::vector<LocalRoot>{{root, IMG_REMOVABLE}}; }, network);
    {
        CDlgGetPath d;
        d.show();
        ASSERT_EQ(d.Tree()->topLevelItemCount(), 2);
        EXPECT_EQ(CDlgGetPath::ItemImage(d.Tree()->topLevelItem(0)), IMG_REMOVABLE);
    }
    // Resetting to null brings back the system's roots and keeps the defaults from reaching later
    // tests.
    CDlgGetPath::SetDefaultSources(nullptr, nullptr);
    CDlgGetPath d;
    d.show();
    EXPECT_EQ(d.Tree()->topLevelItem(0)->text(0), "/") << "the system's roots start with /";
}

}  // namespace

// A folder's subfolders are listed in the order a user looks for them:
// letters without regard to case, numbers by their value.
TEST_F(FolderPickerTest, FoldersAreListedInNaturalOrderWithoutRegardToCase)
{
    namespace fs = std::filesystem;
    // The names mix case, numbers, a leading underscore and a leading dot, so both the case rule
    // and the number rule show in the order.
    for (const char* d : {"Video 10", "video 9", "B", "archive2", "A10", "a2", "Archive", "a1", "_spare", ".cache"})
        fs::create_directories(root + "/many/" + d);
    auto d = Open("");
    QTreeWidgetItem* disk = Top(*d, 0);
    d->Tree()->expandItem(disk);
    QTreeWidgetItem* many = Child(*d, disk, "many");
    ASSERT_NE(many, nullptr);
    d->Tree()->expandItem(many);
    std::vector<std::string> shown;
    for (int i = 0; i < many->childCount(); ++i) shown.push_back(many->child(i)->text(0).toStdString());
    // Unlike Texts, this reads the order as shown: the dot and underscore names come first, "a1",
    // "a2", "A10" go by value regardless of case, and "video 9" precedes "Video 10".
    EXPECT_EQ(shown, (std::vector<std::string>{".cache", "_spare", "a1", "a2", "A10", "Archive", "archive2", "B",
                                               "video 9", "Video 10"}));
    // The disk's own folders too.
    std::vector<std::string> top;
    for (int i = 0; i < disk->childCount(); ++i) top.push_back(disk->child(i)->text(0).toStdString());
    // In the dialog's order "empty" and "many" fall between "Data" and "Program", where byte order
    // would put them last.
    EXPECT_EQ(top, (std::vector<std::string>{".hidden", "Data", "empty", "many", "Program", "Program Files"}));
}
