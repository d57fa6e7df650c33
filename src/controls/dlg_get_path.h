#pragma once
// CDlgGetPath: the modal "Destination Path" folder picker.
//
//     CDlgGetPath dlg(this);
//     dlg.SetPath(current);                       // start folder
//     if (dlg.exec() == QDialog::Accepted) current = dlg.GetPath();
//
// One tree (control 1315): the local roots ("/", the home folder, other
// mounted local file systems), then "Network Neighborhood" with the mounted
// network file systems by server (see controls/core/folder_sources.h).
// Folders are read when their parent is expanded. A chosen folder is a native
// path ending with "/"; OK without a new selection gives back the start folder
// unchanged. The tree opens at the start folder when it can be found.
#include <QDialog>
#include <QIcon>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controls/core/folder_sources.h"

class QTreeWidget;
class QTreeWidgetItem;
class QPushButton;

constexpr int IDC_GETPATH_TREE = 1315;

class CDlgGetPath : public QDialog {
    Q_OBJECT
public:
    using RootsProvider = std::function<std::vector<folders::LocalRoot>()>;

    explicit CDlgGetPath(QWidget* parent = nullptr);
    ~CDlgGetPath() override;

    void SetPath(const std::string& path) { m_strPath = path; }
    std::string GetPath() const { return m_strPath; }

    // Sources of this dialog (before it runs); tests give a scratch tree and a fake network.
    void SetRootsProvider(RootsProvider roots) { m_roots = std::move(roots); }
    void SetNetworkEnumerator(std::shared_ptr<folders::NetworkEnumerator> network) { m_network = std::move(network); }
    // Sources of every dialog made later (null restores the system's), for
    // tests of the windows that open the picker themselves.
    static void SetDefaultSources(RootsProvider roots, std::shared_ptr<folders::NetworkEnumerator> network);

    // The set-up (also run by the first show).
    bool OnInitDialog();

    // Tree operations.
    QTreeWidgetItem* InsertItem(QTreeWidgetItem* parent, const folders::NetResource* record, const std::string& text,
                                int image, int selectedImage = -1);
    bool PopulateTree(const std::string& path, QTreeWidgetItem* parent);
    bool EnumNetwork(QTreeWidgetItem* parent);
    std::string GetItemPath(QTreeWidgetItem* item) const;
    void OnItemexpandingTree(QTreeWidgetItem* item);
    void OnSelchangingTree(QTreeWidgetItem* item);

    // Controls and items, for callers' tests.
    QWidget* Control(int id) const;
    QTreeWidget* Tree() const { return m_Tree; }
    QTreeWidgetItem* NetworkRoot() const { return m_hNetworkRoot; }
    static int ItemImage(const QTreeWidgetItem* item);
    static int ItemSelectedImage(const QTreeWidgetItem* item);
    const folders::NetResource* ItemRecord(const QTreeWidgetItem* item) const;
    // The child of `parent` (top level when null) showing `text`, or null.
    QTreeWidgetItem* FindChild(QTreeWidgetItem* parent, const std::string& text) const;
    // Whether the item still shows its expand button.
    static bool HasExpandButton(const QTreeWidgetItem* item);
    // A folder (root, folder, mounted share): OK may choose it.
    bool IsChoosable(const QTreeWidgetItem* item) const;

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    enum class Kind { Root, Folder, NetworkRoot, Container, Share };
    struct ItemInfo {
        Kind kind = Kind::Folder;
        std::string name;  // real folder name, or the absolute path of a root or a mounted share
        std::unique_ptr<folders::NetResource> record;
        bool populated = false;
    };
    ItemInfo* Info(const QTreeWidgetItem* item) const;
    void OpenAtStartFolder();
    void SetItemImages(QTreeWidgetItem* item, bool selected);

    QTreeWidget* m_Tree = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    std::array<QIcon, folders::kImageCount> m_ImageList;
    QTreeWidgetItem* m_hNetworkRoot = nullptr;
    std::string m_strPath;

    RootsProvider m_roots;
    std::shared_ptr<folders::NetworkEnumerator> m_network;
    std::map<const QTreeWidgetItem*, ItemInfo> m_info;
    QTreeWidgetItem* m_previous = nullptr;
    bool m_fInitRun = false;
    bool m_fWalking = false;       // the start-folder walk is selecting, not the user
    bool m_fUserSelected = false;  // the user chose an item (it then becomes the path)
};
