#pragma once
// The list of devices linked to the connected device (masters and PTZ
// slaves), filled from the device information. Key, PTZ and hot-point
// commands act on its current entry.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "kernel/types.h"

constexpr WORD LINKED_VALID = 0x01;
constexpr WORD LINKED_MASTER = 0x02;
constexpr WORD LINKED_SLAVE = 0x04;

struct LinkedDeviceEntry {
    DWORD dwBaudRate = 0;
    BYTE bId = 0;
    BYTE bType = 0;
    WORD wKind = 0;
};

// Several threads use the list: the re-login thread rebuilds it, the stream's
// header parser sets the R.E.T.R state and asks for a DVR device, and the
// windows read the current entry. Every member function takes the list's own
// lock for its few reads or writes only (nothing waits while holding it, and
// nothing outside the list is called under it); entries are handed out as
// copies, and the indices and the R.E.T.R state are atomic.
class LinkedDeviceList {
public:
    static constexpr int kMaxEntries = 30;

    LinkedDeviceList() { Clear(); }
    LinkedDeviceList(const LinkedDeviceList& other) { *this = other; }
    LinkedDeviceList& operator=(const LinkedDeviceList& other);
    void Clear();
    // 0 when stored; -1 when the list is full (nothing stored).
    int AddDevice(DWORD baud, BYTE id, BYTE type, WORD kind);
    // Makes the n-th valid entry whose kind has a bit of `kindMask` current;
    // -1 (nothing changes) when there is none.
    int MakeCurrent(WORD kindMask, BYTE n);

    BYTE GetCurrentType() const { return GetCurrentEntry().bType; }
    BYTE GetCurrentId() const { return GetCurrentEntry().bId; }
    BYTE GetPreviousType() const { return GetPreviousEntry().bType; }
    BYTE GetPreviousId() const { return GetPreviousEntry().bId; }
    BYTE GetMasterType() const { return Entry(m_bLastMaster).bType; }
    BYTE GetMasterId() const { return Entry(m_bLastMaster).bId; }
    BYTE GetSlaveType() const { return Entry(m_bLastSlave).bType; }
    BYTE GetSlaveId() const { return Entry(m_bLastSlave).bId; }
    LinkedDeviceEntry GetCurrentEntry() const;
    LinkedDeviceEntry GetPreviousEntry() const;
    LinkedDeviceEntry Entry(int index) const;
    BYTE GetMasterTypeAt(BYTE n) const;
    BYTE GetSlaveTypeAt(BYTE n) const;
    int IsCurrentMaster() const { return (GetCurrentEntry().wKind & LINKED_MASTER) ? 1 : 0; }
    // Sets type and id of the n-th valid slave (nothing when there is none); 1.
    int SetSlaveAt(BYTE n, BYTE type, BYTE id);
    // For a current master the number of valid masters before it, otherwise the
    // number of valid slaves before the current entry.
    BYTE GetCurrentOrdinal() const;
    // Keeps only the valid masters, moved to the front in their order.
    void Compact();
    // 1 when one of the entries is a valid master of type 19, 22 or 23.
    int HasDvrDevice() const;
    // Keeps the R.E.T.R state (and the settings' alarm-trigger flag that follows
    // it); a change shows on the main window's R.E.T.R button (see SetRetrButtonHook).
    int SetRetrState(BYTE on);
    // The main window's R.E.T.R button: image index and tooltip text.
    using RetrButtonHook = void (*)(int image, const char* tooltip);
    static void SetRetrButtonHook(RetrButtonHook hook);
    // The face of the R.E.T.R button for a state: image 1 and "R.E.T.R.(Enable)"
    // while on, image 0 and "R.E.T.R.(Disable)" while off. The set-up and every
    // later change show the state through this one rule.
    static int RetrFace(BYTE on, const char** tooltip);
    BYTE GetRetrState() const { return m_bRetrState.load(); }
    BYTE Count() const { return m_bCount.load(); }

    // Written under the list's lock, read by anyone.
    std::atomic<BYTE> m_bCurrent{0};
    std::atomic<BYTE> m_bPrevious{0};
    std::atomic<BYTE> m_bCount{0};
    std::atomic<BYTE> m_bLastMaster{0};
    std::atomic<BYTE> m_bLastSlave{0};
    std::atomic<BYTE> m_bRetrState{0};

private:
    int FindNthLocked(WORD kindMask, BYTE n) const;
    BYTE CurrentOrdinalLocked() const;
    mutable std::mutex m_lock;
    LinkedDeviceEntry m_Entries[kMaxEntries];
};
