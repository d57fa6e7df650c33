#pragma once
// INI files with the semantics of the Windows private-profile calls:
// case-insensitive section and key names, values trimmed (and unquoted),
// integer reads that wrap like GetPrivateProfileInt, and updates in place
// that keep every other key, section and comment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class ProfileDocument {
public:
    // Loads `path`; a missing or unreadable file gives an empty document.
    static ProfileDocument Load(const std::string& path);
    static ProfileDocument Parse(const std::string& text);

    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    // Adds or replaces key=value; the section is appended when missing.
    void Set(const std::string& section, const std::string& key, const std::string& value);
    void Remove(const std::string& section, const std::string& key);
    void RemoveSection(const std::string& section);

    std::string Serialize() const;
    // Writes through a temporary file and a rename.
    bool Save(const std::string& path) const;

private:
    struct Line {
        std::string raw;      // the line as it stands in the file (no line ending)
        std::string section;  // for a header: the section name
        std::string key;      // for an entry: the key name
        enum Kind { Other, Header, Entry } kind = Other;
    };
    int findSection(const std::string& section) const;  // index of its header line, -1
    int sectionEnd(int header) const;                   // index after its last line
    std::vector<Line> m_lines;
    std::string m_eol = "\r\n";
    bool m_bom = false;  // the file starts with a UTF-8 byte-order mark
    // A file Windows saved as "Unicode": UTF-16 with its byte-order mark. The
    // lines are held as UTF-8 and the save writes UTF-16 of the same order.
    enum class Encoding { Bytes, Utf16Le, Utf16Be } m_encoding = Encoding::Bytes;
    std::string m_oddByte;  // a UTF-16 file's unpaired last byte, kept as it was
};

// Integer parse of a profile value: optional sign and decimal digits, wrapping
// modulo 2^32; text that is not a number gives 0.
uint32_t ParseProfileInt(const std::string& value);

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& path);
// The default is returned when the key is missing or its value is empty.
uint32_t GetPrivateProfileInt(const std::string& section, const std::string& key, int defaultValue,
                              const std::string& path);
bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path);

}  // namespace plat
