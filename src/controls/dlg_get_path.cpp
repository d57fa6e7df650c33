/*
 * Implements a modal folder picker built on one QTreeWidget. The top level holds the local roots
 * and a "Network Neighborhood" item, and folders or network resources are read only when their
 * parent is first expanded. Each tree item gets an ItemInfo in m_info, keyed by the item pointer,
 * holding its kind, its real name or mount path, and any copied network record. GetItemPath
 * rebuilds a native path by walking up the parents. The sources (roots provider and network
 * enumerator) come from per-dialog setters, or from process-wide defaults copied in the
 * constructor. On close, the current item becomes the path only if the user picked it.
 */
#include "controls/dlg_get_path.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/paths.h"

namespace {

// Item data roles.
constexpr int kRoleImage = Qt::UserRole + 1;
constexpr int kRoleSelectedImage = Qt::UserRole + 2;

// No enumeration lists more than this many resources under one item.
constexpr size_t kMaxNetworkEntries = 65536;

// Guards the two defaults below, because the static SetDefaultSources can run while dialogs are
// being built.
std::mutex g_defaultsLock;
CDlgGetPath::RootsProvider g_defaultRoots;
std::shared_ptr<folders::NetworkEnumerator> g_defaultNetwork;

// The image strip: 15 pictures of 17 x 16 pixels.
QIcon DrawImage(int index)
{
    // Each picture is drawn in code, so the strip needs no image files. Every index below
    // kImageCount gets a picture, and indexes not named in the switch fall into the network
    // branch.
    QPixmap pm(17, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor folder(0xf0, 0xc0, 0x40), drive(0x90, 0x98, 0xa4), net(0x3a, 0x78, 0xc8);
    p.setPen(QColor(0x40, 0x40, 0x40));
    switch (index) {
    case folders::IMG_FOLDER_OPEN:
    case folders::IMG_FOLDER:
    case folders::IMG_SHARE:
        // A share uses the folder outline, filled with a lighter network colour.
        p.setBrush(index == folders::IMG_SHARE ? net.lighter(150) : folder);
        p.drawRect(1, 4, 14, 10);
        p.drawRect(1, 2, 6, 2);
        // The open folder adds a lighter slanted flap over the closed shape.
        if (index == folders::IMG_FOLDER_OPEN) {
            p.setBrush(folder.lighter(120));
            p.drawPolygon(QPolygon({QPoint(3, 7), QPoint(16, 7), QPoint(14, 14), QPoint(1, 14)}));
        }
        break;
    case folders::IMG_REMOVABLE:
    case folders::IMG_FIXED:
    case folders::IMG_REMOTE:
    case folders::IMG_CDROM:
    case folders::IMG_RAMDISK:
        p.setBrush(index == folders::IMG_REMOTE ? net : drive);
        // A CD-ROM is a disc with a hole. Every other drive is a box with a small light, which is
        // darker green for a RAM disk.
        if (index == folders::IMG_CDROM) {
            p.drawEllipse(2, 1, 13, 13);
            p.drawEllipse(7, 6, 3, 3);
        } else {
            p.drawRect(1, 5, 15, 7);
            p.setBrush(index == folders::IMG_RAMDISK ? QColor(0x40, 0xa0, 0x40) : QColor(0x40, 0xd0, 0x40));
            p.drawRect(12, 8, 2, 2);
        }
        break;
    case folders::IMG_FILE:
        p.setBrush(Qt::white);
        p.drawRect(3, 1, 10, 14);
        break;
    default:  // network resources
        p.setBrush(net);
        p.drawRect(2, 2, 13, 9);
        p.drawLine(8, 11, 8, 14);
        p.drawLine(4, 14, 12, 14);
        // Only servers and domains get the extra bar across the screen.
        if (index == folders::IMG_SERVER || index == folders::IMG_DOMAIN) p.drawLine(4, 5, 12, 5);
        break;
    }
    p.end();
    return QIcon(pm);
}

// Drops one leading separator.
void DropLeadingSeparator(std::string& s)
{
    // EnumNetwork calls this twice in a row, so up to two separators are dropped. For example,
    // "//host/share" becomes "host/share".
    if (!s.empty() && (s.front() == '\\' || s.front() == '/')) s.erase(0, 1);
}

}  // namespace

// Only dialogs constructed after this call see the new sources, because the constructor copies
// them. A null roots provider falls back to folders::SystemLocalRoots, and a null enumerator is
// replaced by a MountNetworkEnumerator on first enumeration.
void CDlgGetPath::SetDefaultSources(RootsProvider roots, std::shared_ptr<folders::NetworkEnumerator> network)
{
    std::lock_guard<std::mutex> g(g_defaultsLock);
    g_defaultRoots = std::move(roots);
    g_defaultNetwork = std::move(network);
}

CDlgGetPath::CDlgGetPath(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Destination Path"));
    {
        // Copying under the lock gives each dialog a stable pair of sources, even if the defaults
        // change later.
        std::lock_guard<std::mutex> g(g_defaultsLock);
        m_roots = g_defaultRoots;
        m_network = g_defaultNetwork;
    }
    // 187 x 144 dialog units at 2 pixels per unit.
    setFixedSize(374, 288);
    m_Tree = new QTreeWidget(this);
    // The object name is the control id as text, so callers can find the tree by IDC_GETPATH_TREE.
    m_Tree->setObjectName(QStringLiteral("1315"));
    m_Tree->setGeometry(20, 20, 330, 220);
    m_Tree->setHeaderHidden(true);
    m_Tree->setRootIsDecorated(true);
    m_Tree->setDragDropMode(QAbstractItemView::NoDragDrop);
    m_Tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_Tree->setIconSize(QSize(17, 16));
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setGeometry(20, 250, 100, 28);
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("CANCEL"), this);
    m_cancel->setGeometry(250, 250, 100, 28);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // itemExpanded fires on every expansion, and OnItemexpandingTree skips items already
    // populated.
    connect(m_Tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnItemexpandingTree(item); });
    connect(m_Tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnSelchangingTree(current); });
}

CDlgGetPath::~CDlgGetPath()
{
    // Items go before the records they point to.
    if (m_Tree) m_Tree->clear();
    // Clearing the tree first deletes the items while the map entries keyed by their pointers
    // still exist.
    m_info.clear();
}

QWidget* CDlgGetPath::Control(int id) const
{
    switch (id) {
    // Ids 1 and 2 map to OK and CANCEL, the usual accept and reject ids.
    case 1: return m_ok;
    case 2: return m_cancel;
    case IDC_GETPATH_TREE: return m_Tree;
    default: return nullptr;
    }
}

// Returns null for any item not created by InsertItem. The const_cast lets const lookups hand out
// a mutable record, which the handlers update.
CDlgGetPath::ItemInfo* CDlgGetPath::Info(const QTreeWidgetItem* item) const
{
    auto it = m_info.find(item);
    return it == m_info.end() ? nullptr : const_cast<ItemInfo*>(&it->second);
}

// A null item gives -1. An item without the role reads as 0, since an empty QVariant converts to
// 0.
int CDlgGetPath::ItemImage(const QTreeWidgetItem* item) { return item ? item->data(0, kRoleImage).toInt() : -1; }
int CDlgGetPath::ItemSelectedImage(const QTreeWidgetItem* item)
{
    return item ? item->data(0, kRoleSelectedImage).toInt() : -1;
}

const folders::NetResource* CDlgGetPath::ItemRecord(const QTreeWidgetItem* item) const
{
    const ItemInfo* info = Info(item);
    return info ? info->record.get() : nullptr;
}

bool CDlgGetPath::HasExpandButton(const QTreeWidgetItem* item)
{
    // Items show an indicator from InsertItem until PopulateTree finds nothing, so this stays true
    // for unread folders.
    return item && (item->childCount() > 0 || item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator);
}

QTreeWidgetItem* CDlgGetPath::FindChild(QTreeWidgetItem* parent, const std::string& text) const
{
    // Compares against the shown, tidied text, not ItemInfo::name, and returns the first match.
    const QString t = QString::fromStdString(text);
    const int n = parent ? parent->childCount() : m_Tree->topLevelItemCount();
    for (int i = 0; i < n; ++i) {
        QTreeWidgetItem* c = parent ? parent->child(i) : m_Tree->topLevelItem(i);
        if (c->text(0) == t) return c;
    }
    return nullptr;
}

void CDlgGetPath::SetItemImages(QTreeWidgetItem* item, bool selected)
{
    const int image = selected ? ItemSelectedImage(item) : ItemImage(item);
    // An index outside the strip leaves the current icon unchanged.
    if (image >= 0 && image < folders::kImageCount) item->setIcon(0, m_ImageList[size_t(image)]);
}

QTreeWidgetItem* CDlgGetPath::InsertItem(QTreeWidgetItem* parent, const folders::NetResource* record,
                                         const std::string& text, int image, int selectedImage)
{
    // -1 means the item uses the same picture whether selected or not.
    if (selectedImage == -1) selectedImage = image;
    auto* item = new QTreeWidgetItem();
    // Only the shown text is tidied. The raw name goes into ItemInfo so paths and matching use the
    // real folder name.
    item->setText(0, QString::fromStdString(folders::TidyName(text)));
    item->setData(0, kRoleImage, image);
    item->setData(0, kRoleSelectedImage, selectedImage);
    // Every item shows an expand button until it is found empty.
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    // The entry is created with kind Folder, and callers overwrite the kind for roots, the network
    // root and shares.
    ItemInfo& info = m_info[item];
    info.name = text;
    if (record) {
        info.kind = Kind::Container;
        // The record is copied, so the item does not depend on the enumerator's batch buffer.
        info.record = std::make_unique<folders::NetResource>(*record);
    }
    if (parent) parent->addChild(item);
    else m_Tree->addTopLevelItem(item);
    SetItemImages(item, false);
    return item;
}

bool CDlgGetPath::OnInitDialog()
{
    // Runs once: tests may call it directly before the first show, which calls it again.
    if (m_fInitRun) return true;
    m_fInitRun = true;
    // Pictures are drawn before any InsertItem, because InsertItem sets the icon at once.
    for (int i = 0; i < folders::kImageCount; ++i) m_ImageList[size_t(i)] = DrawImage(i);

    const std::vector<folders::LocalRoot> roots = m_roots ? m_roots() : folders::SystemLocalRoots();
    for (const folders::LocalRoot& r : roots) {
        // A root image outside the drive range shows as a fixed drive.
        const int image = r.image >= folders::IMG_REMOVABLE && r.image <= folders::IMG_RAMDISK ? r.image : folders::IMG_FIXED;
        QTreeWidgetItem* item = InsertItem(nullptr, nullptr, r.path, image);
        Info(item)->kind = Kind::Root;
    }
    m_hNetworkRoot = InsertItem(nullptr, nullptr, "Network Neighborhood", folders::IMG_NETWORK);
    Info(m_hNetworkRoot)->kind = Kind::NetworkRoot;
    // The walk runs after every root exists, so it can choose among them.
    OpenAtStartFolder();
    return true;
}

void CDlgGetPath::showEvent(QShowEvent* e)
{
    OnInitDialog();
    QDialog::showEvent(e);
}

void CDlgGetPath::OpenAtStartFolder()
{
    std::string start = plat::ToNativePath(m_strPath);
    // Only absolute native paths are walked. Anything else leaves the tree unexpanded with nothing
    // selected.
    if (start.empty() || start.front() != '/') return;
    // The root that holds the start folder most closely.
    QTreeWidgetItem* best = nullptr;
    size_t bestLength = 0;
    // Picks the longest root that is a prefix of the start path at a component boundary. For start
    // "/home/u/docs" with roots "/" and "/home/u", "/" matches with length 1 and "/home/u" with
    // length 7, so "/home/u" wins. A root "/home/u2" would not match, because the next character
    // must be '/'.
    for (int i = 0; i < m_Tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_Tree->topLevelItem(i);
        const ItemInfo* info = Info(item);
        if (!info || info->kind != Kind::Root) continue;
        const std::string& root = info->name;
        const bool below = root == "/" || start == root ||
                           (start.compare(0, root.size(), root) == 0 && start.size() > root.size() &&
                            start[root.size()] == '/');
        // With ">=", a later root of equal length replaces an earlier one.
        if (below && root.size() >= bestLength) {
            best = item;
            bestLength = root.size();
        }
    }
    if (!best) return;
    // Selections made during the walk must not count as the user's, so OK without a new choice
    // keeps m_strPath as given.
    m_fWalking = true;
    QTreeWidgetItem* level = best;
    // The rest starts after the root prefix. Its leading '/' produces an empty part, which the
    // loop skips.
    std::string rest = start.substr(bestLength);
    for (int index = 0;; ++index) {
        std::string part;
        if (!folders::GetPathPart(rest, index, part)) break;
        if (part.empty()) continue;
        // Expanding fires itemExpanded, which populates the level's children before they are
        // searched.
        m_Tree->expandItem(level);  // reads the level's folders
        QTreeWidgetItem* next = nullptr;
        // An exact name match is tried first. The case-insensitive pass then picks between "Data"
        // and "data" only when neither matches exactly.
        for (int i = 0; i < level->childCount() && !next; ++i)
            if (const ItemInfo* c = Info(level->child(i)); c && c->name == part) next = level->child(i);
        for (int i = 0; i < level->childCount() && !next; ++i)
            if (const ItemInfo* c = Info(level->child(i));
                c && QString::fromStdString(c->name).compare(QString::fromStdString(part), Qt::CaseInsensitive) == 0)
                next = level->child(i);
        // If a part is not found, the walk stops and selects the deepest level reached.
        if (!next) break;
        level = next;
    }
    m_Tree->setCurrentItem(level);
    m_Tree->scrollToItem(level);
    m_fWalking = false;
}

// Walks up, prepending each folder name plus "/", until a root, share or container supplies the
// head. For root "/" with folders "usr" then "lib", the path builds as "lib/", then "usr/lib/",
// then "/usr/lib/". Any item without info, the network root, or an unmounted share yields an empty
// string.
std::string CDlgGetPath::GetItemPath(QTreeWidgetItem* item) const
{
    std::string path;
    for (QTreeWidgetItem* it = item; it; it = it->parent()) {
        const ItemInfo* info = Info(it);
        if (!info) return {};
        switch (info->kind) {
        case Kind::Root:
        case Kind::Share: {
            if (info->name.empty()) return {};  // a share that is not mounted
            std::string head = info->name;
            if (head.back() != '/') head += '/';
            return head + path;
        }
        // A container's path is built from its record's remote name.
        case Kind::Container: return info->record->remoteName + "/" + path;
        case Kind::NetworkRoot: return {};
        case Kind::Folder: path = info->name + "/" + path; break;
        }
    }
    return path;
}

bool CDlgGetPath::PopulateTree(const std::string& path, QTreeWidgetItem* parent)
{
    ItemInfo* info = Info(parent);
    if (!info) return false;
    bool inserted = false;
    // Network items are enumerated, while roots, folders and mounted shares are listed from disk.
    // An empty path, as for an unmounted share, inserts nothing.
    if (info->kind == Kind::NetworkRoot || info->kind == Kind::Container) {
        inserted = EnumNetwork(parent);
    } else if (!path.empty()) {
        namespace fs = std::filesystem;
        // The error_code forms never throw. Listing stops at the first error, keeping whatever was
        // read so far.
        std::error_code ec;
        fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
        const fs::directory_iterator end;
        std::vector<std::string> names;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            // directory_entry::is_directory follows symlinks, so links to folders are listed.
            // Entries whose type cannot be read are skipped.
            if (!it->is_directory(typeError) || typeError) continue;
            std::string name = it->path().filename().string();
            if (name.empty() || name == "." || name == "..") continue;
            names.push_back(std::move(name));
        }
        // Listed in the order a user looks for them, by the shown text.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            const std::string ta = folders::TidyName(a), tb = folders::TidyName(b);
            if (folders::NaturalLess(ta, tb)) return true;
            if (folders::NaturalLess(tb, ta)) return false;
            return a < b;  // shown alike ("DATA" and "Data"): a fixed order
        });
        for (const std::string& name : names) {
            InsertItem(parent, nullptr, name, folders::IMG_FOLDER, folders::IMG_FOLDER_OPEN);
            inserted = true;
        }
    }
    // The item is marked read even when the listing fails, so it is not retried on the next
    // expansion.
    info->populated = true;
    // Removes the expand button from items found empty, which HasExpandButton then reports.
    if (!inserted) parent->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    return inserted;
}

bool CDlgGetPath::EnumNetwork(QTreeWidgetItem* parent)
{
    ItemInfo* info = Info(parent);
    if (!info) return false;
    // The default enumerator is created on first use, when no source was set.
    if (!m_network) m_network = std::make_shared<folders::MountNetworkEnumerator>();
    // The parent's record is null for the network root, which opens the top of the neighbourhood.
    std::unique_ptr<folders::NetworkEnumeration> e = m_network->Open(info->record.get());
    if (!e) return false;
    size_t count = 0;
    std::vector<folders::NetResource> batch;
    while (count < kMaxNetworkEntries) {
        // The loop ends on any non-Ok status or an empty batch. The inner check enforces the cap
        // partway through a batch.
        if (e->Next(batch) != folders::EnumStatus::Ok || batch.empty()) break;
        for (const folders::NetResource& r : batch) {
            if (count >= kMaxNetworkEntries) break;
            // Resources without a remote name are shown by their comment.
            std::string name = r.remoteName.empty() ? r.comment : r.remoteName;
            DropLeadingSeparator(name);
            DropLeadingSeparator(name);
            if (r.displayType == folders::DISPLAY_SHARE) {
                const size_t sep = name.find_first_of("/\\");
                // A share keeps only the text after its first separator. For example, "host/docs"
                // shows as "docs".
                if (sep != std::string::npos) name = name.substr(sep + 1);
                QTreeWidgetItem* item = InsertItem(parent, nullptr, name, folders::IMG_FOLDER, folders::IMG_FOLDER_OPEN);
                ItemInfo* si = Info(item);
                si->kind = Kind::Share;
                // For a share, ItemInfo::name holds its local mount point, which GetItemPath uses
                // as the head.
                si->name = r.localName;
                if (r.localName.empty() || r.localName.front() != '/') {
                    // Not mounted here: nothing to open or choose.
                    si->name.clear();
                    si->populated = true;
                    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
                }
            } else {
                // Display types outside the strip show the generic network picture.
                const int type = r.displayType;
                // Display types from generic to root map to consecutive images, starting at
                // IMG_NETWORK. For example, DISPLAY_GENERIC shows IMG_NETWORK itself.
                const int image = type >= folders::DISPLAY_GENERIC && type <= folders::DISPLAY_ROOT
                                      ? type + folders::IMG_NETWORK
                                      : folders::IMG_NETWORK;
                // Passing the record makes the item a Container, which is expanded through the
                // enumerator again.
                InsertItem(parent, &r, name, image);
            }
            ++count;
        }
    }
    // True when at least one resource was inserted.
    return count > 0;
}

void CDlgGetPath::OnItemexpandingTree(QTreeWidgetItem* item)
{
    ItemInfo* info = Info(item);
    // The populated flag means each item is read at most once.
    if (!info || info->populated) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Items that already have children are only marked populated, not read again.
    if (item->childCount() == 0) {
        PopulateTree(GetItemPath(item), item);
        // Selecting the expanded item fires OnSelchangingTree. During the start walk, m_fWalking
        // keeps that selection from counting as the user's.
        if (item != m_Tree->currentItem()) m_Tree->setCurrentItem(item);
    }
    info->populated = true;
    QApplication::restoreOverrideCursor();
}

void CDlgGetPath::OnSelchangingTree(QTreeWidgetItem* item)
{
    // Restores the unselected picture on the previous item before giving the new one its selected
    // picture.
    if (m_previous) SetItemImages(m_previous, false);
    m_previous = item;
    if (!item) return;
    SetItemImages(item, true);
    if (!m_fWalking) m_fUserSelected = true;
    // OK follows the current item, so it is disabled on the network root, servers and unmounted
    // shares.
    m_ok->setEnabled(IsChoosable(item));
}

bool CDlgGetPath::IsChoosable(const QTreeWidgetItem* item) const
{
    const ItemInfo* info = Info(item);
    // Only a folder can be chosen: not the neighbourhood, a server or a share that is not mounted.
    return info && !(info->kind == Kind::NetworkRoot || info->kind == Kind::Container ||
                     (info->kind == Kind::Share && info->name.empty()));
}

void CDlgGetPath::done(int result)
{
    // Runs for OK and CANCEL alike. m_strPath changes only when the user picked a choosable item;
    // otherwise GetPath returns the start path as given.
    if (m_fUserSelected)
        if (QTreeWidgetItem* item = m_Tree->currentItem(); item && IsChoosable(item)) m_strPath = GetItemPath(item);
    QDialog::done(result);
}
