#include "media/video_threads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/session/app.h"
#include "kernel/app_globals.h"
#include "kernel/blocking_socket.h"
#include "kernel/cgi_client.h"
#include "kernel/handles.h"
#include "kernel/session/kernel_threads.h"
#include "kernel/session/login_exchange.h"
#include "kernel/recording/recorder_interface.h"
#include "kernel/session_threads.h"
#include "kernel/trace_log.h"
#include "kernel/device_identity.h"
#include "media/shown_picture.h"

std::atomic<uint32_t> g_dwVideoErrorCode{0};
std::atomic<uint64_t> g_dwRefusedPictures{0};

namespace {
std::atomic<int> g_receiveTimeoutSeconds{20};

uint64_t SteadyNanoseconds()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// When the last byte of a picture was read (steady clock, ns): per socket
// buffer (written when the frame is read), per decode slot (when it is
// decoded into), and of the picture p_CurrentImage shows (with it).
constexpr size_t kArrivalSlots = 16;
std::array<uint64_t, kArrivalSlots> g_socketArrival{}, g_slotArrival{};
std::atomic<uint64_t> g_currentArrival{0};

// Waits on a list built once per thread: the waits of the frame loops then
// allocate nothing.
int waitList(const std::vector<plat::Waitable*>& list, uint32_t ms)
{
    return plat::WaitForMultipleObjects(list, false, ms);
}

// Where the show thread goes on when the decoding step hands it the
// pictures (pacing turned on during a session): the slot of the first picture
// handed over, and whether the slot before it is still on screen. Written by
// the decoding step before it releases that picture.
std::atomic<WORD> g_handOverSlot{0};
std::atomic<bool> g_handOverOnScreen{false};

// Makes decode slot `slot` the current picture (its size and arrival with
// it) and has the window draw it. The picture job sets the finish event; with
// no window there is nothing to draw and the event is set here.
void showSlot(AppGlobals* a, WORD slot, plat::Event& finished)
{
    a->dw_ShownFrames.fetch_add(1);
    if (a->f_ShowMarker) a->f_ShowMarker = 0;
    // The picture and its own size, published before the picture job.
    const PictureSize size = slot < a->DecodeSlotSize.size() ? a->DecodeSlotSize[slot] : PictureSize{};
    a->w_CurrentImageWidth = size.width;
    a->w_CurrentImageHeight = size.height;
    a->f_CurrentImageDoubled = size.doubled ? 1 : 0;
    a->dw_CurrentImageInterval = slot < a->FrameTiming.size() ? a->FrameTiming[slot] : 0;
    g_currentArrival = slot < kArrivalSlots ? g_slotArrival[slot] : 0;
    a->p_CurrentImage = a->p_DecodeBuffer.get() + size_t(slot) * kShownPictureBytes;
    // The window lays itself out for the picture it is about to show (with
    // pacing the decoder may already be pictures ahead, at another size).
    if (MainWindowHooks* ui = GetMainWindowHooks(); ui && size.width) ui->OnImageSize(size.width, size.height);
    if (MainWindowHooks* ui = GetMainWindowHooks()) ui->ShowImageJob();
    else finished.Set();
}
}  // namespace

void SetVideoReceiveTimeoutSeconds(int seconds) { g_receiveTimeoutSeconds = seconds > 0 ? seconds : 20; }
int VideoReceiveTimeoutSeconds() { return g_receiveTimeoutSeconds.load(); }

uint64_t CurrentPictureArrivalNs() { return g_currentArrival.load(); }

bool IsJpegFrame(const uint8_t* data, size_t length)
{
    return length >= 4 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF && data[3] == 0xDB;
}

std::string BuildGetVideoRequest(const char* sessionId, const std::string& localAddress)
{
    std::string session = sessionId ? std::string(sessionId, strnlen(sessionId, 64)) : std::string();
    if (!session.empty() && !IsAcceptableSessionToken(session)) return {};
    for (char c : localAddress)
        if (!((c >= '0' && c <= '9') || c == '.')) return {};
    std::string url = "/Getvideo.cgi?Cookie=" + session;
    std::string text = BuildCgiRequestText(url.c_str(), nullptr, 0, localAddress);
    return text.size() <= 512 ? text : std::string();
}

// ---------------------------------------------------------------- framing

StreamFramer::StreamFramer(StreamHeaderParser& parser) : m_parser(parser) {}

void StreamFramer::Reset()
{
    m_begin = m_end = 0;
    m_resync = false;
    m_headChecked = false;
}

bool StreamFramer::Fill(const ReadFn& read)
{
    if (m_begin > 0) {
        std::memmove(m_win, m_win + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_end >= kWindowBytes) {  // cannot happen: the window never holds more than a frame's start
        m_begin = m_end = 0;
        Resync();
    }
    int n = read(m_win + m_end, int(kWindowBytes - m_end));
    if (n <= 0) return false;
    m_end += size_t(n);
    return true;
}

StreamFramer::Result StreamFramer::NextFrame(const ReadFn& read, uint8_t* dest, size_t capacity, RTPH_Struct* record)
{
    static const uint8_t kHttp[5] = {'H', 'T', 'T', 'P', '/'};
    for (;;) {
        size_t avail = m_end - m_begin;
        const uint8_t* p = m_win + m_begin;

        // The reply head ahead of the first frame is passed over up to its
        // empty line; anything else there is left to the resynchronisation.
        if (!m_headChecked) {
            if (avail < sizeof kHttp && std::memcmp(p, kHttp, avail) == 0) {
                if (!Fill(read)) return Result::ReadFailed;
                continue;
            }
            if (std::memcmp(p, kHttp, sizeof kHttp) != 0) {
                m_headChecked = true;
                continue;
            }
            const uint8_t* end = nullptr;
            for (size_t i = 0; i + 4 <= avail && i < kMaxReplyHead; ++i)
                if (p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n') {
                    end = p + i + 4;
                    break;
                }
            if (end) {
                m_begin += size_t(end - p);
                m_headChecked = true;
                continue;
            }
            if (avail >= kMaxReplyHead) {
                m_headChecked = true;
                Resync();
                continue;
            }
            if (!Fill(read)) return Result::ReadFailed;
            continue;
        }

        // Resynchronising: the next frame begins at the first place where a
        // header of an acceptable length is followed by the start of a picture.
        if (m_resync) {
            const bool tagged = m_parser.dw_NewHeaderFormat != 0;
            const bool zk50 = m_parser.ZK50Length();
            size_t i = 0;
            bool found = false;
            for (; i < avail; ++i) {
                RTPH_Struct t;
                HeaderParse r = ParseFrameHeader(p + i, avail - i, tagged, zk50, &t, nullptr);
                if (r == HeaderParse::NeedMore) break;  // undecided: keep the bytes from here on
                if (r == HeaderParse::Invalid || t.dwDataLength < 4 || t.dwDataLength > capacity) continue;
                // Any four bytes make a flag word: while searching, only the
                // flags the format defines count.
                if (!tagged && (t.dwFlags & ~uint32_t(0x3FFF))) continue;
                if (avail - i < t.dwHeaderLength + 4) break;
                if (!IsJpegFrame(p + i + t.dwHeaderLength, 4)) continue;
                const size_t frameEnd = i + t.dwHeaderLength + t.dwDataLength;
                if (frameEnd <= avail && !(p[frameEnd - 2] == 0xFF && p[frameEnd - 1] == 0xD9)) continue;
                found = true;
                break;
            }
            m_begin += i;
            if (found) {
                m_resync = false;
                continue;
            }
            if (!Fill(read)) return Result::ReadFailed;
            continue;
        }

        // Header, read without side effects until the frame is known to be one.
        RTPH_Struct peek;
        HeaderParse hp = ParseFrameHeader(p, avail, m_parser.dw_NewHeaderFormat != 0, m_parser.ZK50Length(), &peek,
                                          nullptr);
        if (hp == HeaderParse::NeedMore) {
            if (avail >= rtph::kMaxHeaderBytes) {
                Resync();
                continue;
            }
            if (!Fill(read)) return Result::ReadFailed;
            continue;
        }
        if (hp == HeaderParse::Invalid) {
            Resync();
            continue;
        }
        const size_t h = peek.dwHeaderLength;
        const size_t length = peek.dwDataLength;
        if (length == 0 || length > capacity) {  // a length never sizes a copy unchecked
            Resync();
            continue;
        }
        const size_t startBytes = std::min<size_t>(4, length);
        if (avail < h + startBytes) {
            if (!Fill(read)) return Result::ReadFailed;
            continue;
        }
        const uint8_t* payload = p + h;
        if (!(payload[0] == 0xFF && (startBytes < 2 || payload[1] == 0xD8))) {
            Resync();
            continue;
        }

        // A real header: now the parser takes its decisions.
        int parsedLength = 0;
        m_parser.Parse(p, avail, &parsedLength, record);
        m_begin += h;
        avail -= h;

        if (!IsJpegFrame(payload, startBytes)) {
            // Starts like a picture but is none: skip exactly its length.
            ++m_droppedFrames;
            size_t skip = length;
            size_t n = std::min(skip, avail);
            m_begin += n;
            skip -= n;
            while (skip > 0) {
                m_begin = m_end = 0;
                int r = read(m_win, int(std::min(skip, kWindowBytes)));
                if (r <= 0) return Result::ReadFailed;
                skip -= size_t(r);
            }
            continue;
        }

        size_t got = std::min(length, avail);
        std::memcpy(dest, m_win + m_begin, got);
        m_begin += got;
        while (got < length) {
            int r = read(dest + got, int(length - got));
            if (r <= 0) return Result::ReadFailed;
            got += size_t(r);
        }
        // A picture ends with FF D9; anything else was framed wrongly (a
        // header found inside other data) and is not handed on.
        if (dest[length - 2] != 0xFF || dest[length - 1] != 0xD9) {
            Resync();
            continue;
        }
        return Result::Frame;
    }
}

// ---------------------------------------------------------------- compose step

namespace {
struct ComposeContext {
    plat::EventHandle finished;
    plat::SemaphoreHandle freeBuffer, freeSlot, readySlot;
};

// Takes each received frame out of its socket buffer, decodes it into the
// next decode slot and shows it, on the receive thread as soon as the frame
// is read: handing the frame to a decode thread, and the picture on to the
// show thread, woke two more threads for every picture (and the sender
// again when the buffer or slot came back), which cost more than the
// picture's own work beyond its decode. Only paced showing needs a thread of
// its own, to wait for its moment: once the pacing timer is on, the pictures
// go to the show thread for the rest of the session. A slot goes back once
// its successor is shown (the window shows a slot's picture until then); a
// single slot goes back at once.
class Composer {
public:
    // `endAll` (the session's end) and `threadStop` (any stop of this
    // thread) end the wait for a free decode slot and for the recorders.
    Composer(AppGlobals* a, const ComposeContext& c, plat::Waitable* endAll, plat::Waitable* threadStop)
        : m_a(a), m_c(c), m_slotWait{endAll, threadStop, c.freeSlot.get()}, m_threadStop(threadStop)
    {
    }

    // The frame in the socket buffer w_SocketReadIndex (filled); false when a
    // stop ended the wait for a decode slot.
    bool Take()
    {
        AppGlobals* const a = m_a;
        const ComposeContext& c = m_c;
        const WORD n = a->w_SocketBufferCount ? a->w_SocketBufferCount : 2;
        const WORD m = a->w_DecodeSlotCount ? a->w_DecodeSlotCount : 1;
        const WORD k = a->w_SocketReadIndex;
        const RTPH_Struct header = a->p_FrameHeaders.get()[k];
        const uint64_t arrival = k < kArrivalSlots ? g_socketArrival[k] : 0;
        const uint32_t length = std::min<uint32_t>(header.dwDataLength, kSocketBufferBytes);
        const uint32_t interval = m_first ? 0
                                          : (header.dwTimeStamp >= m_previousStamp ? header.dwTimeStamp - m_previousStamp
                                                                                   : m_previousStamp - header.dwTimeStamp);
        m_first = false;
        m_previousStamp = header.dwTimeStamp;
        const WORD slot = a->w_OrvixMp4DecodeIndex;
        uint8_t* composeSlot = a->p_ComposeBuffer.get() + size_t(slot) * kPictureBufferBytes;
        if (!header.bNoPicture) {
            std::memcpy(composeSlot, a->p_SocketBuffer.get() + size_t(k) * kSocketBufferBytes, length);
            if (composeSlot == m_lastPicture) m_lastPicture = nullptr;
        }
        a->w_SocketReadIndex = WORD(k + 1 >= n ? 0 : k + 1);

        if (waitList(m_slotWait, plat::INFINITE_WAIT) != plat::WAIT_OBJECT_0 + int(m_slotWait.size()) - 1) return false;
        const WORD d = a->w_DecodeIndex;
        uint8_t* picture = a->p_DecodeBuffer.get() + size_t(d) * kShownPictureBytes;
        if (d < kArrivalSlots) g_slotArrival[d] = arrival;
        // The slot is written now: a window still showing its last picture
        // (after a session restart) keeps a copy of it.
        if (MainWindowHooks* ui = GetMainWindowHooks()) ui->LetGoOfPicture(picture, kShownPictureBytes);
        bool ok;
        // The size of exactly this picture: it travels with the decode slot.
        // The picture is decoded as the window shows it (32-bit pixels).
        uint16_t w = 0, h = 0;
        bool doubled = false;
        const bool zk50 = IsZK50() != 0;
        if (header.bNoPicture) {
            a->f_VideoLoss.exchange(1);
            w = header.bImageSize ? 320 : 640;
            h = a->b_VideoMode == 0 ? 228 : 276;
            doubled = shown::DoublesLines(w, h, zk50);
            shown::FillBlack(picture, w, h, shown::RowBytes(w));
            ok = true;
        } else {
            a->f_VideoLoss.exchange(0);
            // A picture that does not decode is dropped and counted; the
            // decoder starts afresh, so the next good one shows.
            ok = m_decoder.DecodeShown(composeSlot, length, picture, kShownPictureBytes, zk50, &w, &h, &doubled);
            if (!ok) g_dwRefusedPictures.fetch_add(1);
        }
        if (ok) {
            // The last good picture's size; a refused one claims nothing.
            a->w_ImageWidth = w;
            a->w_ImageHeight = h;
            if (d < a->DecodeSlotSize.size()) a->DecodeSlotSize[d] = PictureSize{w, h, doubled};
        }
        // (The layout follows the picture shown: showing it tells its size.)
        if (MainWindowHooks* ui = GetMainWindowHooks()) ui->SetCurrentChannel(header.bChannel);
        if (ok && !header.bNoPicture) {
            m_lastPicture = composeSlot;
            m_lastPictureLength = length;
        }
        if (ok) {
            // A no-picture frame's record carries the last picture's bytes, or none.
            if (header.bNoPicture)
                OnFrameComposed(m_lastPicture, m_lastPicture ? m_lastPictureLength : 0, header, w, h, m_threadStop);
            else
                OnFrameComposed(composeSlot, length, header, w, h, m_threadStop);
            if (d < a->FrameTiming.size()) a->FrameTiming[d] = interval;
            a->w_DecodeIndex = WORD(d + 1 >= m ? 0 : d + 1);
        }
        a->w_OrvixMp4DecodeIndex = WORD(slot + 1 >= m ? 0 : slot + 1);
        // The socket buffer is free once decoded.
        c.freeBuffer->Release(1);
        if (!ok) {
            c.freeSlot->Release(1);
            return true;
        }
        if (!m_handedOver && a->C_FramePacingTimer.m_dwEnabled.load() != 0) {
            g_handOverSlot = d;
            g_handOverOnScreen = m_onScreen;
            m_handedOver = true;
        }
        if (m_handedOver) {
            c.readySlot->Release(1);
            return true;
        }
        showSlot(a, d, *c.finished);
        // The job ran on this thread and has set its finish event; taken here
        // without waiting (a job that drew nothing set none, and the next
        // picture is shown all the same).
        plat::WaitForSingleObject(c.finished, 0);
        if (m_onScreen || m < 2) c.freeSlot->Release(1);  // the picture this one replaced
        m_onScreen = m >= 2;
        return true;
    }

private:
    AppGlobals* m_a;
    ComposeContext m_c;
    std::vector<plat::Waitable*> m_slotWait;
    plat::Waitable* m_threadStop;
    JpegDecoder m_decoder;
    bool m_first = true;
    uint32_t m_previousStamp = 0;
    // The last good picture: its composition slot and length, for the
    // records of no-picture frames (none when that slot was written over).
    const uint8_t* m_lastPicture = nullptr;
    uint32_t m_lastPictureLength = 0;
    bool m_handedOver = false;
    bool m_onScreen = false;
};

}  // namespace

// ---------------------------------------------------------------- receive thread

namespace {
struct ReceiveContext {
    plat::EventHandle start, endAll, reset, feedback, showStart, replyTerminate;
    ComposeContext compose;  // its free-buffer semaphore is the one the frames are read into
};

uint32_t receiveThread(AppGlobals* a, const ReceiveContext& c)
{
    plat::NameThisThread("hv-receive");
    {
        int w = plat::WaitForAny({c.reset.get(), c.endAll.get(), c.start.get()}, plat::INFINITE_WAIT);
        if (w == plat::WAIT_OBJECT_0) {  // stopped before it began
            c.feedback->Set();
            return 0;
        }
        if (w != plat::WAIT_OBJECT_0 + 2) return 0;
    }
    TraceLogWrite("Got start event");
    a->f_VideoConnected = 1;
    c.reset->Reset();
    if (c.replyTerminate) c.replyTerminate->Reset();
    c.showStart->Set();
    a->dw_StatStartTick = plat::GetTickCount();
    a->dw_ReceivedBytes = 0;
    a->dw_ShownFrames = 0;
    a->dw_LastShownFrames = 0;
    a->dw_CurShownFrames = 0;
    a->dw_DataRateKbps = 0;

    // Every blocking point of this thread also ends on a stop: a watcher wakes
    // the socket when the stop request or the stop-all event arrives.
    auto sock = std::make_shared<CBlockingSocket>();
    auto stopRequested = std::make_shared<std::atomic<bool>>(false);  // DISCONNECT, life time, teardown
    auto stopping = std::make_shared<std::atomic<bool>>(false);       // any stop (also stop-all)
    auto done = plat::CreateEvent(true, false);
    auto stopped = plat::CreateEvent(true, false);  // any stop: ends the waits for a decode slot and a recorder
    plat::ThreadHandle watcher = plat::CreateThread([c, sock, stopRequested, stopping, done, stopped]() -> uint32_t {
        plat::NameThisThread("hv-receive-stop");
        int w = plat::WaitForAny({c.reset.get(), c.endAll.get(), done.get()}, plat::INFINITE_WAIT);
        if (w == plat::WAIT_OBJECT_0) stopRequested->store(true);
        if (w == plat::WAIT_OBJECT_0 || w == plat::WAIT_OBJECT_0 + 1) {
            stopping->store(true);
            stopped->Set();
            sock->Shutdown();
        }
        return 0;
    });
    auto stopNow = [&] {
        return stopping->load() || c.reset->IsSet() || c.endAll->IsSet();
    };

    // How the thread leaves. A stream that is lost posts kernel command 1; a
    // thread that was told to stop never does.
    // A stream that ended, however it ended, is no longer received: a stop
    // that comes later finds the flag cleared and waits for no answer.
    auto finish = [&](bool lost, const char* trace, bool clearFlags) -> uint32_t {
        sock->CloseQuietly();
        if (clearFlags || !lost || stopNow()) a->f_VideoConnected = 0;
        a->f_VideoReceiving = 0;
        done->Set();
        plat::EndThreadBounded(watcher, 1000);
        if (stopRequested->load() || c.reset->IsSet()) {
            c.reset->Reset();
            c.feedback->Set();  // the stop handshake
            return 0;
        }
        if (lost && !stopNow()) {
            // The stop feedback is given here too, for a stop that was asked
            // for just as the stream was lost.
            c.feedback->Set();
            PostKernelMessage(Get_Image_TimeOut_Message, 0, 0);
            if (trace) TraceLogWrite(trace);
        }
        return 0;
    };

    try {
        sock->Create(SOCK_STREAM);
    } catch (const CBlockingSocketException&) {
        g_dwVideoErrorCode = 0x1002;
        return finish(true, "sClient.Connect failed", true);
    }
    if (stopNow()) return finish(false, nullptr, true);
    const std::string server = a->m_Setting.m_strServerName;
    const WORD port = a->m_Setting.m_wWebPort;
    try {
        CSocketAddress address;
        if (GetServerStringType(server) == 2)
            address = CSocketAddress(server.c_str(), port);
        else
            sock->ResolveHost(address.GetSockAddr(), server.c_str(), port);  // a stop ends it at once
        sock->Connect(address);
    } catch (const CBlockingSocketException&) {
        g_dwVideoErrorCode = 0x1002;
        return finish(true, "sClient.Connect failed", true);
    }
    const std::string request = BuildGetVideoRequest(SessionId().c_str(), g_strLocalIP);
    try {
        if (request.empty()) throw CBlockingSocketException("Write");
        sock->Write(request.data(), int(request.size()), 10);
    } catch (const CBlockingSocketException&) {
        return finish(true, "sClient.Write failed", true);
    }

    StreamHeaderParser& parser = a->C_StreamHeaderParser;
    parser.dw_NewHeaderFormat = a->dw_NewHeaderFormat.load();
    StreamFramer framer(parser);
    const int timeout = VideoReceiveTimeoutSeconds();
    CBlockingSocket* s = sock.get();
    // A whole picture has the same deadline as one read: bytes that trickle
    // in without ever completing a picture are a lost stream too.
    DWORD frameStart = 0;
    const StreamFramer::ReadFn read = [a, s, timeout, &frameStart](uint8_t* dst, int max) -> int {
        const DWORD spent = plat::GetTickCount() - frameStart;
        const DWORD limit = DWORD(timeout) * 1000u;
        if (spent >= limit) return -1;
        const int seconds = std::min(timeout, int((limit - spent + 999) / 1000));
        int n = s->Receive(reinterpret_cast<char*>(dst), max, seconds);
        if (n > 0) a->dw_ReceivedBytes.fetch_add(DWORD(n));
        return n;
    };
    const std::vector<plat::Waitable*> bufferWait{c.compose.freeBuffer.get(), c.endAll.get()};
    uint8_t* const buffers = a->p_SocketBuffer.get();
    RTPH_Struct* const headers = a->p_FrameHeaders.get();
    const WORD count = a->w_SocketBufferCount ? a->w_SocketBufferCount : 2;

    bool received = false;  // a frame came in this session
    Composer composer(a, c.compose, c.endAll.get(), stopped.get());
    for (;;) {
        if (stopNow()) return finish(false, nullptr, true);  // path A
        // Between pictures the thread sleeps once, until the next one's bytes
        // arrive; the last frame's buffer went back when it was decoded, so
        // the wait for it below does not sleep too.
        if (received && framer.Buffered() == 0) {
            const int r = s->WaitReadable(timeout * 1000);
            if (stopNow()) return finish(false, nullptr, true);
            if (r == 0) return finish(true, "RtpRecvLength == SOCKET_ERROR", false);  // stalled
            // Ready, or an error or close that the read reports.
        }
        int w = waitList(bufferWait, 10000);
        if (w == plat::WAIT_OBJECT_0 + 1) {  // stop-all: the session is being torn down
            g_dwVideoErrorCode = 0x1003;
            return finish(false, nullptr, true);
        }
        if (w == plat::WAIT_TIMEOUT) {
            g_dwVideoErrorCode = 0x1004;
            return finish(true, "dwResult == WAIT_TIMEOUT Get_Image_TimeOut_Message", true);
        }
        if (w != plat::WAIT_OBJECT_0) return finish(true, "dwResult == else Get_Image_TimeOut_Message", true);

        if (!a->f_VideoReceiving) a->f_VideoReceiving = 1;
        if (!a->f_VideoStarted) a->f_VideoStarted = 1;
        const WORD k = a->w_SocketWriteIndex;
        RTPH_Struct& record = headers[k];
        record = RTPH_Struct();
        frameStart = plat::GetTickCount();
        if (framer.NextFrame(read, buffers + size_t(k) * kSocketBufferBytes, kSocketBufferBytes, &record) !=
            StreamFramer::Result::Frame) {
            c.compose.freeBuffer->Release(1);
            return finish(true, "RtpRecvLength == SOCKET_ERROR", false);  // read failed or stalled
        }
        received = true;
        if (k < kArrivalSlots) g_socketArrival[k] = SteadyNanoseconds();
        a->w_SocketWriteIndex = WORD(k + 1 >= count ? 0 : k + 1);
        if (!composer.Take()) return finish(false, nullptr, true);
    }
}
}  // namespace

plat::ThreadHandle StartReceiveThread(uint32_t* id)
{
    AppGlobals* a = g_lpApp;
    ReceiveContext c;
    c.start = Grab(a->h_StartToGetJpegImageEvent);
    c.endAll = Grab(a->h_EndofGetJpegImageEvent);
    c.reset = Grab(a->h_NotifyGetJPEGImageThreadResetEvent);
    c.feedback = Grab(a->h_FeedBackForNotifyResetEvent);
    c.showStart = Grab(a->h_StartToShowImageEvent);
    c.replyTerminate = Grab(a->h_Process_Reply_TerminateEvent);
    c.compose.finished = Grab(a->h_FinishShowImageJobEvent);
    c.compose.freeBuffer = Grab(a->h_SocketBufferSem);
    c.compose.freeSlot = Grab(a->h_JPEGImageBufferSem);
    c.compose.readySlot = Grab(a->JPEGImageBufferRelSem);
    if (!c.start || !c.endAll || !c.reset || !c.feedback || !c.showStart || !c.compose.freeBuffer || !c.compose.finished ||
        !c.compose.freeSlot || !c.compose.readySlot || !a->p_SocketBuffer || !a->p_ComposeBuffer ||
        !a->p_DecodeBuffer || !a->p_FrameHeaders)
        return nullptr;
    return plat::CreateThread([a, c]() -> uint32_t { return receiveThread(a, c); }, id);
}

// ---------------------------------------------------------------- compose thread

// The compose thread starts and ends with the session, as the session's
// start and stop count on it; the frames are decoded where they are read
// (Composer, on the receive thread), so it only waits for its stop.
plat::ThreadHandle StartComposeThread(uint32_t* id)
{
    plat::EventHandle endAll = Grab(g_lpApp->h_EndofGetJpegImageEvent);
    if (!endAll) return nullptr;
    return plat::CreateThread(
        [endAll]() -> uint32_t {
            plat::NameThisThread("hv-compose");
            plat::WaitForSingleObject(endAll, plat::INFINITE_WAIT);
            return 0;
        },
        id);
}

// ---------------------------------------------------------------- show thread

namespace {
struct ShowContext {
    plat::EventHandle showStart, endShow, endAll, finished;
    plat::SemaphoreHandle freeSlot, readySlot;
};

uint32_t showThread(AppGlobals* a, const ShowContext& c)
{
    plat::NameThisThread("hv-show");
    // The stop-all event also ends the wait for the start, so a session that
    // never started its stream still ends at once.
    for (;;) {
        int w = plat::WaitForAny({c.showStart.get(), c.endShow.get(), c.endAll.get()}, plat::INFINITE_WAIT);
        if (w == plat::WAIT_OBJECT_0) break;
        if (w == plat::WAIT_OBJECT_0 + 1 || w == plat::WAIT_OBJECT_0 + 2) return 0;
    }
    // Pictures come here only once the pacing timer is on (the decoding step
    // shows them itself until then); the first one handed over says where the
    // slots stand.
    const std::vector<plat::Waitable*> readyWait{c.endShow.get(), c.readySlot.get()};
    const std::vector<plat::Waitable*> finishWait{c.endShow.get(), c.finished.get()};
    const WORD m = a->w_DecodeSlotCount ? a->w_DecodeSlotCount : 1;
    WORD slot = 0;
    bool first = true;
    bool holding = false;  // pacing: a decoded picture taken but not shown yet
    bool onScreen = false;
    DWORD lastShown = plat::GetTickCount();
    // A picture taken from the decoding step; the first one places the slots.
    auto took = [&] {
        if (first) {
            slot = g_handOverSlot.load();
            onScreen = g_handOverOnScreen.load();
            first = false;
        }
    };
    for (;;) {
        if (a->C_FramePacingTimer.Wait() == 0) {
            // Pacing path (only with the timer on): at each tick, show the
            // waiting picture once its interval since the last one has passed.
            if (!holding) {
                const int w = waitList(readyWait, 0);
                if (w == plat::WAIT_OBJECT_0) return 0;
                if (w != plat::WAIT_OBJECT_0 + 1) continue;
                holding = true;
                took();
            }
            const DWORD interval = slot < a->FrameTiming.size() ? a->FrameTiming[slot] : 0;
            if (interval >= 1 && interval <= 199 && plat::GetTickCount() - lastShown < interval) continue;
        } else if (!holding) {
            if (waitList(readyWait, plat::INFINITE_WAIT) != plat::WAIT_OBJECT_0 + 1) return 0;
            took();
        }
        holding = false;
        lastShown = plat::GetTickCount();
        showSlot(a, slot, *c.finished);
        slot = WORD(slot + 1 >= m ? 0 : slot + 1);
        if (waitList(finishWait, plat::INFINITE_WAIT) != plat::WAIT_OBJECT_0 + 1) return 0;
        // With a single slot there is nothing to hold it with: it goes back at once.
        if (onScreen || m < 2) c.freeSlot->Release(1);  // the picture this one replaced
        onScreen = m >= 2;
    }
}
}  // namespace

plat::ThreadHandle StartShowThread(uint32_t* id)
{
    AppGlobals* a = g_lpApp;
    ShowContext c;
    c.showStart = Grab(a->h_StartToShowImageEvent);
    c.endShow = Grab(a->h_EndofShowImageEvent);
    c.endAll = Grab(a->h_EndofGetJpegImageEvent);
    c.finished = Grab(a->h_FinishShowImageJobEvent);
    c.freeSlot = Grab(a->h_JPEGImageBufferSem);
    c.readySlot = Grab(a->JPEGImageBufferRelSem);
    if (!c.showStart || !c.endShow || !c.endAll || !c.finished || !c.freeSlot || !c.readySlot || !a->p_DecodeBuffer)
        return nullptr;
    return plat::CreateThread([a, c]() -> uint32_t { return showThread(a, c); }, id);
}

void RegisterVideoThreads()
{
    VideoThreadStarters starters;
    starters.receive = StartReceiveThread;
    starters.compose = StartComposeThread;
    starters.show = StartShowThread;
    starters.lastError = [] { return g_dwVideoErrorCode.load(); };
    SetVideoThreadStarters(starters);
}
