// The main window's skin set: backgrounds, status bands, icons, title-bar,
// power and panel buttons, the 68 device keys of every device type with their
// turbo faces, the channel bar and the function-button panel.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controls/core/skin_table.h"
#include "kernel/device/layout_tables.h"
#include "kernel/device/viewer_controls.h"

namespace skin {

namespace {
using P = Painter;
using S = FaceState;

// Builder collects the main set's entries and drops repeated paths. Each path and glyph is copied
// into a string held through unique_ptr, so the c_str pointers kept in the entries stay valid
// while the texts vector grows. A string stored directly in the vector could move its characters
// on reallocation, because short strings keep them inline.
struct Builder {
    // Paths and glyphs live as long as the set (entries point into them).
    std::vector<std::unique_ptr<std::string>> texts;
    std::vector<SkinEntry> entries;
    // This maps each added path to its position in entries. Only its keys are read here, to
    // recognise a path that was already added.
    std::map<std::string, size_t> index;

    const char* keep(const std::string& s)
    {
        texts.push_back(std::make_unique<std::string>(s));
        return texts.back()->c_str();
    }
    // Adds an entry once; a later use of the same file keeps the first size.
    void add(const std::string& path, int w, int h, Painter painter, const std::string& glyph, FaceState state,
             int x = 0, int y = 0)
    {
        // An empty path adds nothing, and a path already present is ignored. The first add for a
        // file therefore fixes its size, glyph and state. This is why the toggle-key pass in
        // BuildMain runs before the general key pass.
        if (path.empty() || index.count(path)) return;
        index[path] = entries.size();
        entries.push_back({keep(path), w, h, painter, keep(glyph), state, x, y});
    }
};

// A face state from a file name: "_over"/"_a"/"_OVER" hover, "_down"/"_Down" pressed, "_n" disabled.
FaceState StateOf(const std::string& path)
{
    // This tests whether the path ends in the tail plus ".bmp", case sensitively. For example,
    // "key_over.BMP" matches no tail and counts as Normal.
    auto ends = [&](const char* tail) {
        const std::string t = std::string(tail) + ".bmp";
        return path.size() >= t.size() && path.compare(path.size() - t.size(), t.size(), t) == 0;
    };
    // The tests run in order (hover, then pressed, then disabled), and the first match wins. For
    // example, "x_over_n.bmp" is Hover even though it also ends in "_n.bmp", while "x_n.bmp" falls
    // through to Disabled.
    if (ends("_over") || ends("_a") || ends("_OVER") || ends("_over_n")) return S::Hover;
    if (ends("_down") || ends("_Down") || ends("_n_vga") || ends("_n_qvga")) return S::Pressed;
    if (ends("_n") || ends("_Disable") || ends("_Disable_over")) return S::Disabled;
    return S::Normal;
}

// The short label a key face carries.
std::string KeyGlyph(int key, WORD controlId)
{
    // Keys 0 to 15 show their 1-based number, so key 0 gives "1" and key 15 gives "16".
    if (key <= 15) return std::to_string(key + 1);
    if (controlId == 8573) return "8";
    std::string caption = ControlText(controlId);
    // Only the caption text before the first '$' is kept. With no '$', the caption is used whole.
    const size_t bar = caption.find('$');
    if (bar != std::string::npos) caption = caption.substr(0, bar);
    static const std::map<int, std::string> icons = {
        {47, "\u25A0"}, {49, "\u25C0\u25C0"}, {50, "\u25B6\u25B6"}, {51, "\u275A\u275A"}, {52, "\u25B6|"},
        {53, "\u25B6"}, {54, "\u25C0"}, {55, "\u25B2"}, {56, "\u2261"}, {57, "\u25BC"}, {58, "\u25B6"},
        {41, "\u25CF"}, {48, "\u25CF"}, {40, "\u25A0\u25CF"}, {30, "T"}, {31, "W"}, {32, "N"}, {33, "F"},
        {34, "+"}, {35, "-"}, {62, "T+"}, {63, "W-"}, {46, "OK"}, {39, "OK"}, {59, "\u00BB"}, {60, "PTZ"},
        {61, "RETR"}, {17, "4"}, {18, "4"}, {19, "9"}, {20, "16"}, {28, "4"}, {16, "PIP"}, {21, "PIP"},
        {22, "POP"}, {23, "M"}, {24, "A"}, {25, "ESC"}, {38, "ESC"}, {26, "VCR"}, {27, "LIVE"}, {29, "FRZ"},
        {36, "RR"}, {37, "RB"}, {42, "ZOOM"}, {43, "SEL"}, {44, "LOCK"}, {45, "SRCH"}, {64, "DZ"}, {65, "SET"},
        {66, "SEQ"}, {67, "ACT"},
    };

    auto it = icons.find(key);
    // A key listed in icons gets that symbol. Any other key gets up to the first four characters
    // of its cut caption, so a caption "SEARCH" gives "SEAR" and an empty caption gives "".
    return it != icons.end() ? it->second : caption.substr(0, 4);
}

// The builder is static and is filled on the first call only. Every later call returns the same
// vector untouched, so pointers taken from its data() stay valid.
std::vector<SkinEntry>& BuildMain()
{
    static Builder b;
    if (!b.entries.empty()) return b.entries;

    // Backgrounds and status bands (stretched into their rectangles, drawn at their size).
    const struct {
        const char* prefix;
        int mode;
    } variants[] = {{"N_VGA", 0}, {"N_QVGA", 1}, {"P_VGA", 2}, {"P_QVGA", 3}};
    for (const auto& v : variants) {
        // Mode 0 to 3 indexes the layout table in the same order as the prefixes. Both the plain
        // and the extended background carry y = the plain background's height, which Backdrop
        // "window" reads as the top of the key panel.
        const WindowLayoutRow& r = WindowLayoutTable[v.mode];
        const LayoutRect bg = r.BackgroundRect(), ex = r.ExtendedRect();
        b.add(std::string("BMP\\") + v.prefix + "_BG.bmp", bg.Width(), bg.Height(), P::Backdrop, "window",
              S::Normal, 0, bg.Height());
        b.add(std::string("BMP\\") + v.prefix + "_BG_EX.bmp", ex.Width(), ex.Height(), P::Backdrop, "window",
              S::Normal, 0, bg.Height());
    }
    b.add("BMP\\VGA_Status_Bar.bmp", 708, 20, P::Backdrop, "status", S::Normal);
    b.add("BMP\\StatusBar.bmp", 356, 20, P::Backdrop, "status", S::Normal);
    b.add("BMP\\Online_User_ICON.bmp", 13, 16, P::Backdrop, "user", S::Normal);
    b.add("BMP\\alarm.bmp", 13, 16, P::Backdrop, "alarm", S::Normal);

    // Title-bar buttons and the power button.
    const std::map<std::string, std::string> titleGlyphs = {{"Hide", "_"}, {"Fullscreen", "\u25A1"}, {"Close", "\u00D7"}};
    // Each title-bar button gets a 13 x 13 Normal face and an "_a" Hover face. titleGlyphs.at
    // throws if a name in this loop is missing from the map, so the two lists must match.
    for (const char* t : {"Hide", "Fullscreen", "Close"}) {
        const std::string glyph = titleGlyphs.at(t);
        b.add(std::string("BMP\\Title_Bar_") + t + ".bmp", 13, 13, P::Button, glyph, S::Normal);
        b.add(std::string("BMP\\Title_Bar_") + t + "_a.bmp", 13, 13, P::Button, glyph, S::Hover);
    }
    b.add("BMP\\power.bmp", 26, 26, P::Button, "power", S::Normal);
    b.add("BMP\\power_over.bmp", 26, 26, P::Button, "power", S::Hover);
    b.add("BMP\\power_down.bmp", 26, 26, P::Button, "power", S::Pressed);

    // Panel buttons and turbo faces per variant.
    const auto& types = DeviceTypeTable();
    for (int v = 0; v < 4; ++v) {
        const std::string pre = std::string("BMP\\") + variants[v].prefix + "_";
        b.add(pre + "PANELUP.bmp", 32, 32, P::Button, "\u25BC", S::Normal);
        b.add(pre + "PANELUP_OVER.bmp", 32, 32, P::Button, "\u25BC", S::Hover);
        b.add(pre + "PANELDOWN.bmp", 32, 32, P::Button, "\u25B2", S::Normal);
        b.add(pre + "PANELDOWN_OVER.bmp", 32, 32, P::Button, "\u25B2", S::Hover);
        const struct {
            const char* name;
            int key;
            const char* glyph;
        } arrows[] = {{"LEFT", 54, "\u25C0"}, {"UP", 55, "\u25B2"}, {"DOWN", 57, "\u25BC"}, {"RIGHT", 58, "\u25B6"}};
        for (const auto& a : arrows) {
            // Turbo arrow faces take their size from device type 19's key rectangle in this
            // variant. Keys 54, 55, 57 and 58 are the ones KeyGlyph shows as left, up, down and
            // right. The table must therefore hold at least 20 device types.
            const LayoutRect rc = types[19].keys[a.key].rc[v];
            b.add(pre + a.name + "_TURBO.bmp", rc.Width(), rc.Height(), P::Button, a.glyph, S::Checked);
            b.add(pre + a.name + "_TURBO_OVER.bmp", rc.Width(), rc.Height(), P::Button, a.glyph, S::Hover);
        }
    }
    for (const char* t : {"zoom_turbo_in", "zoom_turbo_out", "focus_turbo_in", "focus_turbo_out"}) {
        // Names that start with "zoom" get "Z" and the rest get "F".
        const std::string glyph = std::string(t).find("zoom") == 0 ? "Z" : "F";
        b.add(std::string("BMP\\2Col_") + t + ".bmp", 18, 18, P::Button, glyph, S::Checked);
        b.add(std::string("BMP\\2Col_") + t + "_a.bmp", 18, 18, P::Button, glyph, S::Hover);
    }

    // Two-state keys first (TURBO, PTZ_CONTROL, R.E.T.R, ACTION/PRESET): pair 0
    // is the "off" face, pair 1 the lit "on" face, so the state shows on the key.
    for (unsigned type = 0; type < types.size(); ++type)
        for (int k = 0; k < kKeyCount; ++k) {
            const DeviceButtonEntry& e = types[type].keys[k];
            if (!(e.wImageStyle & KEY_STYLE_TOGGLE)) continue;
            // Image slots 0 to 3 and 6 to 9 of a toggle key map in order to Off, OffHover, On and
            // OnHover. Both blocks are sized by rc[0], the first variant's rectangle. Because
            // these adds come first, these files keep their toggle states instead of the state
            // StateOf would give them.
            const FaceState faces[4] = {S::Off, S::OffHover, S::On, S::OnHover};
            for (int base : {0, 6})
                for (int i = 0; i < 4; ++i) {
                    const std::string& f = e.images[size_t(base + i)];
                    std::string glyph = KeyGlyph(k, e.wControlId);
                    // On key 67, the two off faces read "ACT" and the two on faces read "PRE".
                    if (k == 67) glyph = i < 2 ? "ACT" : "PRE";
                    b.add(f, e.rc[0].Width(), e.rc[0].Height(), P::Button, glyph, faces[i]);
                }
        }

    // Device keys: every file of every type, at the size of its rectangle.
    for (unsigned type = 0; type < types.size(); ++type)
        for (int k = 0; k < kKeyCount; ++k) {
            const DeviceButtonEntry& e = types[type].keys[k];
            for (int v = 0; v < 4; ++v)
                for (int i = 0; i < 3; ++i) {
                    // Three images per variant are taken for each key, sized by that variant's
                    // rectangle. A file shared by several device types keeps the size of the first
                    // type that names it.
                    const std::string& f = e.Image(v, i);
                    b.add(f, e.rc[v].Width(), e.rc[v].Height(), P::Button, KeyGlyph(k, e.wControlId), StateOf(f));
                }
        }

    // Channel bar.
    int count = 0;
    const ChannelButtonDesc* rows = ChannelButtonRows("ZK10", &count);
    for (int i = 0; i < count; ++i) {
        const ChannelButtonDesc& r = rows[i];
        // The first channel row is "DVR" and every other channel row shows its row index, so row 3
        // shows "3". A left-kind row shows a left arrow, and any other kind shows a right arrow.
        const std::string glyph = r.dwKind == CHANNEL_KIND_CHANNEL ? (i == 0 ? "DVR" : std::to_string(i))
                                  : r.dwKind == CHANNEL_KIND_LEFT  ? "\u25C0"
                                                                   : "\u25B6";
        for (int f = 0; f < 4; ++f) {
            const std::string& path = r.images[f];
            // Pair 0 marks the channel on screen (lit), pair 1 the others.
            FaceState st = f == 0 ? S::On : f == 1 ? S::OnHover : f == 2 ? S::Normal : S::Hover;
            if (r.dwKind != CHANNEL_KIND_CHANNEL) st = StateOf(path);
            b.add(path, r.wWidth, r.wHeight, P::Button, glyph, st);
        }
    }

    // Function-button panel.
    static const std::map<std::string, std::string> glyphs = {
        {"link", "link"}, {"qvga", "QVGA"}, {"vga", "VGA"}, {"high", "H"}, {"mid", "M"}, {"low", "L"},
        {"Image", "\u25D0"}, {"snapshoot", "\u25C9"}, {"Record", "\u25CF"}, {"Recording", "\u25CF"}, {"system", "\u2699"}};
    for (const auto& row : PanelButtonTable)
        for (const auto* group : {&row.normal, &row.disabled})
            for (const std::string& path : *group) {
                if (path.empty()) continue;
                // The stem drops the first four characters (the "BMP\" prefix) and stops at the
                // first '_' or '.'. For example, "BMP\snapshoot_over.bmp" gives "snapshoot", so
                // its glyph is the snapshoot symbol and its state is Hover. Unknown stems show the
                // stem itself.
                std::string stem = path.substr(4);
                stem = stem.substr(0, stem.find_first_of("_."));
                auto it = glyphs.find(stem);
                FaceState st = group == &row.disabled ? S::Disabled : StateOf(path);
                // Files from the disabled list are Disabled, whatever their name. A "link_off"
                // file then becomes Checked unless it is a hover face, and this overrides Disabled
                // too.
                if (path.find("link_off") != std::string::npos) st = st == S::Hover ? S::Hover : S::Checked;
                // RECORD while recording: the lit face.
                if (path.find("Recording_Button") != std::string::npos) st = st == S::Hover ? S::OnHover : S::On;
                b.add(path, 26, 26, P::Button, it != glyphs.end() ? it->second : stem, st);
            }
    return b.entries;
}
}  // namespace

const SkinSet& MainWindowSkinSet()
{
    // The lambda runs once, on the first call. The set points into BuildMain's static vector,
    // which is never changed after it is built.
    static const SkinSet set = [] {
        const std::vector<SkinEntry>& e = BuildMain();
        return SkinSet{"MAIN", e.data(), e.size()};
    }();
    return set;
}

}  // namespace skin
