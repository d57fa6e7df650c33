/*
 * Gathers the four skin sets into one fixed-order list, then flattens that list or searches it by
 * exact path. Also maps a client path to its place below the "BMP" folder, using forward slashes.
 */
#include "controls/core/skin_table.h"

namespace skin {

const std::vector<SkinSet>& SkinSets()
{
    // The order is login, main, CMOS, colour. FindSkinEntry returns the first match, so a path
    // present in two sets resolves to the earlier set.
    static const std::vector<SkinSet> sets = {
        kLoginSkinSet,
        MainWindowSkinSet(),
        kCmosSkinSet,
        kColourSkinSet,
    };
    return sets;
}

std::vector<SkinEntry> AllSkinEntries()
{
    std::vector<SkinEntry> all;
    for (const auto& set : SkinSets()) all.insert(all.end(), set.entries, set.entries + set.count);
    return all;
}

const SkinEntry* FindSkinEntry(const std::string& clientPath)
{
    for (const auto& set : SkinSets())
        for (size_t i = 0; i < set.count; ++i)
            if (clientPath == set.entries[i].path) return &set.entries[i];
    return nullptr;
}

std::string PathBelowSkinFolder(const std::string& clientPath)
{
    static const std::string prefix = "BMP\\";
    // The prefix test is case sensitive, so "bmp\x.bmp" returns "". Every '\' after the prefix
    // becomes '/', so "BMP\LOGIN\a.bmp" gives "LOGIN/a.bmp".
    if (clientPath.compare(0, prefix.size(), prefix) != 0) return {};
    std::string rest = clientPath.substr(prefix.size());
    for (char& c : rest)
        if (c == '\\') c = '/';
    return rest;
}

}  // namespace skin
