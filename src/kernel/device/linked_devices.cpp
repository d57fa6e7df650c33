/*
 * Keeps up to 30 linked-device entries in a fixed array that AddDevice fills front to back. Byte
 * indices track the current, previous, last master and last slave entry; MakeCurrent moves them
 * and the getters read them back. Ordinal lookups go through FindNthLocked, which counts only
 * entries carrying LINKED_VALID and a wanted kind bit. Each public member takes m_lock for its own
 * work, and the *Locked helpers expect the caller to hold it. SetRetrState updates the settings
 * and reports a change through the hook set by SetRetrButtonHook.
 */
#include "kernel/device/linked_devices.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <atomic>
#include <cstring>
#include <utility>

#include "kernel/app_globals.h"
#include "kernel/device_identity.h"

namespace {
std::atomic<LinkedDeviceList::RetrButtonHook> g_retrHook{nullptr};
}

void LinkedDeviceList::SetRetrButtonHook(RetrButtonHook hook) { g_retrHook = hook; }

// Takes a snapshot of the other list under its lock, then writes it under this list's lock. The
// two locks are taken one after the other and never together, so two lists assigned to each other
// at once cannot wait on each other.
LinkedDeviceList& LinkedDeviceList::operator=(const LinkedDeviceList& other)
{
    if (this == &other) return *this;
    LinkedDeviceEntry entries[kMaxEntries];
    BYTE current, previous, count, lastMaster, lastSlave, retr;
    {
        std::lock_guard<std::mutex> g(other.m_lock);
        std::copy(std::begin(other.m_Entries), std::end(other.m_Entries), entries);
        current = other.m_bCurrent, previous = other.m_bPrevious, count = other.m_bCount;
        lastMaster = other.m_bLastMaster, lastSlave = other.m_bLastSlave, retr = other.m_bRetrState;
    }
    std::lock_guard<std::mutex> g(m_lock);
    std::copy(std::begin(entries), std::end(entries), m_Entries);
    m_bCurrent = current, m_bPrevious = previous, m_bCount = count;
    m_bLastMaster = lastMaster, m_bLastSlave = lastSlave, m_bRetrState = retr;
    return *this;
}

void LinkedDeviceList::Clear()
{
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& e : m_Entries) e = LinkedDeviceEntry{};
    m_bCurrent = m_bPrevious = m_bCount = m_bLastMaster = m_bLastSlave = m_bRetrState = 0;
}

int LinkedDeviceList::AddDevice(DWORD baud, BYTE id, BYTE type, WORD kind)
{
    std::lock_guard<std::mutex> g(m_lock);
    const BYTE count = m_bCount;
    if (count >= kMaxEntries) return -1;
    // LINKED_VALID is always added to the kind, so every stored entry is visible to the ordinal
    // lookups.
    m_Entries[count] = LinkedDeviceEntry{baud, id, type, static_cast<WORD>(kind | LINKED_VALID)};
    m_bCount = BYTE(count + 1);
    return 0;
}

// Gives the array index of the n-th (from 0) valid entry that shares a bit with kindMask, or -1,
// scanning all 30 slots. Example: slots master, slave, master with mask LINKED_MASTER and n 1 give
// index 2. The caller holds m_lock.
int LinkedDeviceList::FindNthLocked(WORD kindMask, BYTE n) const
{
    int seen = 0;
    for (int i = 0; i < kMaxEntries; ++i) {
        const auto& e = m_Entries[i];
        if (!(e.wKind & LINKED_VALID) || !(e.wKind & kindMask)) continue;
        if (seen++ == n) return i;
    }
    return -1;
}

int LinkedDeviceList::MakeCurrent(WORD kindMask, BYTE n)
{
    std::lock_guard<std::mutex> g(m_lock);
    int index = FindNthLocked(kindMask, n);
    if (index < 0) return -1;
    // The previous index moves only on a real change, so making the same entry current twice keeps
    // the earlier previous entry.
    if (index != m_bCurrent) {
        m_bPrevious = m_bCurrent.load();
        m_bCurrent = static_cast<BYTE>(index);
    }
    if (m_Entries[index].wKind & LINKED_MASTER) m_bLastMaster = static_cast<BYTE>(index);
    if (m_Entries[index].wKind & LINKED_SLAVE) m_bLastSlave = static_cast<BYTE>(index);
    return 0;
}

LinkedDeviceEntry LinkedDeviceList::GetCurrentEntry() const
{
    std::lock_guard<std::mutex> g(m_lock);
    // The indices are public atomics, so the modulo keeps any byte inside the array; for example,
    // 35 reads slot 5.
    return m_Entries[m_bCurrent % kMaxEntries];
}

LinkedDeviceEntry LinkedDeviceList::GetPreviousEntry() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_Entries[m_bPrevious % kMaxEntries];
}

LinkedDeviceEntry LinkedDeviceList::Entry(int index) const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_Entries[index < 0 || index >= kMaxEntries ? 0 : index];
}

BYTE LinkedDeviceList::GetMasterTypeAt(BYTE n) const
{
    std::lock_guard<std::mutex> g(m_lock);
    int i = FindNthLocked(LINKED_MASTER, n);
    return i < 0 ? 0 : m_Entries[i].bType;
}

BYTE LinkedDeviceList::GetSlaveTypeAt(BYTE n) const
{
    std::lock_guard<std::mutex> g(m_lock);
    int i = FindNthLocked(LINKED_SLAVE, n);
    return i < 0 ? 0 : m_Entries[i].bType;
}

int LinkedDeviceList::HasDvrDevice() const
{
    std::lock_guard<std::mutex> g(m_lock);
    for (int i = 0; i < m_bCount && i < kMaxEntries; ++i) {
        const auto& e = m_Entries[i];
        if ((e.wKind & LINKED_VALID) && (e.wKind & LINKED_MASTER) && (e.bType == 19 || e.bType == 22 || e.bType == 23))
            return 1;
    }
    return 0;
}

int LinkedDeviceList::SetRetrState(BYTE on)
{
    if (g_lpApp) {
        auto& s = g_lpApp->m_Setting;
        s.m_bAlarmTriggerRecord = (s.m_bRETRAlarmRecord && m_bRetrState.load()) ? 1 : 0;
        // Auto-switch is set only when the state goes from off to on, and it is never cleared
        // here. These settings are written without the list's lock.
        if (on != m_bRetrState.load() && on) s.m_bAlarmAutoSwitchVideo = 1;
    }
    // The button shows a change once, whoever sets the state.
    if (m_bRetrState.exchange(on) != on) {
        // exchange returns the old state, so when two callers race to the same new state only one
        // sees a change and calls the hook, outside any lock.
        if (RetrButtonHook hook = g_retrHook.load()) {
            const char* tip = nullptr;
            const int image = RetrFace(on, &tip);
            hook(image, tip);
        }
    }
    return 1;
}

int LinkedDeviceList::RetrFace(BYTE on, const char** tooltip)
{
    // The text is split once, on first use, as a function-local static, so the tooltip pointers
    // handed out stay valid for the rest of the program.
    static const auto halves = [] {
        std::pair<std::array<char, 50>, std::array<char, 50>> h{};
        SplitTwoStateString("R.E.T.R.(Enable)$R.E.T.R.(Disable)", h.first.data(), h.second.data());
        return h;
    }();
    if (tooltip) *tooltip = on ? halves.first.data() : halves.second.data();
    return on ? 1 : 0;
}

int LinkedDeviceList::SetSlaveAt(BYTE n, BYTE type, BYTE id)
{
    std::lock_guard<std::mutex> g(m_lock);
    int i = FindNthLocked(LINKED_SLAVE, n);
    if (i >= 0) {
        m_Entries[i].bType = type;
        m_Entries[i].bId = id;
    }
    return 1;
}

BYTE LinkedDeviceList::CurrentOrdinalLocked() const
{
    // Counts valid entries of the current entry's kind that sit before it; a current entry without
    // LINKED_MASTER counts slaves. Example: master, slave, master, slave with current 3 gives 1.
    const BYTE current = m_bCurrent % kMaxEntries;
    const WORD kind = (m_Entries[current].wKind & LINKED_MASTER) ? LINKED_MASTER : LINKED_SLAVE;
    BYTE n = 0;
    for (int i = 0; i < current; ++i)
        if ((m_Entries[i].wKind & LINKED_VALID) && (m_Entries[i].wKind & kind)) ++n;
    return n;
}

BYTE LinkedDeviceList::GetCurrentOrdinal() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return CurrentOrdinalLocked();
}

void LinkedDeviceList::Compact()
{
    std::lock_guard<std::mutex> g(m_lock);
    const BYTE current = m_bCurrent % kMaxEntries;
    const bool currentMaster = (m_Entries[current].wKind & LINKED_VALID) && (m_Entries[current].wKind & LINKED_MASTER);
    // The ordinal is taken before the slots move, because a master's slot after compaction equals
    // the number of valid masters before it. Example: master, slave, master with current 2 gives
    // ordinal 1, and that master lands in slot 1.
    const BYTE ordinal = CurrentOrdinalLocked();
    LinkedDeviceEntry kept[kMaxEntries];
    int count = 0;
    for (const auto& e : m_Entries)
        if ((e.wKind & LINKED_VALID) && (e.wKind & LINKED_MASTER)) kept[count++] = e;
    for (int i = 0; i < kMaxEntries; ++i) m_Entries[i] = i < count ? kept[i] : LinkedDeviceEntry{};
    m_bCount = BYTE(count);
    // A current slave is dropped with the other slaves, so current falls back to slot 0. Previous
    // and last slave are reset because their slots may now hold masters or nothing.
    m_bCurrent = m_bLastMaster = currentMaster ? ordinal : 0;
    m_bPrevious = m_bLastSlave = 0;
}
