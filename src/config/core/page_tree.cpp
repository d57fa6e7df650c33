#include "config/core/page_tree.h"

#include <algorithm>
#include <cstring>

#include "kernel/device_identity.h"

namespace {
#define HV_PAGE_TREE_TABLE(name, c5, c6, c7, c8, c9)                                                            \
    const PageTreeEntry name[kPageTreeRows] = {                                                                  \
        {"Network", nullptr, nullptr},        {"DDNS", "Network", nullptr},       {"Mail", "Network", nullptr},   \
        {"FTP", "Network", nullptr},          {"Server Time Config", "Network", nullptr},                       \
        {"DVR", nullptr, c5},                 {"Device", "DVR", c6},              {"Detection", "DVR", c7},       \
        {"Network Backup", "DVR", c8},        {"Search List", "DVR", c9},         {"Alarm", nullptr, nullptr},    \
        {"Alarm List", "Alarm", nullptr},     {"General", nullptr, nullptr},      {"Account", "General", nullptr}, \
        {"Peripheral", "General", nullptr},   {"Online User Info", "General", nullptr},                         \
        {"File Path", "General", nullptr},                                                                       \
    }
HV_PAGE_TREE_TABLE(kTreeZK40, nullptr, nullptr, nullptr, nullptr, nullptr);
HV_PAGE_TREE_TABLE(kTreeZK10, "DVR-CAMERA", "DVR-Device", "DVR-Detection", "DVR-Network Backup", "DVR-Search List");
HV_PAGE_TREE_TABLE(kTreeZK60, nullptr, nullptr, nullptr, nullptr, nullptr);
HV_PAGE_TREE_TABLE(kTreeZK50, nullptr, nullptr, nullptr, nullptr, nullptr);
#undef HV_PAGE_TREE_TABLE
}  // namespace

const PageTreeEntry* PageTreeTableFor(std::string_view productId, int* count)
{
    const PageTreeEntry* table = nullptr;
    if (productId == "ZK40") table = kTreeZK40;
    else if (productId == "ZK10" || productId == "ZK20" || productId == "ZK30") table = kTreeZK10;
    else if (IsZK60Family(productId)) table = kTreeZK60;
    else if (IsZK50(productId)) table = kTreeZK50;
    if (count) *count = table ? kPageTreeRows : 0;
    return table;
}

int FindPageTreeRow(const PageTreeEntry* table, int count, std::string_view caption)
{
    for (int i = 0; table && i < count; ++i)
        if (caption == table[i].name) return i;
    return -1;
}

std::pair<std::string, std::string> TakePathHead(std::string_view path)
{
    std::string head;
    size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '\\' && i + 1 < path.size() && path[i + 1] == '\\') {
            head += '\\';
            i += 2;
        } else if (path[i] == '\\' && path.substr(i + 1, 2) == "::") {
            head += "::";
            i += 3;
        } else if (path.substr(i, 2) == "::") {
            return {head, std::string(path.substr(i + 2))};
        } else {
            head += path[i++];
        }
    }
    return {head, std::string()};
}

const char* SheetHeaderText(std::string_view productId, bool multiChannel)
{
    if (productId == "ZK40" || IsZK50(productId)) return "Video Server";
    if (!multiChannel && (productId == "ZK10" || productId == "ZK20" || productId == "ZK30")) return "DVR";
    if (productId == "ZK10") return "16CH DVR";
    if (productId == "ZK20") return "8CH DVR";
    if (productId == "ZK30") return "4CH DVR";
    if (IsZK60Family(productId)) return "DVR Setting";
    return "";
}

namespace {
// The top of a window of height `h` moved to `top`: its bottom never goes
// below the work area's bottom, and one taller than the work area has its
// bottom there (its top goes above the work area, as the main window places
// itself with the key panel open: the keys stay above the taskbar).
int MainTopInWork(int top, int h, const SheetRect& w)
{
    if (h > w.Height()) return w.bottom - h;
    return std::min(top, w.bottom - h);
}
// The sheet's top beside the main window: tops aligned where the sheet then
// lies inside the work area; else inside it where it fits, its top at the
// work area's top where it does not.
int SheetTopInWork(int top, int h, const SheetRect& w)
{
    if (h > w.Height()) return w.top;
    return std::clamp(top, w.top, w.bottom - h);
}
}  // namespace

SheetPlacement PlaceSheetBesideMain(const SheetRect& s, const SheetRect& m, const SheetRect& w)
{
    SheetPlacement p;
    if (m.left + m.Width() + s.Width() <= w.Width()) {
        p.moveMain = true;  // to its own position
        p.mainLeft = m.left;
        p.mainTop = MainTopInWork(m.top, m.Height(), w);
        p.sheetLeft = m.left + m.Width() - 2;
        p.sheetTop = SheetTopInWork(p.mainTop, s.Height(), w);
    } else if (m.Width() + s.Width() <= w.Width()) {
        const int x = (w.Width() - m.Width() - s.Width()) / 2;
        const int y = MainTopInWork((w.Height() - m.Height()) / 2, m.Height(), w);
        p.moveMain = true;
        p.mainLeft = x;
        p.mainTop = y;
        p.sheetLeft = x + m.Width() - 2;
        p.sheetTop = SheetTopInWork(y, s.Height(), w);
    } else {
        p.sheetLeft = (w.Width() - s.Width()) / 2;
        p.sheetTop = std::max(0, (w.Height() - s.Height()) / 2);
    }
    return p;
}
