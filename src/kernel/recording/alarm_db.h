#pragma once
// "AlarmData.dat": the list of alarm recordings beside the program, at most
// 1,024 entries, oldest first. Every change rewrites the whole file through a
// temporary file and a rename, so a full disk or a crash keeps the old list.
#include <mutex>
#include <string>
#include <vector>

#include "kernel/types.h"
#include "platform/clock.h"

constexpr WORD kAlarmDbMagic = 0x9987;
constexpr size_t kAlarmDbMaxEntries = 1024;

#pragma pack(push, 1)
struct AlarmDBItem {
    WORD wIndex = 0;
    BYTE bReserved = 0;
    BYTE bFlags = 0;  // bit 0 file missing, bit 1 deleted
    plat::SYSTEMTIME stAlarmTime;
    char szFilePath[260] = {};
    DWORD dwFrameCount = 0;
    char strSourceIP[32] = {};
};
#pragma pack(pop)
static_assert(sizeof(AlarmDBItem) == 316);

constexpr BYTE kAlarmItemMissing = 0x01;
constexpr BYTE kAlarmItemDeleted = 0x02;

class SystemConfig {
public:
    // Starts the entry of a new alarm recording file.
    void AlarmDbSetPath(const std::string& path);
    // The local time of the recording's first frame.
    void AlarmDbSetAlarmTime(const plat::SYSTEMTIME& time);
    // Adds the pending entry with its frame count and device address; the
    // oldest entry makes room when the list is full. A file that is not a list
    // (another magic, cut short, unreadable) is set aside as the save does and
    // the list starts anew with the entry; a message tells where the old file
    // went. 0 when the file cannot be written, or is no list and cannot be set
    // aside (then kept as it is, and told once until an append succeeds).
    BOOL AlarmDbAppend(DWORD frameCount, const std::string& source);
    // The same with the entry given whole (a recorder that finishes its file
    // while the next alarm recording has started keeps its own entry).
    BOOL AlarmDbAppendEntry(const std::string& file, const plat::SYSTEMTIME& alarmTime, DWORD frameCount,
                            const std::string& source);

    // Alarm list page: loads the list into m_items (a missing file is an empty
    // list); false for a file that is not a list.
    BOOL AlarmDbLoad(std::string* error = nullptr);
    // Writes the file back without the entries the page marked deleted; entries
    // appended since the load are kept.
    BOOL AlarmDbSave();
    std::vector<AlarmDBItem> Items() const;
    void MarkItem(size_t index, BYTE flags);

    // Full path of "AlarmData.dat".
    std::string AlarmDbPath() const;
    // Tests and other programs point the list at another folder ("" = the program folder).
    void SetFolder(const std::string& folder);

    // Reads a list file; false (with a reason) when it is not one. A count
    // beyond the entries present is cut to the whole entries there; no more
    // is read than the header counts. Anything but a regular file under the
    // name (a folder, a FIFO, a device) is refused, and never waited on.
    static bool ReadList(const std::string& path, std::vector<AlarmDBItem>& items, bool& exists,
                         std::string* error = nullptr);
    // The first `maxBytes` bytes of the list file (fewer when it is shorter),
    // under the same rules; true with `exists` false when there is none.
    static bool ReadFileStart(const std::string& path, size_t maxBytes, std::string& data, bool& exists,
                              std::string* error = nullptr);
    static bool WriteList(const std::string& path, const std::vector<AlarmDBItem>& items);
    // Sets a file that is no usable list aside as "<path>.bad", or
    // "<path>.2.bad" ... when an earlier one is there: an earlier copy is
    // never replaced, and the file is never destroyed. A folder, a FIFO or a
    // device under the name is not moved. False when it stays; `aside` gets
    // the name it went to.
    static bool SetAsideUnusable(const std::string& path, std::string* aside = nullptr);

private:
    BOOL appendItem(const AlarmDBItem& pending, DWORD frameCount, const std::string& source);
    mutable std::mutex m_lock;
    std::string m_folder;
    AlarmDBItem m_PendingItem;
    std::vector<AlarmDBItem> m_items;
    bool m_fAlarmDbDirty = false;
    bool m_fStuckListTold = false;  // an append found a list it could neither read nor set aside, and said so
};

extern SystemConfig g_SystemConfig;
