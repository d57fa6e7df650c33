#pragma once
// What the folder picker lists, without widgets.
//
// Local "drives": the root folder "/", the user's home folder and every other
// mounted local file system (from the mount table). Network neighbourhood:
// the mounted network file systems (NFS, SMB/CIFS, SSHFS, ...), grouped by
// server, through an enumerator that tests replace. A share is reached through
// its mount point, so a chosen share or folder on it is an ordinary local path.
//
// Paths use "/" and a chosen folder ends with "/".
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace folders {

// Picture indexes of the picker's image strip.
enum ImageIndex : int {
    IMG_FOLDER_OPEN = 0,
    IMG_FOLDER = 1,
    IMG_REMOVABLE = 2,
    IMG_FIXED = 3,
    IMG_REMOTE = 4,
    IMG_CDROM = 5,
    IMG_RAMDISK = 6,
    IMG_NETWORK = 7,  // the network neighbourhood, and a generic resource
    IMG_DOMAIN = 8,
    IMG_SERVER = 9,
    IMG_SHARE = 10,
    IMG_FILE = 11,
    IMG_GROUP = 12,
    IMG_NET = 13,
    IMG_NETROOT = 14,
};
constexpr int kImageCount = 15;

// Display types of a network resource (its picture is display type + 7).
enum DisplayType : int {
    DISPLAY_GENERIC = 0,
    DISPLAY_DOMAIN = 1,
    DISPLAY_SERVER = 2,
    DISPLAY_SHARE = 3,
    DISPLAY_FILE = 4,
    DISPLAY_GROUP = 5,
    DISPLAY_NETWORK = 6,
    DISPLAY_ROOT = 7,
};

// One network resource as an enumerator reports it.
struct NetResource {
    int displayType = DISPLAY_GENERIC;
    std::string localName;   // a share: the folder it is mounted on ("" when not mounted)
    std::string remoteName;  // e.g. "//nas" for a server, "//nas/docs" for a share
    std::string comment;
    std::string provider;
};

enum class EnumStatus { Ok, NoMoreItems, Error };

// One open enumeration: each Next fills `batch` (cleared first) with the next
// entries; NoMoreItems once everything was given.
class NetworkEnumeration {
public:
    virtual ~NetworkEnumeration() = default;
    virtual EnumStatus Next(std::vector<NetResource>& batch) = 0;
};

class NetworkEnumerator {
public:
    virtual ~NetworkEnumerator() = default;
    // The children of `container`, or of the neighbourhood itself when null.
    // Null when the container cannot be enumerated.
    virtual std::unique_ptr<NetworkEnumeration> Open(const NetResource* container) = 0;
};

// One line of a mount table ("/proc/self/mounts" format).
struct MountEntry {
    std::string source;
    std::string mountPoint;
    std::string fsType;
};
// Parses a mount table; lines with fewer than three fields are skipped; the
// octal escapes "\040" and the like are decoded (a broken escape is kept as is).
std::vector<MountEntry> ParseMountTable(std::string_view text);
// Reads "/proc/self/mounts" (or `file`); empty when it cannot be read.
std::vector<MountEntry> ReadMountTable(const std::string& file = "/proc/self/mounts");

bool IsNetworkFileSystem(std::string_view fsType);
// Server and share of a network mount source: "//host/share" (SMB),
// "host:/export/path" (NFS, SSHFS "user@host:path"). False when neither form.
bool SplitNetworkSource(std::string_view source, std::string& host, std::string& share);

// The mounted network file systems: the neighbourhood holds one server per
// host (remote name "//host"), each server its shares (remote name
// "//host/share", local name the mount point). Entries come in batches of
// `batchSize`.
class MountNetworkEnumerator : public NetworkEnumerator {
public:
    explicit MountNetworkEnumerator(std::function<std::vector<MountEntry>()> mounts = {}, size_t batchSize = 64);
    std::unique_ptr<NetworkEnumeration> Open(const NetResource* container) override;

private:
    std::function<std::vector<MountEntry>()> m_mounts;
    size_t m_batchSize;
};

// A root item of the tree.
struct LocalRoot {
    std::string path;  // absolute folder, no trailing "/" except for "/" itself
    int image = IMG_FIXED;
};
// "/", then `home` (when it is not "/"), then every mounted local file system
// with a device source (block devices, optical discs as CD-ROM, removable
// media under /media or /run/media) and RAM disks under /mnt or /media;
// no folder twice, network file systems and the system's own mounts left out.
// Only folders are roots: a file mounted over a path (as containers mount
// their hosts and resolver files) is none. `isFolder` tells which paths are
// folders (null: the file system says).
std::vector<LocalRoot> LocalRootsFrom(const std::vector<MountEntry>& mounts, const std::string& home,
                                      const std::function<bool(const std::string&)>& isFolder = {});
// True when `path` names a folder (following symbolic links).
bool IsFolderPath(const std::string& path);
// The roots of this machine.
std::vector<LocalRoot> SystemLocalRoots();

// The shown text of an item: a text with a lower-case letter a-z stays; any
// other is lower-cased with its first character upper-cased ("SERVER" ->
// "Server", "C:" stays). Only what is shown: paths use the real names.
std::string TidyName(const std::string& name);

// The order folders are listed in: letters without regard to case, a run of
// digits by its value ("a2" before "a10"); names equal but for case keep a
// fixed order.
bool NaturalLess(const std::string& a, const std::string& b);

// Part `index` of `path` split at `separator` (index 0 is the text before the
// first separator). False when the path has fewer separators than `index`.
bool GetPathPart(const std::string& path, int index, std::string& part, char separator = '/');

}  // namespace folders
