/*
 * Turns the mount table into what the folder picker shows. ParseMountTable splits each line into
 * source, mount point and type. The network side keeps the network file system types, splits each
 * source into host and share, groups the shares by host in first-seen order, and hands them out
 * through ListEnumeration in fixed-size batches. Each Open reads the mounts again, so an
 * enumeration is a snapshot taken at that call. LocalRootsFrom filters the remaining mounts into
 * root entries with images, after "/" and the home folder. The last helpers give shown names, the
 * natural sort order and path splitting.
 */
#include "controls/core/folder_sources.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace folders {

namespace {

std::string DecodeMountField(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape is a backslash followed by three octal digits. The first digit is limited to
        // 0..3 so the value fits in a byte: "\040" gives 32, a space.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

bool StartsWith(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// "/a/b" lies below (or is) "/a".
bool IsBelow(std::string_view path, std::string_view folder)
{
    // Every absolute path lies below "/". For other folders the next character must be '/', so
    // "/media2" is not below "/media".
    if (folder == "/") return !path.empty() && path.front() == '/';
    return path == folder || (StartsWith(path, folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

struct Server {
    std::string host;
    std::vector<NetResource> shares;
};

std::vector<Server> CollectServers(const std::vector<MountEntry>& mounts)
{
    std::vector<Server> servers;
    // The map gives each host's position in servers. Servers therefore keep their order of first
    // appearance, and a host mounted several times gets a single entry holding all its shares.
    std::map<std::string, size_t> index;
    for (const MountEntry& m : mounts) {
        if (!IsNetworkFileSystem(m.fsType)) continue;
        std::string host, share;
        if (!SplitNetworkSource(m.source, host, share)) continue;
        auto it = index.find(host);
        if (it == index.end()) {
            it = index.emplace(host, servers.size()).first;
            servers.push_back({host, {}});
        }
        NetResource r;
        r.displayType = DISPLAY_SHARE;
        // The remote name is rebuilt in "//host/share" form whatever the source syntax was, so NFS
        // "nas:/export/docs" becomes "//nas/export/docs". The comment field keeps the original
        // source.
        r.remoteName = "//" + host + "/" + share;
        r.localName = m.mountPoint;
        r.comment = m.source;
        r.provider = m.fsType;
        servers[it->second].shares.push_back(std::move(r));
    }
    return servers;
}

class ListEnumeration : public NetworkEnumeration {
public:
    // A batch size of 0 becomes 1, so every Next call makes progress.
    ListEnumeration(std::vector<NetResource> items, size_t batch) : m_items(std::move(items)), m_batch(std::max<size_t>(1, batch)) {}
    EnumStatus Next(std::vector<NetResource>& batch) override
    {
        batch.clear();
        // With 5 items and a batch size of 2, the calls return 2, 2 and 1 items, then NoMoreItems
        // with an empty batch.
        if (m_pos >= m_items.size()) return EnumStatus::NoMoreItems;
        const size_t n = std::min(m_batch, m_items.size() - m_pos);
        batch.assign(m_items.begin() + long(m_pos), m_items.begin() + long(m_pos + n));
        m_pos += n;
        return EnumStatus::Ok;
    }

private:
    std::vector<NetResource> m_items;
    size_t m_batch;
    size_t m_pos = 0;
};

}  // namespace

std::vector<MountEntry> ParseMountTable(std::string_view text)
{
    std::vector<MountEntry> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // For the last line without a newline, pos moves past the end of the text, which ends the
        // loop.
        pos = end + 1;
        std::vector<std::string_view> fields;
        size_t i = 0;
        // Only the first three whitespace-separated fields are read, and the rest of the line is
        // ignored. A line with fewer fields, including a blank line, is skipped below. The type
        // field is not decoded.
        while (i < line.size() && fields.size() < 3) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            const size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
            if (i > start) fields.push_back(line.substr(start, i - start));
        }
        if (fields.size() < 3) continue;
        out.push_back({DecodeMountField(fields[0]), DecodeMountField(fields[1]), std::string(fields[2])});
    }
    return out;
}

std::vector<MountEntry> ReadMountTable(const std::string& file)
{
    std::ifstream in(file);
    // When the file cannot be read, no server is listed, and LocalRootsFrom yields only "/" and
    // the home folder.
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return ParseMountTable(s.str());
}

bool IsNetworkFileSystem(std::string_view fsType)
{
    // std::less<> lets count take the string_view directly, without building a std::string.
    static const std::set<std::string, std::less<>> kTypes = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p",
        "fuse.sshfs", "fuse.davfs2", "davfs", "fuse.glusterfs", "fuse.smbnetfs"};
    return kTypes.count(fsType) != 0;
}

bool SplitNetworkSource(std::string_view source, std::string& host, std::string& share)
{
    if (StartsWith(source, "//") || StartsWith(source, "\\\\")) {
        std::string_view rest = source.substr(2);
        const size_t sep = rest.find_first_of("/\\");
        // Sources with an empty host ("///x"), with no separator, or with nothing after the
        // separator ("//nas/") are rejected. "//nas/docs" gives host "nas" and share "docs".
        if (sep == 0 || sep == std::string_view::npos || sep + 1 >= rest.size()) return false;
        host = std::string(rest.substr(0, sep));
        share = std::string(rest.substr(sep + 1));
    } else {
        const size_t colon = source.find(':');
        if (colon == 0 || colon == std::string_view::npos) return false;
        std::string_view h = source.substr(0, colon);
        // A user name before '@' is dropped, so "me@box:/home" gives host "box" and share "home".
        // "box:" and "box:/" give the share "/".
        if (const size_t at = h.rfind('@'); at != std::string_view::npos) h = h.substr(at + 1);
        std::string_view s = source.substr(colon + 1);
        while (!s.empty() && s.front() == '/') s.remove_prefix(1);
        if (h.empty()) return false;
        host = std::string(h);
        share = s.empty() ? std::string("/") : std::string(s);
    }
    while (share.size() > 1 && (share.back() == '/' || share.back() == '\\')) share.pop_back();
    return true;
}

MountNetworkEnumerator::MountNetworkEnumerator(std::function<std::vector<MountEntry>()> mounts, size_t batchSize)
    : m_mounts(mounts ? std::move(mounts) : std::function<std::vector<MountEntry>()>([] { return ReadMountTable(); })),
      m_batchSize(batchSize)
{
}

std::unique_ptr<NetworkEnumeration> MountNetworkEnumerator::Open(const NetResource* container)
{
    const std::vector<Server> servers = CollectServers(m_mounts());
    std::vector<NetResource> items;
    if (!container) {
        for (const Server& s : servers) {
            NetResource r;
            r.displayType = DISPLAY_SERVER;
            r.remoteName = "//" + s.host;
            items.push_back(std::move(r));
        }
    } else {
        // Only a server has children; a share or any other resource gives null, as does an unknown
        // server below.
        if (container->displayType != DISPLAY_SERVER) return nullptr;
        bool found = false;
        for (const Server& s : servers)
            if ("//" + s.host == container->remoteName) {
                items = s.shares;
                found = true;
            }
        if (!found) return nullptr;
    }
    return std::make_unique<ListEnumeration>(std::move(items), m_batchSize);
}

bool IsFolderPath(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<LocalRoot> LocalRootsFrom(const std::vector<MountEntry>& mounts, const std::string& home,
                                      const std::function<bool(const std::string&)>& isFolder)
{
    // "/" comes first and is already in seen, so a mount on "/" adds nothing.
    std::vector<LocalRoot> roots{{"/", IMG_FIXED}};
    std::set<std::string> seen{"/"};
    auto add = [&](std::string path, int image) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (path.empty() || path.front() != '/' || !seen.insert(path).second) return;
        roots.push_back({path, image});
    };
    if (!home.empty()) add(home, IMG_FIXED);
    // A file bound over a path is listed like a disk (its source is the
    // device of the file system it comes from), but only a folder is a root.
    auto addMount = [&](const std::string& path, int image) {
        if (isFolder ? isFolder(path) : IsFolderPath(path)) add(path, image);
    };
    static const char* const kSystemFolders[] = {"/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var/lib"};
    for (const MountEntry& m : mounts) {
        if (IsNetworkFileSystem(m.fsType)) continue;
        const bool removableFolder = IsBelow(m.mountPoint, "/media") || IsBelow(m.mountPoint, "/run/media");
        bool system = false;
        for (const char* f : kSystemFolders)
            if (IsBelow(m.mountPoint, f)) system = true;
        // Mounts below the system folders are left out, except those below /run/media, which lies
        // inside /run.
        if (system && !IsBelow(m.mountPoint, "/run/media")) continue;
        if (m.fsType == "tmpfs" || m.fsType == "ramfs") {
            // RAM file systems appear only under /mnt, /media or /run/media; elsewhere they are
            // skipped.
            if (IsBelow(m.mountPoint, "/mnt") || removableFolder) addMount(m.mountPoint, IMG_RAMDISK);
            continue;
        }
        // Only sources that are device paths count. Optical types get the CD-ROM picture, the
        // others removable below the media folders and fixed elsewhere.
        if (!StartsWith(m.source, "/dev/")) continue;  // pseudo file systems
        if (m.fsType == "iso9660" || m.fsType == "udf") addMount(m.mountPoint, IMG_CDROM);
        else addMount(m.mountPoint, removableFolder ? IMG_REMOVABLE : IMG_FIXED);
    }
    return roots;
}

std::vector<LocalRoot> SystemLocalRoots()
{
    std::string home;
    // HOME is used when it is set and not empty; otherwise the password database entry of the user
    // is used.
    if (const char* h = std::getenv("HOME"); h && *h) home = h;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    return LocalRootsFrom(ReadMountTable(), home);
}

std::string TidyName(const std::string& name)
{
    // Only ASCII letters are tested and changed; all other bytes pass through untouched.
    if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) return name;
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 'a' + 'A');
    return out;
}

bool NaturalLess(const std::string& a, const std::string& b)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            // Compare the two numbers by value: without leading zeros, the
            // longer is the larger, else the first differing digit decides.
            size_t ie = i, je = j;
            while (ie < a.size() && digit(a[ie])) ++ie;
            while (je < b.size() && digit(b[je])) ++je;
            size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            // "a2" comes before "a10" because the significant run 2 has one digit and 10 has two.
            // Runs of equal length compare by text, which here matches their numeric value.
            if (ie - is != je - js) return ie - is < je - js;
            const int c = a.compare(is, ie - is, b, js, je - js);
            if (c != 0) return c < 0;
            i = ie;
            j = je;
            continue;
        }
        // Only A-Z are folded. The comparison is on unsigned bytes, so bytes above 127 sort after
        // ASCII.
        const unsigned char x = static_cast<unsigned char>(lower(a[i])), y = static_cast<unsigned char>(lower(b[j]));
        if (x != y) return x < y;
        ++i;
        ++j;
    }
    // One name is a prefix of the other as compared here, so the name that ran out first comes
    // first: "ab" before "abc".
    if (i < a.size() || j < b.size()) return j < b.size();  // the shorter first
    // Names equal but for case or leading zeros fall back to a plain byte comparison, so "Abc"
    // comes before "abc" and "a07" before "a7".
    return a < b;
}

bool GetPathPart(const std::string& path, int index, std::string& part, char separator)
{
    if (index < 0) return false;
    size_t start = 0;
    // Each loop pass skips one separator. For "/a/b", index 0 gives "" (the text before the
    // leading slash) and index 2 gives "b". The last part runs to the end of the path.
    for (int i = 0; i < index; ++i) {
        const size_t sep = path.find(separator, start);
        if (sep == std::string::npos) return false;
        start = sep + 1;
    }
    const size_t end = path.find(separator, start);
    part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

}  // namespace folders
