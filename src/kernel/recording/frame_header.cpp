/*
 * Decodes each live-stream frame header, in either wire format, into an RTPH_Struct plus
 * HeaderExtras, then acts on the events it carried. ParseFrameHeader picks parseTagged or
 * parseFlagWord; both read through Reader, which checks the bytes left before every read, and
 * results are published only when the whole header is there. StreamHeaderParser::Parse picks the
 * format from dw_NewHeaderFormat, keeps the record in m_RTPH_Struct and passes the extras to
 * Decide. Decide drives the alarm sound, alarm recording, channel switching and the device clock
 * through the app globals and the main-window hooks. After each complete parse, m_wAlarmData is
 * copied into g_lpApp->m_wAlarmData.
 */
#include "kernel/recording/frame_header.h"

#include <cstring>

#include "kernel/app_globals.h"
#include "kernel/device/linked_devices.h"
#include "kernel/device_identity.h"
#include "kernel/main_window_hooks.h"
#include "kernel/recording/recorder_interface.h"
#include "kernel/recording/recorders.h"

namespace rtph {
// Each field is shifted down and masked to its width. For example, year bits 24, month 3 and day
// 15 give 15 March 2024.
plat::SYSTEMTIME UnpackDateTime(uint32_t v)
{
    plat::SYSTEMTIME t;
    t.wYear = uint16_t(2000 + ((v >> 26) & 0x3F));
    t.wMonth = uint16_t((v >> 22) & 0x0F);
    t.wDay = uint16_t((v >> 17) & 0x1F);
    t.wHour = uint16_t((v >> 12) & 0x1F);
    t.wMinute = uint16_t((v >> 6) & 0x3F);
    t.wSecond = uint16_t(v & 0x3F);
    return t;
}

uint32_t PackDateTime(const plat::SYSTEMTIME& t)
{
    // Each field is masked to its width, so values out of range wrap: a year of 2064 packs as 0
    // and reads back as 2000.
    return (uint32_t((t.wYear - 2000) & 0x3F) << 26) | (uint32_t(t.wMonth & 0x0F) << 22) |
           (uint32_t(t.wDay & 0x1F) << 17) | (uint32_t(t.wHour & 0x1F) << 12) | (uint32_t(t.wMinute & 0x3F) << 6) |
           uint32_t(t.wSecond & 0x3F);
}
}  // namespace rtph

namespace {
// A bounded little-endian reader: every read checks the bytes left.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    bool Need(size_t k) const { return m_pos + k <= m_n; }
    bool U8(uint8_t* v)
    {
        if (!Need(1)) return false;
        *v = m_p[m_pos++];
        return true;
    }
    bool U16(uint16_t* v)
    {
        if (!Need(2)) return false;
        *v = uint16_t(m_p[m_pos] | (m_p[m_pos + 1] << 8));
        m_pos += 2;
        return true;
    }
    bool U32(uint32_t* v)
    {
        if (!Need(4)) return false;
        *v = uint32_t(m_p[m_pos]) | (uint32_t(m_p[m_pos + 1]) << 8) | (uint32_t(m_p[m_pos + 2]) << 16) |
             (uint32_t(m_p[m_pos + 3]) << 24);
        m_pos += 4;
        return true;
    }
    bool Bytes(void* out, size_t k)
    {
        if (!Need(k)) return false;
        std::memcpy(out, m_p + m_pos, k);
        m_pos += k;
        return true;
    }
    // Peek checks no bounds, so callers call Need first, as the extension check does.
    uint8_t Peek(size_t at) const { return m_p[m_pos + at]; }
    size_t Pos() const { return m_pos; }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_pos = 0;
};

// A version other than 1 is Invalid. Any field that runs past the end gives NeedMore, so a partial
// header can be tried again once more bytes arrive.
HeaderParse parseTagged(const uint8_t* data, size_t available, bool zk50Length, RTPH_Struct& r, HeaderExtras& x)
{
    Reader in(data, available);
    uint16_t version = 0, length = 0, flags = 0;
    uint8_t users = 0, channel = 0;
    if (!in.U16(&version)) return HeaderParse::NeedMore;
    if (version != 1) return HeaderParse::Invalid;
    if (!in.U16(&length) || !in.U8(&users) || !in.U8(&channel) || !in.U16(&flags)) return HeaderParse::NeedMore;
    r.bOnlineUsers = users & 0x0F;
    // The channel sits in the top four bits: a byte of 0x30 gives channel 3.
    r.bChannel = channel >> 4;
    int e = 0;
    // Each call takes the next events slot and records its kind whether or not the word is
    // present, so Decide can see when an event word stops arriving.
    auto event = [&](uint16_t flag, uint32_t kind, uint16_t* field) {
        HeaderExtras::EventWord& w = x.events[e++];
        w.kind = kind;
        if (!(flags & flag)) return true;
        if (!in.U16(field)) return false;
        w.present = true;
        w.value = *field;
        return true;
    };
    if (!event(rtph::kTaggedMotion, rtph::kKindMotion, &r.wMotionDetect)) return HeaderParse::NeedMore;
    if (!event(rtph::kTaggedAlarmInput, rtph::kKindAlarmInput, &r.wAlarmInput)) return HeaderParse::NeedMore;
    if (!event(rtph::kTaggedExtraEvent, rtph::kKindExtraEvent, &r.wExtraEvent)) return HeaderParse::NeedMore;
    if (flags & rtph::kTaggedTimeStamp) {
        uint32_t ts = 0;
        if (!in.U32(&ts)) return HeaderParse::NeedMore;
        r.dwTimeStamp = ts * 5u;
    }
    if (flags & rtph::kTaggedDateTime) {
        uint32_t packed = 0;
        if (!in.U32(&packed)) return HeaderParse::NeedMore;
        r.stDeviceTime = rtph::UnpackDateTime(packed);
        x.hasDateTime = true;
    }
    if ((flags & rtph::kTaggedStatusText) && !in.Bytes(r.szStatusText, sizeof(r.szStatusText)))
        return HeaderParse::NeedMore;
    if ((flags & rtph::kTaggedExtraByte) && !in.U8(&r.bExtraByte)) return HeaderParse::NeedMore;
    // The extension block is read only when its first byte is the magic. Otherwise nothing more is
    // read and the header ends before that byte.
    if (flags & rtph::kTaggedExtension) {
        if (!in.Need(1)) return HeaderParse::NeedMore;
        if (in.Peek(0) == rtph::kExtensionMagic) {
            uint8_t magic = 0, unused = 0;
            uint16_t ext = 0;
            if (!in.U8(&magic) || !in.U8(&unused) || !in.U16(&ext)) return HeaderParse::NeedMore;
            if ((ext & rtph::kExtImageSize) && !in.U8(&r.bImageSize)) return HeaderParse::NeedMore;
            if (ext & rtph::kExtRetr) {
                if (!in.U8(&x.retrState)) return HeaderParse::NeedMore;
                x.hasRetr = true;
            }
            if (ext & rtph::kExtBackupNotice) x.backupNotice = true;
            if (ext & rtph::kExtNoPicture) r.bNoPicture = 1;
            // Channel 16 does not fit in the four channel bits, so this flag overrides the value
            // read earlier.
            if (ext & rtph::kExtChannel16) r.bChannel = 16;
            if (ext & rtph::kExtCmosState) {
                if (!in.U8(&x.cmosState)) return HeaderParse::NeedMore;
                x.hasCmosState = true;
            }
        }
    }
    // Example: with only the motion flag there are 8 fixed bytes plus 2, so the header is 10
    // bytes. A length field of 100 then gives 90 payload bytes for ZK50 and 100 otherwise.
    r.dwHeaderLength = uint32_t(in.Pos());
    // A ZK50 length smaller than the header gives 0 instead of wrapping.
    if (zk50Length)
        r.dwDataLength = length >= r.dwHeaderLength ? length - r.dwHeaderLength : 0;
    else
        r.dwDataLength = length;
    return HeaderParse::Complete;
}

// The flag-word format has no version, so it never returns Invalid. dwDataLength stays 0 unless
// kOldLength brings a length.
HeaderParse parseFlagWord(const uint8_t* data, size_t available, RTPH_Struct& r, HeaderExtras& x)
{
    Reader in(data, available);
    uint32_t flags = 0;
    if (!in.U32(&flags)) return HeaderParse::NeedMore;
    r.dwFlags = flags;
    if ((flags & rtph::kOldLength) && !in.U32(&r.dwDataLength)) return HeaderParse::NeedMore;
    if ((flags & rtph::kOldStatusText) && !in.Bytes(r.szStatusText, sizeof(r.szStatusText)))
        return HeaderParse::NeedMore;
    if (flags & rtph::kOldRetr) {
        uint8_t unused = 0;
        if (!in.U8(&x.retrState) || !in.U8(&unused)) return HeaderParse::NeedMore;
        x.hasRetr = true;
    }
    if ((flags & rtph::kOldImageSize) && !in.U8(&r.bImageSize)) return HeaderParse::NeedMore;
    if ((flags & rtph::kOldExtraByte) && !in.U8(&r.bExtraByte)) return HeaderParse::NeedMore;
    if (flags & rtph::kOldTimeStamp) {
        uint32_t ts = 0;
        if (!in.U32(&ts)) return HeaderParse::NeedMore;
        r.dwTimeStamp = ts * 5u;
    }
    if ((flags & rtph::kOldOnlineUsers) && !in.U8(&r.bOnlineUsers)) return HeaderParse::NeedMore;
    int e = 0;
    // Slots are filled as in the tagged format, but here alarm input comes first, then motion.
    auto event = [&](uint32_t flag, uint32_t kind, uint16_t* field) {
        HeaderExtras::EventWord& w = x.events[e++];
        w.kind = kind;
        if (!(flags & flag)) return true;
        if (!in.U16(field)) return false;
        w.present = true;
        w.value = *field;
        return true;
    };
    if (!event(rtph::kOldAlarmInput, rtph::kKindAlarmInput, &r.wAlarmInput)) return HeaderParse::NeedMore;
    if (!event(rtph::kOldMotion, rtph::kKindMotion, &r.wMotionDetect)) return HeaderParse::NeedMore;
    if (!event(rtph::kOldExtraEvent, rtph::kKindExtraEvent, &r.wExtraEvent)) return HeaderParse::NeedMore;
    if (flags & rtph::kOldBackupNotice) x.backupNotice = true;
    if ((flags & rtph::kOldChannel) && !in.U8(&r.bChannel)) return HeaderParse::NeedMore;
    if (flags & rtph::kOldDateTime) {
        uint32_t packed = 0;
        if (!in.U32(&packed)) return HeaderParse::NeedMore;
        r.stDeviceTime = rtph::UnpackDateTime(packed);
        x.hasDateTime = true;
    }
    if (flags & rtph::kOldNoPicture) r.bNoPicture = 1;
    r.dwHeaderLength = uint32_t(in.Pos());
    return HeaderParse::Complete;
}

// Compares down to the second; day of week and milliseconds are not compared.
bool sameClock(const plat::SYSTEMTIME& a, const plat::SYSTEMTIME& b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}
}  // namespace

HeaderParse ParseFrameHeader(const uint8_t* data, size_t available, bool taggedFormat, bool zk50Length,
                             RTPH_Struct* record, HeaderExtras* extras)
{
    RTPH_Struct r;
    HeaderExtras x;
    // Both parsers write into these locals, so NeedMore or Invalid leaves the caller's record and
    // extras as they were.
    HeaderParse result = taggedFormat ? parseTagged(data, available, zk50Length, r, x) : parseFlagWord(data, available, r, x);
    if (result == HeaderParse::Complete) {
        if (record) *record = r;
        if (extras) *extras = x;
    }
    return result;
}

bool AlarmRecordingControl::IsActive() { return g_lpApp && g_lpApp->C_AlarmRecord.IsRecordActive(); }
void AlarmRecordingControl::Start() { StartAlarmRecording(); }
void AlarmRecordingControl::Stop() { StopAlarmRecording(); }

StreamHeaderParser::StreamHeaderParser() = default;

bool StreamHeaderParser::ZK50Length() { return g_lpApp && IsZK50(); }

void StreamHeaderParser::SetAlarmRecordingControl(AlarmRecordingControl* control)
{
    // The parser keeps this pointer without owning it, so a control given here must outlive the
    // parser or be replaced first.
    m_control = control ? control : &m_defaultControl;
}

bool StreamHeaderParser::ResetAlarmData()
{
    // The app-wide copy is cleared even when the parser's own value is already 0.
    if (g_lpApp) g_lpApp->m_wAlarmData = 0;
    if (!m_wAlarmData) return false;
    m_wAlarmData = 0;
    return true;
}

uint16_t StreamHeaderParser::StepAlarmToggle()
{
    const uint16_t control = m_RTPH_Struct.wAlarmToggle;
    // A value above 2 came from an event word. It is returned unchanged and the app copy is not
    // updated.
    if (m_wAlarmData > 2) return m_wAlarmData;
    if (control & 0x0001)
        m_wAlarmData = uint16_t((m_wAlarmData + 1) % 3);
    else if (control & 0x0002)
        m_wAlarmData = 0;
    if (g_lpApp) g_lpApp->m_wAlarmData = m_wAlarmData;
    return m_wAlarmData;
}

bool StreamHeaderParser::ResetFullAlarmData()
{
    if (dw_NewHeaderFormat != 0 || m_wAlarmData != 15) return false;
    m_wAlarmData = 0;
    if (g_lpApp) g_lpApp->m_wAlarmData = 0;
    return true;
}

HeaderParse StreamHeaderParser::Parse(const uint8_t* data, size_t available, int* headerLength, RTPH_Struct* record)
{
    const bool zk50 = ZK50Length();
    RTPH_Struct r;
    HeaderExtras x;
    HeaderParse result = ParseFrameHeader(data, available, dw_NewHeaderFormat != 0, zk50, &r, &x);
    if (result == HeaderParse::NeedMore) return result;
    if (result == HeaderParse::Invalid) {
        // Invalid resets the stored record to its defaults and hands that out; headerLength is
        // left as it was.
        m_RTPH_Struct = RTPH_Struct();
        if (record) *record = m_RTPH_Struct;
        return result;
    }
    m_RTPH_Struct = r;
    if (headerLength) *headerLength = int(r.dwHeaderLength);
    if (record) *record = r;
    Decide(x);
    // The renderer reads the alarm inputs on its own thread.
    if (g_lpApp) g_lpApp->m_wAlarmData = m_wAlarmData;
    return result;
}

void StreamHeaderParser::Decide(const HeaderExtras& x)
{
    AppGlobals* a = g_lpApp;
    if (!a) return;
    MainWindowHooks* ui = GetMainWindowHooks();
    const bool triggerRecord = a->m_Setting.m_bAlarmTriggerRecord != 0;
    bool startMark = false, stopMark = false, recordMark = false;

    // A later present word overwrites m_wAlarmData, so in the tagged format an extra event beats
    // alarm input, which beats motion.
    for (const HeaderExtras::EventWord& w : x.events) {
        if (!w.kind) continue;
        if (w.present) {
            if (!a->f_AlarmAudioPlaying && triggerRecord) startMark = true;
            m_wAlarmData = w.value;
            m_dwLastEventKind = w.kind;
            // recordMark needs a non-zero word, but a present word of 0 still sets m_wAlarmData
            // and m_dwLastEventKind.
            if (w.value && triggerRecord) recordMark = true;
            if (w.kind == rtph::kKindMotion && IsZK10Family() && IsMultiCh() && a->m_Setting.m_bAlarmAutoSwitchVideo &&
                m_wAlarmData) {
                int n = 1;
                while (!(m_wAlarmData & (1u << (n - 1)))) ++n;
                if (ui) ui->SelectChannel(n);
            }
        } else if (m_dwLastEventKind == w.kind) {
            m_dwLastEventKind = 0;
            stopMark = true;
        }
    }

    if (x.hasRetr) a->C_ControlD.SetRetrState(x.retrState);
    if (x.backupNotice && ui) {
        ui->SetStatusText("Network backup,stop video!!");
        ui->PostUpdateInfoArea();
    }
    if (x.hasCmosState && IsZK50() && ui) ui->PostCmosState(x.cmosState);
    if (x.hasDateTime && !sameClock(m_RTPH_Struct.stDeviceTime, a->st_DeviceTime)) {
        a->st_DeviceTime = m_RTPH_Struct.stDeviceTime;
        if ((IsZK40() || IsZK50()) && ui) ui->PostUpdateInfoArea();
    }

    // The sound and recording decisions below apply only to these models; the side information
    // above is handled for every model.
    if (!(a->C_ControlD.HasDvrDevice() || IsZK40() || IsZK60Family())) return;
    // Start is checked first, so a header that starts one event and ends another posts only the
    // start.
    if (!a->f_AlarmAudioPlaying && startMark) {
        if (ui) ui->PostAlarmAudio(0);
    } else if (stopMark) {
        if (ui) ui->PostAlarmAudio(2);
    }
    // Recording follows every complete header: a non-zero event word starts it when idle, and any
    // header without one stops it when running, including when recording on alarm is turned off.
    if (recordMark && !m_control->IsActive())
        m_control->Start();
    else if (!recordMark && m_control->IsActive())
        m_control->Stop();
}
