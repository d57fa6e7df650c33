#pragma once
// The three video worker threads of a session:
//   Jpeg_TCP_Get_Image_Data_Thread  receive: "/Getvideo.cgi", stream framing, and
//                                   each frame decoded into its decode slot, handed
//                                   to the recorders and shown as soon as it is read
//   Jpeg_Compose_Image_Data_Thread  compose: starts and ends with the session
//   Jpeg_Show_Image_Data_Thread     show: the pictures while the pacing timer is on
// and the pieces they are built from (framer, decoder), which tests use alone.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "kernel/recording/frame_header.h"
#include "media/jpeg_decoder.h"
#include "platform/thread.h"

plat::ThreadHandle StartReceiveThread(uint32_t* id);
plat::ThreadHandle StartComposeThread(uint32_t* id);
plat::ThreadHandle StartShowThread(uint32_t* id);

// Last failure of the receive thread, for diagnosis only:
// 0x1002 connect failed, 0x1003 stop-all during the socket-buffer wait,
// 0x1004 no free socket buffer for 10 s.
extern std::atomic<uint32_t> g_dwVideoErrorCode;
// Pictures dropped because they did not decode.
extern std::atomic<uint64_t> g_dwRefusedPictures;

// The "/Getvideo.cgi" request for a session value and this PC's address.
// Empty when the session value is not an acceptable token (nothing is sent).
std::string BuildGetVideoRequest(const char* sessionId, const std::string& localAddress);

// Seconds a stream read may wait before the stream counts as lost (20; tests
// shorten it).
void SetVideoReceiveTimeoutSeconds(int seconds);
int VideoReceiveTimeoutSeconds();

// When the last byte of the picture p_CurrentImage shows was read (steady
// clock, ns since its epoch), published with the picture;
// 0 before the first. For latency figures.
uint64_t CurrentPictureArrivalNs();

// 1 when the first four bytes are FF D8 FF DB (length must be at least 4).
bool IsJpegFrame(const uint8_t* data, size_t length);

// Cuts the endless video reply into frames. The stream bytes come from `read`
// (bytes read, or <= 0 when the stream failed); framing never depends on how
// the bytes are split. Allocation-free after construction.
class StreamFramer {
public:
    using ReadFn = std::function<int(uint8_t* dst, int max)>;
    // Room for a whole frame (the largest payload and its header): a frame
    // that has arrived whole is taken in one read.
    static constexpr size_t kWindowBytes = 131072;
    // Longest reply head passed over before the first frame.
    static constexpr size_t kMaxReplyHead = 4096;

    explicit StreamFramer(StreamHeaderParser& parser);
    enum class Result { Frame, ReadFailed };
    // Reads until one whole frame is in dest: its payload (exactly
    // record->dwDataLength bytes, at most capacity) and its parsed header.
    // Frames that cannot be taken (a length of 0 or above capacity, a payload
    // that is not a picture, a header the parser refuses) are skipped.
    Result NextFrame(const ReadFn& read, uint8_t* dest, size_t capacity, RTPH_Struct* record);

    // Stream bytes read but not yet framed.
    size_t Buffered() const { return m_end - m_begin; }
    uint64_t FramingErrors() const { return m_framingErrors; }  // resynchronisations
    uint64_t DroppedFrames() const { return m_droppedFrames; }  // well framed, not a picture
    void Reset();

private:
    bool Fill(const ReadFn& read);  // compacts, then one read into the window
    void Resync() { m_resync = true; ++m_framingErrors; }

    StreamHeaderParser& m_parser;
    uint8_t m_win[kWindowBytes];
    size_t m_begin = 0, m_end = 0;
    bool m_resync = false;
    bool m_headChecked = false;
    uint64_t m_framingErrors = 0, m_droppedFrames = 0;
};

// Gives the kernel the starters of the three threads above (and the receive
// thread's error code); called once at start-up before the first login.
void RegisterVideoThreads();
