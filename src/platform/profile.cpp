/*
 * Reads and writes INI-style profile files while keeping every line the file held. Parse decodes
 * UTF-16 (found by its byte-order mark) to UTF-8 for work, notes a UTF-8 mark, and splits lines on
 * any line-ending kind. Each line keeps its raw text with its kind, section and key. Get, Set,
 * Remove and RemoveSection search those lines, matching section and key without regard to case.
 * Serialize writes the raw lines back with the file's line ending and encoding. The
 * GetPrivateProfile and WritePrivateProfileString helpers load the whole file on each call, and a
 * write rewrites the file through WriteFileAtomically.
 */
#include "platform/profile.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <strings.h>

#include "platform/paths.h"

namespace plat {

namespace {
std::string trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

bool iequals(const std::string& a, const std::string& b)
{
    // strncasecmp ignores case in ASCII letters only; texts of different lengths never match.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string unquote(const std::string& v)
{
    // Only a matching pair of quotes is removed: "abc" in double quotes gives abc, while a double
    // quote closed by a single quote is kept whole.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

void putUtf8(std::string& out, uint32_t c)
{
    // U+00E9 is below 0x800, so it becomes the two bytes C3 A9.
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// UTF-16 code units to UTF-8. A lone surrogate is kept as its own three-byte
// form, so that the save gives back exactly the unit the file held.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian)
{
    auto unit = [&](size_t i) {
        const auto b0 = uint8_t(bytes[i]), b1 = uint8_t(bytes[i + 1]);
        return bigEndian ? uint32_t(b0 << 8 | b1) : uint32_t(b1 << 8 | b0);
    };
    std::string out;
    out.reserve(bytes.size() / 2);
    // A trailing odd byte is never read here; Parse sets it aside beforehand.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t c = unit(i);
        // A high surrogate pairs only when a whole unit follows it. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            const uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        putUtf8(out, c);
    }
    return out;
}

// UTF-8 (as held) back to UTF-16 code units. A byte that starts no valid
// sequence is written as its own code unit (as Latin-1 would read it).
std::string utf8ToUtf16(std::string_view text, bool bigEndian)
{
    std::string out;
    out.reserve(text.size() * 2);
    auto put = [&](uint32_t u) {
        const char hi = char(u >> 8), lo = char(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    size_t i = 0;
    while (i < text.size()) {
        const auto b = uint8_t(text[i]);
        // The lead byte gives the sequence length; a continuation byte or a byte from F8 upward
        // gives 0, which marks it invalid.
        size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        bool valid = n != 0 && i + n <= text.size();
        for (size_t k = 1; valid && k < n; ++k) {
            const auto t = uint8_t(text[i + k]);
            valid = (t & 0xC0) == 0x80;
            c = c << 6 | (t & 0x3F);
        }
        if (!valid) {
            // Scanning resumes at the next byte, so every byte of a broken sequence becomes a code
            // unit of its own.
            put(b);
            ++i;
            continue;
        }
        i += n;
        // Code points above FFFF become a surrogate pair, so 0x1F600 gives D83D DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}
}  // namespace

ProfileDocument ProfileDocument::Load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // An absent or unreadable file gives an empty document: Get finds nothing, and a later Set
    // starts the file afresh.
    if (!in) return ProfileDocument();
    std::stringstream ss;
    ss << in.rdbuf();
    return Parse(ss.str());
}

ProfileDocument ProfileDocument::Parse(const std::string& input)
{
    ProfileDocument doc;
    // A file saved by an editor that marks UTF-8: the mark is kept for the
    // save and is no part of the first line.
    static const std::string kBom = "\xEF\xBB\xBF";
    std::string_view text(input);
    std::string decoded;
    if (text.size() >= 2 && (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF")) {
        const bool bigEndian = text[0] == '\xFE';
        doc.m_encoding = bigEndian ? Encoding::Utf16Be : Encoding::Utf16Le;
        std::string_view units = text.substr(2);
        // The odd trailing byte is appended again after re-encoding, so the saved file keeps its
        // length.
        if (units.size() % 2) {
            doc.m_oddByte = std::string(units.substr(units.size() - 1));
            units.remove_suffix(1);
        }
        decoded = utf16ToUtf8(units, bigEndian);
        text = decoded;
    } else if (text.substr(0, kBom.size()) == kBom) {
        doc.m_bom = true;
        text.remove_prefix(kBom.size());
    }
    // Lines end with CR LF, LF or a CR alone; a save keeps the file's own kind.
    bool sawCrLf = false, sawLf = false, sawCr = false;
    std::string current;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find_first_of("\r\n", pos);
        // A last line with no line ending is still a line, but a text that ends with a line break
        // adds no empty line after it.
        std::string raw(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos) {
            pos = text.size();
        } else if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
            sawCrLf = true;
            pos = end + 2;
        } else {
            (text[end] == '\r' ? sawCr : sawLf) = true;
            pos = end + 1;
        }
        Line line;
        line.raw = raw;
        std::string t = trim(raw);
        if (!t.empty() && t.front() == '[') {
            size_t close = t.find(']');
            line.kind = Line::Header;
            // The name runs to the first "]", or to the end of the line when there is none, so "[
            // Net ]x" gives "Net".
            line.section = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            current = line.section;
        } else if (!t.empty() && t.front() != ';') {
            size_t eq = t.find('=');
            if (eq != std::string::npos) {
                line.kind = Line::Entry;
                line.key = trim(t.substr(0, eq));
                // Entries before any header get section "", and findSection needs a header line,
                // so Get never finds them.
                line.section = current;
            }
        }
        doc.m_lines.push_back(std::move(line));
    }
    // A file holding any CR LF keeps the ending already set in m_eol. LF is chosen when LF is seen
    // without CR LF, and CR alone only when it is the sole kind.
    if (sawLf && !sawCrLf) doc.m_eol = "\n";
    else if (sawCr && !sawCrLf && !sawLf) doc.m_eol = "\r";
    return doc;
}

int ProfileDocument::findSection(const std::string& section) const
{
    for (size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].kind == Line::Header && iequals(m_lines[i].section, section)) return int(i);
    return -1;
}

int ProfileDocument::sectionEnd(int header) const
{
    size_t i = size_t(header) + 1;
    while (i < m_lines.size() && m_lines[i].kind != Line::Header) ++i;
    return int(i);
}

std::optional<std::string> ProfileDocument::Get(const std::string& section, const std::string& key) const
{
    int h = findSection(section);
    if (h < 0) return std::nullopt;
    int end = sectionEnd(h);
    for (int i = h + 1; i < end; ++i) {
        const Line& l = m_lines[size_t(i)];
        if (l.kind == Line::Entry && iequals(l.key, key)) {
            std::string t = trim(l.raw);
            // The value is read again from the raw text, so "Port = '80' " gives 80.
            return unquote(trim(t.substr(t.find('=') + 1)));
        }
    }
    return std::nullopt;
}

void ProfileDocument::Set(const std::string& section, const std::string& key, const std::string& value)
{
    Line entry;
    entry.kind = Line::Entry;
    entry.key = key;
    entry.section = section;
    // A value never spans lines: a line break in it would add keys of its own.
    std::string flat = value;
    for (char& c : flat)
        if (c == '\r' || c == '\n') c = ' ';
    // Set("Net","Port","80") writes the raw line "Port=80", with no spaces or quotes.
    entry.raw = key + "=" + flat;
    int h = findSection(section);
    // A missing section is appended at the end of the file together with its entry.
    if (h < 0) {
        Line header;
        header.kind = Line::Header;
        header.section = section;
        header.raw = "[" + section + "]";
        m_lines.push_back(header);
        m_lines.push_back(entry);
        return;
    }
    int end = sectionEnd(h);
    int lastEntry = h;
    for (int i = h + 1; i < end; ++i) {
        Line& l = m_lines[size_t(i)];
        if (l.kind == Line::Entry) {
            if (iequals(l.key, key)) {
                // Only the raw text changes, so the line now uses the caller's spelling of the
                // key.
                l.raw = entry.raw;
                return;
            }
            lastEntry = i;
        }
    }
    // The new entry goes after the section's last entry, so blank lines or comments that trail the
    // section stay after it; in an empty section it goes right below the header.
    m_lines.insert(m_lines.begin() + lastEntry + 1, entry);
}

void ProfileDocument::Remove(const std::string& section, const std::string& key)
{
    int h = findSection(section);
    if (h < 0) return;
    int end = sectionEnd(h);
    for (int i = h + 1; i < end; ++i) {
        if (m_lines[size_t(i)].kind == Line::Entry && iequals(m_lines[size_t(i)].key, key)) {
            // Only the first matching entry is removed.
            m_lines.erase(m_lines.begin() + i);
            return;
        }
    }
}

void ProfileDocument::RemoveSection(const std::string& section)
{
    int h = findSection(section);
    if (h < 0) return;
    // Removes the header and every line up to the next header, including comments and blank lines.
    m_lines.erase(m_lines.begin() + h, m_lines.begin() + sectionEnd(h));
}

std::string ProfileDocument::Serialize() const
{
    std::string out = m_bom ? "\xEF\xBB\xBF" : "";
    for (const Line& l : m_lines) {
        out += l.raw;
        out += m_eol;
    }
    if (m_encoding == Encoding::Bytes) return out;
    const bool bigEndian = m_encoding == Encoding::Utf16Be;
    return (bigEndian ? "\xFE\xFF" : "\xFF\xFE") + utf8ToUtf16(out, bigEndian) + m_oddByte;
}

bool ProfileDocument::Save(const std::string& path) const
{
    return WriteFileAtomically(path, Serialize());
}

uint32_t ParseProfileInt(const std::string& value)
{
    std::string t = trim(value);
    size_t i = 0;
    bool neg = false;
    // A single leading sign is accepted.
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
    uint32_t v = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) v = v * 10u + uint32_t(t[i++] - '0');
    // Digits stop at the first other character: "12ab" gives 12, "-1" gives 4294967295 and "abc"
    // gives 0. A value too large wraps modulo 2^32.
    return neg ? uint32_t(0u - v) : v;
}

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& path)
{
    auto v = ProfileDocument::Load(path).Get(section, key);
    return v ? *v : defaultValue;
}

uint32_t GetPrivateProfileInt(const std::string& section, const std::string& key, int defaultValue,
                              const std::string& path)
{
    auto v = ProfileDocument::Load(path).Get(section, key);
    // An empty value falls back to the default, just as a missing key does.
    if (!v || v->empty()) return uint32_t(defaultValue);
    return ParseProfileInt(*v);
}

bool WritePrivateProfileString(const std::string& section, const std::string& key, const std::string& value,
                               const std::string& path)
{
    auto doc = ProfileDocument::Load(path);
    doc.Set(section, key, value);
    return doc.Save(path);
}

}  // namespace plat
