/*
 * Produces the simulated device's video stream: each frame is a binary header in one of two
 * layouts followed by a JPEG picture. VideoStream takes or encodes its pictures at construction,
 * and Install registers Serve for "/Getvideo.cgi". Serve then loops once per connection, sending
 * frames until the device stops, CloseStreams moves the generation on, or a write fails.
 * InjectFault, SetNextEvents and InjectPicture queue changes under m_mu, and the loop takes at
 * most one of each per frame. The atomic counters and SentPayloads let a test wait for and inspect
 * what was sent, and ModelPictureSize supplies picture sizes per model, video mode and size code.
 */
#include "device/sim_stream.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace simdevice {
namespace {

void put16(std::vector<uint8_t>& v, uint32_t x)
{
    // Low byte first; put32 writes the low half first, so 0x12345678 becomes 78 56 34 12.
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}
void putText16(std::vector<uint8_t>& v, const std::string& s)
{
    // Always exactly 16 bytes: a longer text is cut, a shorter one is zero-padded, and a
    // 16-character text has no terminator.
    for (size_t i = 0; i < 16; ++i) v.push_back(i < s.size() ? uint8_t(s[i]) : 0);
}

// 3x5 glyphs: digits, ':' and the letters of "CH".
const char* glyph(char c)
{
    // Each string is 5 rows of 3 cells, row by row, with '1' lit. Any character not listed draws
    // as blank.
    switch (c) {
    case '0': return "111101101101111";
    case '1': return "010110010010111";
    case '2': return "111001111100111";
    case '3': return "111001111001111";
    case '4': return "101101111001001";
    case '5': return "111100111001111";
    case '6': return "111100111101111";
    case '7': return "111001001001001";
    case '8': return "111101111101111";
    case '9': return "111101111001111";
    case ':': return "000010000010000";
    case 'C': return "111100100100111";
    case 'H': return "101101111101101";
    default: return "000000000000000";
    }
}

void drawText(std::vector<uint8_t>& bgr, int w, int h, int x0, int y0, int scale, const std::string& text)
{
    // Each character takes 4 × scale columns (3 glyph columns and 1 gap) after a left margin of
    // scale, and the box is 7 × scale rows high. With scale 2, "CH01 12:00:00" (13 characters)
    // gives a 106 × 14 box.
    const int boxW = int(text.size()) * 4 * scale + scale, boxH = 7 * scale;
    for (int y = y0; y < y0 + boxH && y < h; ++y)
        for (int x = x0; x < x0 + boxW && x < w; ++x) std::memset(&bgr[(size_t(y) * w + x) * 3], 0, 3);
    for (size_t i = 0; i < text.size(); ++i) {
        const char* g = glyph(text[i]);
        for (int gy = 0; gy < 5; ++gy)
            for (int gx = 0; gx < 3; ++gx) {
                if (g[gy * 3 + gx] != '1') continue;
                for (int sy = 0; sy < scale; ++sy)
                    for (int sx = 0; sx < scale; ++sx) {
                        int x = x0 + scale + int(i) * 4 * scale + gx * scale + sx, y = y0 + scale + gy * scale + sy;
                        // Lit cells become white in all three channels, with the same clipping.
                        if (x < w && y < h) std::memset(&bgr[(size_t(y) * w + x) * 3], 255, 3);
                    }
            }
    }
}

uint32_t packNow()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The year counts from 2000, with earlier years clamped to 0. Fields are packed from bit 26
    // down: 6 bits year, 4 month, 5 day, 5 hour, 6 minute, 6 second.
    int year = tm.tm_year + 1900 - 2000;
    if (year < 0) year = 0;
    return (uint32_t(year & 0x3F) << 26) | (uint32_t((tm.tm_mon + 1) & 0x0F) << 22) | (uint32_t(tm.tm_mday & 0x1F) << 17) |
           (uint32_t(tm.tm_hour & 0x1F) << 12) | (uint32_t(tm.tm_min & 0x3F) << 6) | uint32_t(tm.tm_sec & 0x3F);
}
}  // namespace

std::vector<uint8_t> BuildFrameHeader(const HeaderFields& f, bool tagged, bool headerCountsInLength)
{
    std::vector<uint8_t> v;
    const FrameEvents& e = f.events;
    if (tagged) {
        // In the tagged layout, each optional field appears only when its flag bit is set; the
        // time stamp bit is always set.
        uint16_t flags = 0x0020;  // time stamp always
        if (e.motionPresent) flags |= 0x0002;
        if (e.alarmPresent) flags |= 0x0004;
        if (e.extraPresent) flags |= 0x0008;
        if (f.packedTime) flags |= 0x0040;
        if (!f.statusText.empty()) flags |= 0x0080;
        // The extension block is needed for no-picture, image size, R.E.T.R or sensor state, and
        // for channels of 16 and up, which the 4-bit channel nibble cannot hold.
        const bool ext = e.noPicture || e.imageSize || f.channel >= 16 || f.retrState || f.sensorState;
        if (ext) flags |= 0x2000;
        put16(v, 1);
        // The zero is a placeholder. Bytes 2 and 3 are filled once the header's own size is known.
        put16(v, 0);  // length, below
        v.push_back(uint8_t(f.onlineUsers & 0x0F));
        v.push_back(uint8_t((f.channel & 0x0F) << 4));
        put16(v, flags);
        if (e.motionPresent) put16(v, e.motion);
        if (e.alarmPresent) put16(v, e.alarm);
        if (e.extraPresent) put16(v, e.extra);
        put32(v, f.timeStamp5ms);
        if (f.packedTime) put32(v, f.packedTime);
        if (!f.statusText.empty()) putText16(v, f.statusText);
        if (ext) {
            uint16_t xf = 0;
            if (e.imageSize) xf |= 0x0001;
            if (f.retrState) xf |= 0x0002;
            if (e.noPicture) xf |= 0x0004;
            if (f.sensorState) xf |= 0x0010;
            if (f.channel >= 16) xf |= 0x0020;
            v.push_back(0x32);
            v.push_back(0);
            put16(v, xf);
            // The extension fields in their order: picture size, R.E.T.R,
            // then (after the flags without a field) the sensor state.
            if (e.imageSize) v.push_back(e.imageSize);
            if (f.retrState) v.push_back(*f.retrState);
            if (f.sensorState) v.push_back(*f.sensorState);
        }
        // Only 16 bits are written, so the length is taken modulo 65536. With
        // headerCountsInLength, a 5000-byte picture behind a 32-byte header is stated as 5032.
        uint32_t len = f.length + (headerCountsInLength ? uint32_t(v.size()) : 0);
        v[2] = uint8_t(len);
        v[3] = uint8_t(len >> 8);
        return v;
    }
    // In the older layout, four flag bits are always set and the order is fixed. Alarm comes
    // before motion here, unlike the tagged layout, and the length never includes the header.
    uint32_t flags = 0x0001 | 0x0020 | 0x0040 | 0x0800;
    if (!f.statusText.empty()) flags |= 0x0002;
    if (f.retrState) flags |= 0x0004;
    if (e.imageSize) flags |= 0x0008;
    if (e.alarmPresent) flags |= 0x0080;
    if (e.motionPresent) flags |= 0x0100;
    if (e.extraPresent) flags |= 0x0200;
    if (f.packedTime) flags |= 0x2000;
    if (e.noPicture) flags |= 0x1000;
    put32(v, flags);
    put32(v, f.length);
    if (!f.statusText.empty()) putText16(v, f.statusText);
    if (f.retrState) {  // the state in the first byte, the second not used
        v.push_back(*f.retrState);
        v.push_back(0);
    }
    if (e.imageSize) v.push_back(e.imageSize);
    put32(v, f.timeStamp5ms);
    v.push_back(f.onlineUsers);
    if (e.alarmPresent) put16(v, e.alarm);
    if (e.motionPresent) put16(v, e.motion);
    if (e.extraPresent) put16(v, e.extra);
    v.push_back(f.channel);
    if (f.packedTime) put32(v, f.packedTime);
    return v;
}

bool EncodeTestPicture(int width, int height, int channel, uint64_t frameNumber, int quality, std::vector<uint8_t>& jpeg)
{
    // A zero or negative size fails before anything is allocated.
    if (width <= 0 || height <= 0) return false;
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    // The gradient shifts with the frame number, so consecutive pictures differ; colour values
    // wrap modulo 256.
    const unsigned f = unsigned(frameNumber);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &bgr[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(x + f * 4);
            p[1] = uint8_t(y * 2 + f * 2);
            p[2] = uint8_t((x + y) / 2 + f * 8);
        }
    // The text scale grows with height: 240 rows give scale 4, and anything below 120 rows gives
    // 1.
    const int scale = height >= 120 ? height / 60 : 1;
    char text[32];
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The label counts channels from 1, and the time is local wall-clock time at encoding.
    std::snprintf(text, sizeof text, "CH%02d %02d:%02d:%02d", channel + 1, tm.tm_hour, tm.tm_min, tm.tm_sec);
    drawText(bgr, width, height, scale * 2, scale * 2, scale, text);

    tjhandle h = tjInitCompress();
    if (!h) return false;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 tells TurboJPEG the rows are packed at width × 3 bytes; chroma is subsampled
    // 4:2:0.
    int rc = tjCompress2(h, bgr.data(), width, 0, height, TJPF_BGR, &out, &size, TJSAMP_420, quality, 0);
    if (rc == 0) {
        jpeg.assign(out, out + size);
        // The device's pictures carry no JFIF segment: start of image, then the
        // quantisation table (FF D8 FF DB).
        while (jpeg.size() > 6 && jpeg[2] == 0xFF && jpeg[3] >= 0xE0 && jpeg[3] <= 0xEF) {
            size_t segment = 2 + ((size_t(jpeg[4]) << 8) | jpeg[5]);
            if (segment + 2 > jpeg.size()) break;
            jpeg.erase(jpeg.begin() + 2, jpeg.begin() + 2 + long(segment));
        }
    }
    tjFree(out);
    tjDestroy(h);
    return rc == 0;
}

bool LoadPictureFolder(const std::string& folder, std::vector<std::vector<uint8_t>>& pictures, std::string& error)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> names;
    std::error_code ec;
    // The error_code overloads report an unreadable folder instead of throwing, and the loop ends
    // at the first error.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string ext = it->path().extension().string();
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".jpg" || ext == ".jpeg") names.push_back(it->path());
    }
    if (ec) {
        error = folder + ": " + ec.message();
        return false;
    }
    // Sorting by path makes the stream send the pictures in file-name order.
    std::sort(names.begin(), names.end());
    std::vector<std::vector<uint8_t>> loaded;
    for (const fs::path& name : names) {
        std::ifstream in(name, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t n = bytes.size();
        // Reaching end of file means the whole file was read; a failure without end of file is a
        // read error.
        if (!in.eof() && in.fail()) {
            error = name.string() + ": cannot be read";
            return false;
        }
        // The first file that is not 6 to 102,400 bytes long, or does not run FF D8 FF DB … FF D9,
        // fails the whole load.
        if (n < 6 || n > 102400 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF || bytes[3] != 0xDB ||
            bytes[n - 2] != 0xFF || bytes[n - 1] != 0xD9) {
            error = name.string() + ": not a picture as the device sends it (FF D8 FF DB ... FF D9, at most 102,400 bytes)";
            return false;
        }
        loaded.push_back(std::move(bytes));
    }
    if (loaded.empty()) {
        error = folder + ": no .jpg pictures";
        return false;
    }
    // pictures is replaced only when every file passed.
    pictures = std::move(loaded);
    return true;
}

VideoStream::VideoStream(StreamOptions options) : m_options(std::move(options))
{
    // Supplied pictures take precedence. Otherwise, distinctPictures test pictures are encoded and
    // failed encodes are skipped; if none remain, Serve encodes a fresh picture for every frame.
    m_pictures = std::move(m_options.pictures);
    if (!m_pictures.empty()) return;
    for (unsigned i = 0; i < m_options.distinctPictures; ++i) {
        std::vector<uint8_t> jpeg;
        if (EncodeTestPicture(m_options.width, m_options.height, m_options.channel, i, m_options.quality, jpeg))
            m_pictures.push_back(std::move(jpeg));
    }
}

VideoStream::~VideoStream() = default;

void VideoStream::Install(Device& device)
{
    CommandEntry entry;
    entry.path = "/Getvideo.cgi";
    entry.needsSession = true;
    entry.cookie = CookiePlace::First;
    // The handler captures this, so the VideoStream must outlive the device's use of the entry.
    entry.handler = [this](CommandContext& ctx) { return Serve(ctx); };
    device.SetCommand(std::move(entry));
}

void VideoStream::InjectFault(StreamFault fault)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_faults.push_back(fault);
}

void VideoStream::SetNextEvents(const FrameEvents& events, unsigned frames)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_events = events;
    m_eventFrames = frames;
}

void VideoStream::InjectPicture(std::vector<uint8_t> payload)
{
    std::lock_guard<std::mutex> g(m_mu);
    m_injected.push_back(std::move(payload));
}

// Release ends one Stall. CloseStreams makes each running Serve return at its next generation
// check, while a connection started afterwards takes the new generation.
void VideoStream::Release() { m_release = true; }
void VideoStream::CloseStreams() { ++m_closeGeneration; }

bool VideoStream::WaitForStreams(unsigned started, unsigned timeoutMs) const
{
    // Polls every 5 ms. m_streams counts every connection ever served, not only the running ones.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_streams.load() < started) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool VideoStream::WaitForFrames(uint64_t n, unsigned timeoutMs) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_framesSent.load() < n) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<std::vector<uint8_t>> VideoStream::SentPayloads() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return {m_sent.begin(), m_sent.end()};
}

bool VideoStream::SendFrame(CommandContext& ctx, const std::vector<uint8_t>& bytes, std::size_t count)
{
    // With writeChunk 0 the frame goes out in one call. Otherwise 5000 bytes in 2048-byte chunks
    // go out as 2048, 2048 and 904, checking Stopping after each.
    if (m_options.writeChunk == 0) return ctx.Send(bytes.data(), count);
    for (std::size_t at = 0; at < count; at += m_options.writeChunk) {
        std::size_t n = std::min(m_options.writeChunk, count - at);
        if (!ctx.Send(bytes.data() + at, n)) return false;
        if (ctx.Stopping()) return false;
    }
    return true;
}

Reply VideoStream::Serve(CommandContext& ctx)
{
    Reply reply;
    reply.handled = true;
    if (m_options.onServeThread) m_options.onServeThread();
    ++m_streams;
    ++m_running;
    // Running lowers m_running on every return path of Serve.
    struct Running {
        std::atomic<unsigned>& n;
        ~Running() { --n; }
    } running{m_running};
    // The generation is read once per connection; a later CloseStreams makes it differ.
    const uint64_t generation = m_closeGeneration.load();
    // Auto picks the tagged layout only for a session that asked for the new header.
    bool tagged = m_options.format == HeaderFormat::Tagged ||
                  (m_options.format == HeaderFormat::Auto && ctx.session && ctx.session->newHeader);
    // A ZK50 counts the tagged header in the payload length.
    const bool headerInLength = m_options.headerCountsInLength || std::string(ctx.device.Model().code) == "ZK50";

    static const char kHead[] = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
    // The head carries no Content-Length, so the stream ends only when the connection does.
    if (!ctx.Send(kHead, sizeof kHead - 1)) return reply;

    // The fixed seed makes garbage frames the same bytes on every run.
    std::mt19937 rng(12345);
    std::vector<uint8_t> frame, jpeg;
    const auto started = std::chrono::steady_clock::now();
    // The frame schedule: frame n is due at anchor + (n - anchorFrame) periods.
    auto anchor = started;
    uint64_t anchorFrame = 0;
    for (uint64_t n = 0;; ++n) {
        if (ctx.Stopping() || m_closeGeneration.load() != generation) return reply;
        StreamFault fault = StreamFault::None;
        FrameEvents events;
        bool injected = false;
        {
            std::lock_guard<std::mutex> g(m_mu);
            // Each frame consumes at most one queued fault, one event frame and one injected
            // picture.
            if (!m_faults.empty()) {
                fault = m_faults.front();
                m_faults.pop_front();
            }
            if (m_eventFrames > 0) {
                events = m_events;
                --m_eventFrames;
            }
            if (!m_injected.empty()) {
                jpeg = std::move(m_injected.front());
                m_injected.pop_front();
                injected = true;
            }
        }
        // The periodic events key on frames sent by this object across all its connections, not on
        // n. With alarmEvery 10, frames 0, 10, 20 and so on carry the alarm.
        const uint64_t number = m_framesSent.load();
        if (m_options.alarmEvery && number % m_options.alarmEvery == 0) {
            events.alarmPresent = true;
            events.alarm |= 1;
        }
        if (m_options.motionEvery && number % m_options.motionEvery == 0) {
            events.motionPresent = true;
            events.motion |= uint16_t(1u << (m_options.channel & 15));
        }
        if (m_options.noPictureEvery && number % m_options.noPictureEvery == 0) events.noPicture = true;

        int width = m_options.width, height = m_options.height, quality = m_options.quality;
        int channel = m_options.channel;
        // With followSession, size, quality and channel come from the device's session record with
        // the same id. Quality code 0 gives 90, 1 gives 60, and anything else gives 30.
        if (m_options.followSession && ctx.session) {
            for (const auto& s : ctx.device.Sessions())
                if (s.id == ctx.session->id) {
                    ModelPictureSize(m_options.model, m_options.videoMode, s.resolution, &width, &height);
                    quality = s.quality == 0 ? 90 : s.quality == 1 ? 60 : 30;
                    channel = s.channel;
                }
        }
        // The picture's label counts channels from 1. A session's channel is
        // already the device's own number (1..16 a camera, 0 the recorder's
        // own output, shown as "CH00").
        const int pictureLabel = m_options.followSession && ctx.session ? channel - 1 : channel;
        if (!injected) {  // an injected picture is sent as it is
            // Stored pictures are cycled by the frames-sent count.
            if (!m_pictures.empty())
                jpeg = m_pictures[number % m_pictures.size()];
            else if (!EncodeTestPicture(width, height, pictureLabel, number, quality, jpeg))
                return reply;
        }

        HeaderFields f;
        f.channel = uint8_t(channel);
        // The time stamp is in 5 ms units since this connection began.
        f.timeStamp5ms = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started).count() / 5);
        f.packedTime = packNow();
        f.statusText = "REC";
        f.events = events;
        f.retrState = ctx.device.ReportedRetrState();
        f.sensorState = ctx.device.ReportedSensorState();

        switch (fault) {
        // Garbage, oversized, zero-length and not-picture frames are sent in addition to the
        // normal frame, which still follows after the switch.
        case StreamFault::GarbageFrame: {
            frame.resize(2000);
            for (auto& b : frame) b = uint8_t(rng());
            for (size_t i = 0; i + 1 < frame.size(); ++i)
                if (frame[i] == 0xFF && frame[i + 1] == 0xD9) frame[i + 1] = 0;  // no end-of-image inside
            if (!SendFrame(ctx, frame, frame.size())) return reply;
            break;
        }
        case StreamFault::OversizedLength: {
            f.length = 200000;
            frame = BuildFrameHeader(f, tagged, headerInLength);
            // The header claims 200,000 bytes (or FFFF in the 16-bit tagged field), but at most
            // the first 3000 picture bytes follow.
            if (tagged) {  // the tagged length field has 16 bits: the largest it can say
                frame[2] = 0xFF;
                frame[3] = 0xFF;
            }
            frame.insert(frame.end(), jpeg.begin(), jpeg.begin() + std::min<size_t>(jpeg.size(), 3000));
            if (!SendFrame(ctx, frame, frame.size())) return reply;
            break;
        }
        case StreamFault::ZeroLength:
            f.length = 0;
            // Passing false keeps a tagged header's length at 0 as well; the header is sent alone.
            frame = BuildFrameHeader(f, tagged, false);
            if (!SendFrame(ctx, frame, frame.size())) return reply;
            break;
        case StreamFault::NotPicture: {
            // The 500 bytes start like a picture, but the third byte is 00 instead of FF DB. The
            // header states their length exactly.
            std::vector<uint8_t> bogus(500, 0x11);
            bogus[0] = 0xFF;
            bogus[1] = 0xD8;
            bogus[2] = 0x00;
            f.length = uint32_t(bogus.size());
            frame = BuildFrameHeader(f, tagged, headerInLength);
            frame.insert(frame.end(), bogus.begin(), bogus.end());
            if (!SendFrame(ctx, frame, frame.size())) return reply;
            break;
        }
        default: break;
        }

        // The normal frame with the current picture, sent after any fault frame above.
        f.length = uint32_t(jpeg.size());
        frame = BuildFrameHeader(f, tagged, headerInLength);
        frame.insert(frame.end(), jpeg.begin(), jpeg.end());
        if (fault == StreamFault::CutMidFrame) {
            // Half the frame is sent, the connection's loop ends, and the frame is not counted.
            SendFrame(ctx, frame, frame.size() / 2);
            return reply;
        }
        if (fault == StreamFault::Trickle) {
            // Sends one byte per write with a sleep between writes. The frame is counted but not
            // kept in m_sent.
            for (std::size_t at = 0; at < frame.size(); ++at) {
                if (!ctx.Send(frame.data() + at, 1) || ctx.Stopping() || m_closeGeneration.load() != generation)
                    return reply;
                if (!ctx.Sleep(m_options.trickleIntervalMs)) return reply;
            }
            ++m_framesSent;
            continue;
        }
        if (fault == StreamFault::Stall) {
            // Clearing m_release first means an earlier Release cannot skip this stall. A stop or
            // close during the wait ends the connection without sending.
            m_release = false;
            while (!m_release.load() && !ctx.Stopping() && m_closeGeneration.load() == generation)
                if (!ctx.Sleep(20)) return reply;
            if (!m_release.load()) return reply;
        }
        // Kept before it is sent: the client may show it before the last write returns.
        if (!events.noPicture && m_options.keepSent) {
            std::lock_guard<std::mutex> g(m_mu);
            m_sent.push_back(jpeg);
            while (m_sent.size() > m_options.keepSent) m_sent.pop_front();
        }
        if (!SendFrame(ctx, frame, frame.size())) return reply;
        ++m_framesSent;
        if (m_options.fps) {
            const auto period = std::chrono::microseconds(1000000ull / m_options.fps);
            // At 25 fps the period is 40,000 µs, and frame n is due at anchor + (n + 1 −
            // anchorFrame) × 40 ms. When more than one period late, the schedule restarts from now
            // and the next frame goes out without a sleep.
            auto due = anchor + std::chrono::microseconds((n + 1 - anchorFrame) * 1000000ull / m_options.fps);
            auto now = std::chrono::steady_clock::now();
            if (now > due + period) {
                // Behind by more than a frame (a stall, a slow reader): go on
                // at the frame rate from here, not with a burst of the missed ones.
                anchor = now;
                anchorFrame = n + 1;
                due = now;
            }
            // A failed Sleep means the device is stopping, so the connection ends.
            if (due > now && !ctx.Sleep(unsigned(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count())))
                return reply;
        }
    }
}

}  // namespace simdevice

namespace simdevice {

void ModelPictureSize(const std::string& model, int videoMode, int sizeCode, int* width, int* height)
{
    // Any nonzero videoMode selects the 576-line base, and zero selects the 480-line base.
    const bool pal = videoMode != 0;
    int w = 0, h = 0;
    if (model == "ZK40" || model == "ZK60" || model == "ZK70" || model == "ZK80") {
        const int full = pal ? 576 : 480;
        // Size codes 0 and 1 both give half the full height, so videoMode 0 gives 704 × 240 or 352
        // × 240. Any other code gives 176 wide at a quarter height, such as 176 × 120.
        w = sizeCode == 0 ? 704 : sizeCode == 1 ? 352 : 176;
        h = sizeCode == 0 ? full / 2 : sizeCode == 1 ? full / 2 : full / 4;
    } else if (model == "ZK50") {
        // These sizes do not depend on videoMode.
        w = sizeCode == 0 ? 640 : sizeCode == 1 ? 320 : 160;
        h = sizeCode == 0 ? 480 : sizeCode == 1 ? 240 : 120;
    } else {  // the 16/8/4-channel family sends half-height fields
        // Every other model code lands here. Size code 2 halves the field height, giving 160 × 114
        // or 160 × 138, and other codes use the full field.
        const int field = pal ? 276 : 228;
        w = sizeCode == 0 ? 640 : sizeCode == 1 ? 320 : 160;
        h = sizeCode == 2 ? field / 2 : field;
    }
    *width = w;
    *height = h;
}

}  // namespace simdevice
