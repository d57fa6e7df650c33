#pragma once
// The per-frame header of the live stream: the record it is parsed into, the
// two wire formats, and the parser that also drives the device-event side of
// the client (alarm sound, alarm recording, motion auto switch, device clock).
//
// Wire format RtphHeaderNew (tagged, little-endian):
//   u16 version (1), u16 payload length (ZK50: includes the header),
//   u8 online users (bits 0-3), u8 channel (bits 4-7), u16 flags,
//   then the optional fields of kTagged* in flag order.
// Wire format RtphHeaderOld (flag word, little-endian):
//   u32 flags, then the optional fields of kOld* in flag order.
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

struct RTPH_Struct {
    uint32_t dwDataLength = 0;  // JPEG payload length behind the header
    uint8_t bOnlineUsers = 0;
    uint8_t bImageSize = 0;  // no-picture placeholder: non-zero 320 wide, else 640
    uint8_t bExtraByte = 0;
    char szStatusText[16] = {};  // not necessarily NUL-terminated
    uint32_t dwFlags = 0;        // flag word of the flag-word format
    uint32_t dwHeaderLength = 0;
    uint32_t dwTimeStamp = 0;  // ms (header value x 5)
    uint16_t wAlarmInput = 0;
    uint16_t wMotionDetect = 0;  // bit 0 = channel 1
    uint16_t wExtraEvent = 0;
    uint8_t bChannel = 0;
    uint8_t bNoPicture = 0;
    plat::SYSTEMTIME stDeviceTime;
    uint16_t wAlarmToggle = 0;  // control word of StepAlarmToggle; neither header format fills it
};

// Flags of the tagged format.
namespace rtph {
constexpr uint16_t kTaggedMotion = 0x0002;
constexpr uint16_t kTaggedAlarmInput = 0x0004;
constexpr uint16_t kTaggedExtraEvent = 0x0008;
constexpr uint16_t kTaggedTimeStamp = 0x0020;
constexpr uint16_t kTaggedDateTime = 0x0040;
constexpr uint16_t kTaggedStatusText = 0x0080;
constexpr uint16_t kTaggedExtraByte = 0x0100;
constexpr uint16_t kTaggedExtension = 0x2000;
constexpr uint8_t kExtensionMagic = 0x32;
constexpr uint16_t kExtImageSize = 0x0001;
constexpr uint16_t kExtRetr = 0x0002;
constexpr uint16_t kExtNoPicture = 0x0004;
constexpr uint16_t kExtBackupNotice = 0x0008;
constexpr uint16_t kExtCmosState = 0x0010;
constexpr uint16_t kExtChannel16 = 0x0020;
// Flags of the flag-word format.
constexpr uint32_t kOldLength = 0x0001;
constexpr uint32_t kOldStatusText = 0x0002;
constexpr uint32_t kOldRetr = 0x0004;
constexpr uint32_t kOldImageSize = 0x0008;
constexpr uint32_t kOldExtraByte = 0x0010;
constexpr uint32_t kOldTimeStamp = 0x0020;
constexpr uint32_t kOldOnlineUsers = 0x0040;
constexpr uint32_t kOldAlarmInput = 0x0080;
constexpr uint32_t kOldMotion = 0x0100;
constexpr uint32_t kOldExtraEvent = 0x0200;
constexpr uint32_t kOldBackupNotice = 0x0400;
constexpr uint32_t kOldChannel = 0x0800;
constexpr uint32_t kOldNoPicture = 0x1000;
constexpr uint32_t kOldDateTime = 0x2000;
// Event kinds.
constexpr uint32_t kKindAlarmInput = 0x80;
constexpr uint32_t kKindMotion = 0x100;
constexpr uint32_t kKindExtraEvent = 0x200;
// The longest header either format can have.
constexpr size_t kMaxHeaderBytes = 64;

// Packed device date and time: bits 31-26 year-2000, 25-22 month, 21-17 day,
// 16-12 hour, 11-6 minute, 5-0 second.
plat::SYSTEMTIME UnpackDateTime(uint32_t packed);
uint32_t PackDateTime(const plat::SYSTEMTIME& t);
}  // namespace rtph

enum class HeaderParse {
    Complete,  // the record is filled; *headerLength bytes were used
    NeedMore,  // the header runs past the bytes given; nothing was changed
    Invalid,   // not a header of this format (tagged version other than 1)
};

// What a header carried besides its record fields: the event words in the
// format's order and the side information the parser acts on.
struct HeaderExtras {
    struct EventWord {
        uint32_t kind;
        bool present;
        uint16_t value;
    };
    EventWord events[3] = {};
    bool hasDateTime = false;
    bool hasRetr = false;
    uint8_t retrState = 0;
    bool backupNotice = false;
    bool hasCmosState = false;
    uint8_t cmosState = 0;
};

// Reads one header from `data`, of which `available` bytes may be read.
// Pure: touches nothing but its out-parameters (and those only on Complete).
// zk50Length: the tagged payload length counts the header too.
HeaderParse ParseFrameHeader(const uint8_t* data, size_t available, bool taggedFormat, bool zk50Length,
                             RTPH_Struct* record, HeaderExtras* extras);

// Where the parser's alarm-recording decisions go (the alarm recorder by
// default; tests put their own).
class AlarmRecordingControl {
public:
    virtual ~AlarmRecordingControl() = default;
    virtual bool IsActive();
    virtual void Start();
    virtual void Stop();
};

class StreamHeaderParser {
public:
    StreamHeaderParser();

    // Parses the header at `data` (at most `available` bytes) into
    // m_RTPH_Struct, copies it to *record and takes the event decisions.
    // NeedMore and Invalid leave *headerLength untouched and decide nothing;
    // Invalid clears the record.
    HeaderParse Parse(const uint8_t* data, size_t available, int* headerLength, RTPH_Struct* record);
    // Clears m_wAlarmData; true when it was set.
    bool ResetAlarmData();
    // Three-state toggle of m_wAlarmData driven by m_RTPH_Struct.wAlarmToggle:
    // bit 0 set advances 0 -> 1 -> 2 -> 0, else bit 1 set returns it to 0,
    // else it stays. A value outside 0..2 (an event word) is left alone.
    // Returns m_wAlarmData.
    uint16_t StepAlarmToggle();
    // When the format flag word is 0 and m_wAlarmData is 15, clears it; true then.
    bool ResetFullAlarmData();

    // True when the connected model counts the header in a tagged length (ZK50).
    static bool ZK50Length();

    // Null restores the alarm recorder.
    void SetAlarmRecordingControl(AlarmRecordingControl* control);

    uint16_t m_wAlarmData = 0;
    RTPH_Struct m_RTPH_Struct;
    uint32_t m_dwLastEventKind = 0;
    uint32_t dw_NewHeaderFormat = 0;  // 1: tagged format

private:
    void Decide(const HeaderExtras& extras);
    AlarmRecordingControl m_defaultControl;
    AlarmRecordingControl* m_control = &m_defaultControl;
};
using CStreamHeaderParser = StreamHeaderParser;
