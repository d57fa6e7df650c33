#include "kernel/device/linked_devices.h"

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#include "kernel/app_globals.h"
#include "kernel/device_identity.h"

namespace {
std::atomic<LinkedDeviceList::RetrButtonHook> g_retrHook{nullptr};
}

void LinkedDeviceList::SetRetrButtonHook(RetrButtonHook hook) { g_retrHook = hook; }

void LinkedDeviceList::Clear()
{
    for (auto& e : m_Entries) e = LinkedDeviceEntry{};
    m_bCurrent = m_bPrevious = m_bCount = m_bLastMaster = m_bLastSlave = m_bRetrState = 0;
}

int LinkedDeviceList::AddDevice(DWORD baud, BYTE id, BYTE type, WORD kind)
{
    if (m_bCount >= kMaxEntries) return -1;
    m_Entries[m_bCount] = LinkedDeviceEntry{baud, id, type, static_cast<WORD>(kind | LINKED_VALID)};
    ++m_bCount;
    return 0;
}

int LinkedDeviceList::FindNth(WORD kindMask, BYTE n) const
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
    int index = FindNth(kindMask, n);
    if (index < 0) return -1;
    if (index != m_bCurrent) {
        m_bPrevious = m_bCurrent;
        m_bCurrent = static_cast<BYTE>(index);
    }
    if (m_Entries[index].wKind & LINKED_MASTER) m_bLastMaster = static_cast<BYTE>(index);
    if (m_Entries[index].wKind & LINKED_SLAVE) m_bLastSlave = static_cast<BYTE>(index);
    return 0;
}

BYTE LinkedDeviceList::GetMasterTypeAt(BYTE n) const
{
    int i = FindNth(LINKED_MASTER, n);
    return i < 0 ? 0 : m_Entries[i].bType;
}

BYTE LinkedDeviceList::GetSlaveTypeAt(BYTE n) const
{
    int i = FindNth(LINKED_SLAVE, n);
    return i < 0 ? 0 : m_Entries[i].bType;
}

int LinkedDeviceList::HasDvrDevice() const
{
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
        s.m_bAlarmTriggerRecord = (s.m_bRETRAlarmRecord && m_bRetrState) ? 1 : 0;
        if (on != m_bRetrState && on) s.m_bAlarmAutoSwitchVideo = 1;
    }
    if (on != m_bRetrState) {
        m_bRetrState = on;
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
    int i = FindNth(LINKED_SLAVE, n);
    if (i >= 0) {
        m_Entries[i].bType = type;
        m_Entries[i].bId = id;
    }
    return 1;
}

BYTE LinkedDeviceList::GetCurrentOrdinal() const
{
    const WORD kind = (m_Entries[m_bCurrent].wKind & LINKED_MASTER) ? LINKED_MASTER : LINKED_SLAVE;
    BYTE n = 0;
    for (int i = 0; i < m_bCurrent && i < kMaxEntries; ++i)
        if ((m_Entries[i].wKind & LINKED_VALID) && (m_Entries[i].wKind & kind)) ++n;
    return n;
}

void LinkedDeviceList::Compact()
{
    const bool currentMaster = (m_Entries[m_bCurrent].wKind & LINKED_VALID) && (m_Entries[m_bCurrent].wKind & LINKED_MASTER);
    const BYTE ordinal = GetCurrentOrdinal();
    LinkedDeviceEntry kept[kMaxEntries];
    int count = 0;
    for (const auto& e : m_Entries)
        if ((e.wKind & LINKED_VALID) && (e.wKind & LINKED_MASTER)) kept[count++] = e;
    for (int i = 0; i < kMaxEntries; ++i) m_Entries[i] = i < count ? kept[i] : LinkedDeviceEntry{};
    m_bCount = BYTE(count);
    m_bCurrent = m_bLastMaster = currentMaster ? ordinal : 0;
    m_bPrevious = m_bLastSlave = 0;
}
