/*
 * Checks that StreamFramer recovers each picture of a byte stream exactly, however the reads split
 * that stream. The helpers build a stream of headers from simdevice::BuildFrameHeader, each
 * followed by a JPEG picture, and record the pictures that must arrive and the offsets of the
 * headers. ScriptedSource replays the stream with reads ending at chosen cut offsets, and
 * runFramer calls NextFrame until it stops returning a frame, collecting the payloads. The split
 * cases derive their cut lists from the recorded offsets. Further tests add junk, bad lengths and
 * truncation, and also cover the video request builder and JpegDecoder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "device/sim_stream.h"
#include "kernel/app_globals.h"
#include "media/video_threads.h"

namespace {
using Buf = std::vector<uint8_t>;

// A stream whose reads end exactly where the script says.
class ScriptedSource {
public:
    // The cuts are sorted because Read finds the next cut with upper_bound.
    ScriptedSource(Buf data, std::vector<size_t> cuts) : m_data(std::move(data)), m_cuts(std::move(cuts))
    {
        std::sort(m_cuts.begin(), m_cuts.end());
    }
    // Returns at most max bytes and never crosses the first cut above the current position. For
    // example, with cuts {10, 25}, position 10 and max 100, upper_bound finds 25 and 15 bytes are
    // returned. With no cut ahead, the read runs to the end of the data.
    int Read(uint8_t* dst, int max)
    {
        if (m_pos >= m_data.size()) return -1;  // the device closed the connection
        size_t limit = m_data.size();
        auto it = std::upper_bound(m_cuts.begin(), m_cuts.end(), m_pos);
        if (it != m_cuts.end()) limit = *it;
        size_t n = std::min(limit - m_pos, size_t(max));
        std::copy(m_data.begin() + long(m_pos), m_data.begin() + long(m_pos + n), dst);
        m_pos += n;
        ++m_reads;
        return int(n);
    }
    // Only reads that returned data are counted; the final -1 is not.
    size_t Reads() const { return m_reads; }

private:
    Buf m_data;
    std::vector<size_t> m_cuts;
    size_t m_pos = 0;
    size_t m_reads = 0;
};

struct Built {
    Buf stream;
    std::vector<Buf> pictures;       // what must arrive, in order
    std::vector<size_t> frameStart;  // offset of each frame's header
    std::vector<size_t> headerEnd;   // offset of each frame's first payload byte
};

// The width cycles through 64, 72 and 80 as n % 3 changes, so neighbouring pictures differ. EXPECT
// is used because gtest's ASSERT cannot be used in a function that returns a value.
Buf picture(int n)
{
    Buf jpeg;
    EXPECT_TRUE(simdevice::EncodeTestPicture(64 + 8 * (n % 3), 48, n, uint64_t(n), 60, jpeg));
    return jpeg;
}

// Appends a header and its payload, recording the stream offsets before and after the header.
// Passing expected as false leaves the picture out of pictures, for frames the framer must drop.
// The timestamp grows by 8 for each picture already expected.
void addFrame(Built& b, const Buf& jpeg, bool tagged, uint16_t motion = 0, bool expected = true)
{
    simdevice::HeaderFields f;
    f.length = uint32_t(jpeg.size());
    f.timeStamp5ms = uint32_t(b.pictures.size() * 8);
    f.packedTime = 0x61234567;
    f.statusText = "ABC";
    if (motion) {
        f.events.motionPresent = true;
        f.events.motion = motion;
    }
    Buf h = simdevice::BuildFrameHeader(f, tagged, false);
    b.frameStart.push_back(b.stream.size());
    b.stream.insert(b.stream.end(), h.begin(), h.end());
    b.headerEnd.push_back(b.stream.size());
    b.stream.insert(b.stream.end(), jpeg.begin(), jpeg.end());
    if (expected) b.pictures.push_back(jpeg);
}

Built buildStream(bool tagged, int frames, bool replyHead)
{
    Built b;
    // The optional HTTP reply head comes before the first frame, so the framer has to get past it.
    if (replyHead) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
        b.stream.assign(head.begin(), head.end());
    }
    // i & 1 alternates the motion value between 0 and 1, so every other header carries a motion
    // event.
    for (int i = 0; i < frames; ++i) addFrame(b, picture(i), tagged, uint16_t(i & 1));
    return b;
}

std::vector<Buf> runFramer(bool tagged, ScriptedSource& src, size_t capacity = 102400)
{
    StreamHeaderParser parser;
    // Tells the parser which header layout to expect, matching the tagged flag that buildStream
    // used.
    parser.dw_NewHeaderFormat = tagged ? 1 : 0;
    StreamFramer framer(parser);
    std::vector<Buf> got;
    Buf dest(capacity);
    StreamFramer::ReadFn read = [&](uint8_t* d, int m) { return src.Read(d, m); };
    // The guard caps the loop at 1000 frames, so a framer that kept reporting frames could not
    // hang the test. The loop ends at the first result that is not Frame, such as after the source
    // returns -1.
    for (int guard = 0; guard < 1000; ++guard) {
        RTPH_Struct rec;
        if (framer.NextFrame(read, dest.data(), dest.size(), &rec) != StreamFramer::Result::Frame) break;
        // The reported length must fit the destination buffer; otherwise the copy below would read
        // past it.
        EXPECT_LE(rec.dwDataLength, capacity);
        got.emplace_back(dest.begin(), dest.begin() + rec.dwDataLength);
    }
    return got;
}

struct SplitCase {
    const char* name;
    std::function<std::vector<size_t>(const Built&)> cuts;
};

std::vector<SplitCase> splitCases()
{
    return {
        {"one_byte_at_a_time",
         [](const Built& b) {
             std::vector<size_t> c;
             // Cuts at every offset from 1 to size - 1 make each Read return exactly one byte.
             for (size_t i = 1; i < b.stream.size(); ++i) c.push_back(i);
             return c;
         }},
        {"mid_header",
         [](const Built& b) {
             std::vector<size_t> c;
             for (size_t i = 0; i < b.frameStart.size(); ++i) {
                 c.push_back(b.frameStart[i] + 1);
                 // Three cuts per header, one byte after its start, at its middle and one byte
                 // before its end, split every header into four reads.
                 c.push_back((b.frameStart[i] + b.headerEnd[i]) / 2);
                 c.push_back(b.headerEnd[i] - 1);
             }
             return c;
         }},
        {"exactly_at_header_end",
         [](const Built& b) {
             // frameStart[i + 1] is where payload i ends, so cutting at both lists makes each read
             // hold exactly one header or one payload. If there is a reply head, it arrives alone
             // as well.
             std::vector<size_t> c(b.headerEnd.begin(), b.headerEnd.end());
             c.insert(c.end(), b.frameStart.begin(), b.frameStart.end());
             return c;
         }},
        {"header_end_plus_one_to_three",
         [](const Built& b) {
             std::vector<size_t> c;
             // i % 3 cycles 0, 1, 2, so the cut falls 1, 2 or 3 bytes into each payload.
             for (size_t i = 0; i < b.headerEnd.size(); ++i) c.push_back(b.headerEnd[i] + 1 + i % 3);
             return c;
         }},
        {"several_frames_in_one_read", [](const Built&) { return std::vector<size_t>{}; }},
        {"random_small_reads",
         [](const Built& b) {
             // The fixed seeds make the cut pattern the same on every run. Steps here are 1 to 97
             // bytes, and 1 to 5000 in the large-read case.
             std::mt19937 rng(7);
             std::vector<size_t> c;
             for (size_t at = 0; at < b.stream.size(); at += 1 + rng() % 97) c.push_back(at);
             return c;
         }},
        {"random_large_reads",
         [](const Built& b) {
             std::mt19937 rng(11);
             std::vector<size_t> c;
             for (size_t at = 0; at < b.stream.size(); at += 1 + rng() % 5000) c.push_back(at);
             return c;
         }},
    };
}
}  // namespace

TEST(StreamFramer, FramesSplitAtEveryBoundaryArriveByteExact)
{
    // Two header formats, with and without a reply head, times seven split cases gives 28 runs of
    // six frames each.
    for (bool tagged : {true, false})
        for (bool head : {false, true})
            for (const SplitCase& sc : splitCases()) {
                SCOPED_TRACE(std::string(sc.name) + (tagged ? " tagged" : " flag-word") + (head ? " with head" : ""));
                Built b = buildStream(tagged, 6, head);
                ScriptedSource src(b.stream, sc.cuts(b));
                std::vector<Buf> got = runFramer(tagged, src);
                ASSERT_EQ(got.size(), b.pictures.size());
                for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == b.pictures[i]) << i;
            }
}

TEST(StreamFramer, ReadsAreLargerThanOnePacketWhenTheDataIsThere)
{
    Built b = buildStream(true, 4, true);
    ScriptedSource src(b.stream, {});
    std::vector<Buf> got = runFramer(true, src);
    ASSERT_EQ(got.size(), 4u);
    // Reading headers and payloads separately would take at least 8 reads for 4 frames, so fewer
    // than 8 shows that reads take in more when the data is there.
    EXPECT_LT(src.Reads(), 8u);
}

namespace {
struct BadFrame {
    const char* name;
    bool tagged;
    std::function<Buf()> bytes;
};

// The length field is set freely, apart from the payload attached, so a header can claim more or
// less than what follows it.
Buf headerWithLength(bool tagged, uint32_t length, const Buf& payload)
{
    simdevice::HeaderFields f;
    f.length = length;
    Buf h = simdevice::BuildFrameHeader(f, tagged, false);
    h.insert(h.end(), payload.begin(), payload.end());
    return h;
}
}  // namespace

TEST(StreamFramer, BadFramesAreDroppedAndTheNextOneArrives)
{
    const Buf somePicture = picture(9);
    std::vector<BadFrame> bad = {
        {"garbage_tagged", true,
         [] {
             std::mt19937 rng(3);
             Buf g(3000);
             for (auto& x : g) x = uint8_t(rng());
             return g;
         }},
        {"garbage_flag_word", false,
         [] {
             std::mt19937 rng(4);
             Buf g(3000);
             for (auto& x : g) x = uint8_t(rng());
             return g;
         }},
        {"oversized_length", false,
         [&] { return headerWithLength(false, 200000, somePicture); }},
        {"oversized_length_cut_picture", false,
         [&] {
             return headerWithLength(false, 150000,
                                     Buf(somePicture.begin(), somePicture.begin() + long(somePicture.size() / 2)));
         }},
        {"zero_length_tagged", true, [&] { return headerWithLength(true, 0, {}); }},
        {"zero_length_flag_word", false, [&] { return headerWithLength(false, 0, {}); }},
        {"wrong_version", true,
         [&] {
             Buf h = headerWithLength(true, uint32_t(somePicture.size()), somePicture);
             // Only the first header byte changes and a valid picture still follows, so the framer
             // must drop the frame and recover.
             h[0] = 2;
             return h;
         }},
        {"payload_not_a_picture", true, [&] { return headerWithLength(true, 300, Buf(300, 0x41)); }},
        {"starts_like_a_picture_but_is_none", false,
         [&] {
             Buf p(400, 0x22);
             p[0] = 0xFF;
             // The payload opens with FF D8, the JPEG start-of-image marker, but the rest of it is
             // no picture.
             p[1] = 0xD8;
             return headerWithLength(false, 400, p);
         }},
        {"cut_frame_followed_by_a_new_one", true,
         [&] {
             Buf h = headerWithLength(true, uint32_t(somePicture.size()), somePicture);
             // Keeping the first third ends this frame inside its payload, so the next frame's
             // header sits where the framer still expects payload.
             h.resize(h.size() / 3);
             return h;
         }},
    };
    for (const BadFrame& bf : bad)
        for (int cutEvery : {0, 1, 7}) {
            SCOPED_TRACE(std::string(bf.name) + " reads of " + std::to_string(cutEvery));
            Built b;
            // One good frame comes before the junk and two after it, so pictures holds three
            // entries.
            addFrame(b, picture(1), bf.tagged);
            Buf junk = bf.bytes();
            b.stream.insert(b.stream.end(), junk.begin(), junk.end());
            addFrame(b, picture(2), bf.tagged);
            addFrame(b, picture(3), bf.tagged);
            std::vector<size_t> cuts;
            if (cutEvery)
                for (size_t i = cutEvery; i < b.stream.size(); i += size_t(cutEvery)) cuts.push_back(i);
            ScriptedSource src(b.stream, cuts);
            std::vector<Buf> got = runFramer(bf.tagged, src);
            if (std::string(bf.name) == "cut_frame_followed_by_a_new_one") {
                // The cut frame's remains run into the next frame: that one
                // may be lost, never the one after it, and nothing is corrupt.
                ASSERT_GE(got.size(), 2u);
                EXPECT_TRUE(got.front() == b.pictures[0]);
                EXPECT_TRUE(got.back() == b.pictures[2]);
                continue;
            }
            // In every other case the junk is dropped and no good picture is lost or changed.
            ASSERT_EQ(got.size(), 3u);
            for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(got[i] == b.pictures[i]) << i;
        }
}

TEST(StreamFramer, ALengthAboveTheBufferNeverSizesACopy)
{
    // A buffer of 1,000 bytes: the 2,000-byte frame is refused, the small one arrives.
    Built b;
    Buf big = picture(0);
    Buf small(big.begin(), big.end());
    // This frame is left out of pictures. The next lines set its payload to begin with FF D8 FF
    // DB, the JPEG start-of-image and quantisation-table markers, so only the length, not the
    // content, can get it refused.
    addFrame(b, Buf(2000, 0xEE), false, 0, false);
    b.stream[b.headerEnd[0]] = 0xFF;
    b.stream[b.headerEnd[0] + 1] = 0xD8;
    b.stream[b.headerEnd[0] + 2] = 0xFF;
    b.stream[b.headerEnd[0] + 3] = 0xDB;
    addFrame(b, small, false);
    ScriptedSource src(b.stream, {});
    std::vector<Buf> got = runFramer(false, src, 1000);
    // Confirms that the small frame fits the 1,000-byte buffer, so its arrival depends only on the
    // big frame being skipped correctly.
    ASSERT_LE(small.size(), 1000u);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == small);
}

TEST(StreamFramer, AStreamThatEndsInsideAFrameIsAFailedRead)
{
    Built b = buildStream(true, 2, false);
    // Dropping the last 10 bytes cuts into the second payload. The source then returns -1, and the
    // framer must not deliver the partial frame.
    b.stream.resize(b.stream.size() - 10);
    ScriptedSource src(b.stream, {});
    std::vector<Buf> got = runFramer(true, src);
    EXPECT_EQ(got.size(), 1u);
}

TEST(GetVideoRequest, ExactTextAndRefusedSessionValues)
{
    char session[64] = "A1B2C3";
    EXPECT_EQ(BuildGetVideoRequest(session, "192.168.1.5"),
              "GET /Getvideo.cgi?Cookie=A1B2C3 HTTP/1.1\r\n"
              "Accept: */* \r\n"
              "Accept-Language: zh-tw\r\n"
              "Accept-Encoding: gzip, deflate\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)\r\n"
              "Host: 192.168.1.5\r\n"
              "Connection: Keep-Alive\r\n"
              "\r\n");
    char empty[64] = "";
    // An empty session still produces a request, with an empty Cookie value.
    EXPECT_NE(BuildGetVideoRequest(empty, "10.0.0.1").find("GET /Getvideo.cgi?Cookie= HTTP/1.1\r\n"), std::string::npos);
    char evil[64] = "x HTTP/1.1\r\nHost: y";
    // A session value holding CR LF or '&' and '=', or a host holding CR LF, makes the builder
    // return an empty string instead of a request.
    EXPECT_EQ(BuildGetVideoRequest(evil, "10.0.0.1"), "");
    char amp[64] = "a&b=c";
    EXPECT_EQ(BuildGetVideoRequest(amp, "10.0.0.1"), "");
    EXPECT_EQ(BuildGetVideoRequest(session, "1.2.3.4\r\nX: y"), "");
}

TEST(JpegDecoder, DecodesBottomUpBgrAndRefusesPicturesLargerThanTheSlot)
{
    Buf jpeg;
    ASSERT_TRUE(simdevice::EncodeTestPicture(64, 32, 0, 0, 90, jpeg));
    JpegDecoder d;
    // The buffer is exactly 64 × 32 × 3 bytes, three bytes per pixel, and is filled with 0xCC so
    // that any byte the decoder writes can be seen.
    Buf out(64 * 32 * 3, 0xCC);
    uint16_t w = 0, h = 0;
    ASSERT_TRUE(d.Decode(jpeg.data(), jpeg.size(), out.data(), out.size(), &w, &h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    // Row 0 of the buffer is the picture's bottom row: the test pattern's
    // green grows with y (2 per row), so the bottom row is greener than the top.
    int bottomGreen = out[40 * 3 + 1], topGreen = out[(31 * 64 + 40) * 3 + 1];
    EXPECT_GT(bottomGreen, topGreen + 30);

    // One byte short of the picture. The decoder must refuse before writing, so the buffer stays
    // all 0xCC.
    Buf small(64 * 32 * 3 - 1, 0xCC);
    w = h = 0;
    EXPECT_FALSE(d.Decode(jpeg.data(), jpeg.size(), small.data(), small.size(), &w, &h));
    EXPECT_EQ(w, 0);  // a refused picture claims no size
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t x) { return x == 0xCC; }));

    // The first 20 bytes alone are not a whole JPEG, so decoding must fail.
    Buf corrupt(jpeg.begin(), jpeg.begin() + 20);
    EXPECT_FALSE(d.Decode(corrupt.data(), corrupt.size(), out.data(), out.size(), &w, &h));
}
