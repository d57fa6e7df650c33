// Media helpers no thread uses: ADPCM and mu-law decoding, MPEG scanners,
// JPEG helpers, picture filters, the AVI writers and the schedule recorder.
#include <gtest/gtest.h>

#include <QImage>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "kernel/app_globals.h"
#include "kernel/icmp_echo.h"
#include "kernel/recording/recorder_interface.h"
#include "kernel/recording/recorders.h"
#include "media/avi_writer.h"
#include "media/stream_codecs.h"
#include "platform/messages.h"
#include "support/scratch_dir.h"
#include "support/test_frames.h"

namespace fs = std::filesystem;

// --- Audio ----------------------------------------------------------------------

TEST(Adpcm, CodesStepsAndClamps)
{
    // Tests standalone media helpers by feeding small hand-built inputs and checking exact
    // outputs. Each decoder and scanner is checked on its normal path and on out-of-range, short
    // or foreign input, where it returns 0 or false and leaves its output alone. The AVI tests
    // write real files into a ScratchDir and parse them back with a small recursive RIFF walker.
    // The schedule-recorder tests run the recorder thread against a FakeClock that the test
    // advances, poll until the thread reacts, and then read the written file byte by byte.
    AdpcmState s;
    EXPECT_EQ(AdpcmDecodeCode(7, &s), 13);  // 7 x 15 / 8
    // From index 0, code 7 moves the step index up by 8.
    EXPECT_EQ(s.index, 8);
    AdpcmState t;
    // Bit 3 is the sign, so 15 is code 7 negated, and a fresh state gives -13.
    EXPECT_EQ(AdpcmDecodeCode(15, &t), -13);
    EXPECT_EQ(AdpcmDecodeCode(0, &t), -11);  // index 8: step 16, delta 2
    EXPECT_EQ(t.index, 7);
    AdpcmState u{88, 32000};
    EXPECT_EQ(AdpcmDecodeCode(7, &u), 32767);  // clamped
    // The step index is clamped at 88, the last entry of kImaStepTable.
    EXPECT_EQ(u.index, 88);
    AdpcmState v{0, 5};
    // Codes outside 0..15 decode to 0 and leave the state untouched, and so does a null state.
    EXPECT_EQ(AdpcmDecodeCode(16, &v), 0);
    EXPECT_EQ(AdpcmDecodeCode(-1, &v), 0);
    EXPECT_EQ(v.predictor, 5);  // unchanged
    EXPECT_EQ(AdpcmDecodeCode(3, nullptr), 0);
    EXPECT_EQ(kImaStepTable[0], 7);
    EXPECT_EQ(kImaStepTable[88], 32767);
}

TEST(Adpcm, BlockLowNibbleFirstAndBounded)
{
    const uint8_t data[] = {0x07, 0x70};
    AdpcmState s, initial{5, 5};
    int16_t out[8] = {};
    // The two bytes hold four codes taken low nibble first (7, 0, 0, 7), so four samples come out,
    // and *initial ends as {0, 0}, the state s started from.
    EXPECT_EQ(AdpcmDecodeBlock(data, 2, s, out, 8, &initial), 4u);
    EXPECT_EQ(initial.index, 0);
    EXPECT_EQ(initial.predictor, 0);
    // The first sample comes from the low nibble 7 of byte 0, giving 13 as in the single-code
    // test.
    EXPECT_EQ(out[0], 13);
    AdpcmState r;
    int16_t small[3] = {9, 9, 9};
    // The same block into a 3-sample buffer stops at 3 samples.
    EXPECT_EQ(AdpcmDecodeBlock(data, 2, r, small, 3, nullptr), 3u);  // cut at the buffer
}

TEST(Mulaw, ExpandsLikeG711)
{
    struct Case {
        uint8_t code;
        int16_t value;
    } cases[] = {{0xFF, 0}, {0x00, -32124}, {0x7F, 0}, {0x80, 32124}, {0xFE, 8}, {0x7E, -8}};
    for (const auto& c : cases) EXPECT_EQ(MulawToLinear(c.code), c.value) << int(c.code);
}

TEST(Checksum, TwoBytes0001GiveFFFE)
{
    const uint8_t d[] = {0x00, 0x01};
    const uint16_t sum = InternetChecksum(d, 2);
    // The sum is read as stored bytes. The one's complement of the big-endian word 0x0001 is
    // 0xFFFE, and it comes out as FF FE in memory whatever the host byte order.
    const auto* b = reinterpret_cast<const uint8_t*>(&sum);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xFE);
}

// --- MPEG ------------------------------------------------------------------------

namespace {
// Packs a 33-bit stamp into the 5-byte PES form: the prefix in the top nibble, then bits 32-30,
// 29-15 and 14-0, each group followed by a marker bit set to 1.
void PutStamp(uint8_t* p, int prefix, uint64_t v)
{
    p[0] = uint8_t(prefix << 4 | ((v >> 29) & 0x0E) | 1);
    p[1] = uint8_t(v >> 22);
    p[2] = uint8_t(((v >> 14) & 0xFE) | 1);
    p[3] = uint8_t(v >> 7);
    p[4] = uint8_t(((v << 1) & 0xFE) | 1);
}
// Builds a PES header for the stream id, with the PTS/DTS flags in byte 7 and a header-data length
// of 5, or 10 when flags is 3 and a DTS follows the PTS. The packet length stays 0 and no payload
// follows.
std::vector<uint8_t> Pes(uint8_t id, int flags, uint64_t pts, uint64_t dts)
{
    std::vector<uint8_t> h = {0, 0, 1, id, 0, 0, 0x80, uint8_t(flags << 6), uint8_t(flags == 3 ? 10 : 5)};
    h.resize(9 + (flags == 3 ? 10 : 5));
    PutStamp(&h[9], flags == 3 ? 3 : 2, pts);
    if (flags == 3) PutStamp(&h[14], 1, dts);
    return h;
}
}  // namespace

TEST(Mpeg, PesTimeStamps)
{
    auto a = Pes(0xE0, 2, 0x1ABCDEF12ull, 0);
    EXPECT_EQ(PesTimeStamp(a.data(), a.size()), 0xABCDEF12u);  // low 32 of 33 bits
    auto b = Pes(0xE5, 3, 1000, 900);
    EXPECT_EQ(PesTimeStamp(b.data(), b.size()), 900u);  // DTS first
    auto c = Pes(0xC0, 2, 1000, 0);
    EXPECT_EQ(PesTimeStamp(c.data(), c.size()), 0u);  // not a video stream id
    auto d = Pes(0xE0, 2, 1000, 0);
    d[11] &= 0xFE;  // marker bit
    EXPECT_EQ(PesTimeStamp(d.data(), d.size()), 0u);
    auto e = Pes(0xE0, 2, 1000, 0);
    EXPECT_EQ(PesTimeStamp(e.data(), 12), 0u);  // cut short
    // Flags 0 carry no stamp, so the result is 0.
    auto f = Pes(0xE0, 0, 0, 0);
    EXPECT_EQ(PesTimeStamp(f.data(), f.size()), 0u);
}

TEST(Mpeg, StartCodeScans)
{
    // Two junk bytes, then a PES header with PTS 4242, then a VOP start code.
    std::vector<uint8_t> buf = {9, 9};
    auto pes = Pes(0xE0, 2, 4242, 0);
    buf.insert(buf.end(), pes.begin(), pes.end());
    const uint8_t vop[] = {0, 0, 1, 0xB6, 0x40, 0};  // coding type 1 (P)
    buf.insert(buf.end(), vop, vop + sizeof vop);
    int type = 0;
    uint32_t pts = 0;
    // The result has one bit per kind of start code found: the PES alone gives 0x2, a VOP without
    // its coding byte gives 0x100, and both give 0x102. The coding type 1 in the top bits of 0x40
    // is reported as type 2.
    EXPECT_EQ(ScanMpegStartCodes(buf.data(), buf.size(), &type, &pts), 0x102u);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(pts, 4242u);
    EXPECT_EQ(ScanMpegStartCodes(pes.data(), pes.size(), &type, &pts), 0x2u);
    const uint8_t none[] = {1, 2, 3};
    EXPECT_EQ(ScanMpegStartCodes(none, 3, &type, &pts), 0u);
    const uint8_t atEnd[] = {0, 0, 1, 0xB6};  // the coding byte is missing
    EXPECT_EQ(ScanMpegStartCodes(atEnd, 4, &type, &pts), 0x100u);
    // A VOP too short to read resets type to 0.
    EXPECT_EQ(type, 0);

    // The frame-start search succeeds with both the 0x80 byte at offset 10 and the 00 00 D0 01
    // bytes at offset 30, and fails when either one is changed.
    std::vector<uint8_t> f(80, 0x11);
    f[10] = 0x80;
    f[30] = 0; f[31] = 0; f[32] = 0xD0; f[33] = 1;
    EXPECT_TRUE(FindFrameStartCode(f.data(), f.size()));
    f[10] = 0x11;
    EXPECT_FALSE(FindFrameStartCode(f.data(), f.size()));
    f[10] = 0x80;
    f[32] = 0xB0;
    EXPECT_FALSE(FindFrameStartCode(f.data(), f.size()));
}

// --- JPEG helpers and byte order ---------------------------------------------------

TEST(JpegHelpers, EndMarkerAndFrameSizePatch)
{
    const uint8_t m[] = {1, 0xFF, 0xD9, 0xFF, 0xFF, 2};
    EXPECT_EQ(FindEndMarker(m, sizeof m), 2u);
    EXPECT_EQ(FindEndMarker(m, 4), 0u);  // cut before the marker ends
    // A start of frame within the first 100 bytes (after a short table).
    std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xDB, 0, 4, 1, 2, 0xFF, 0xC0, 0, 17, 8, 0, 48, 0, 64, 3, 1};
    // The start of frame is at 8. Height sits at p+5..p+6 and width at p+7..p+8, both big-endian,
    // so 240 becomes 0, 240 and 320 (0x0140) becomes 1, 64.
    ASSERT_EQ(PatchJpegFrameSize(j.data(), j.size(), 320, 240), 1);
    const size_t p = 8;
    EXPECT_EQ(j[p + 5], 0);
    EXPECT_EQ(j[p + 6], 240);
    EXPECT_EQ(j[p + 7], 1);
    EXPECT_EQ(j[p + 8], 64);
    uint8_t shortBuf[] = {0, 0xFF, 0xC0, 0, 0, 0};
    EXPECT_EQ(PatchJpegFrameSize(shortBuf, sizeof shortBuf, 1, 1), 0);  // no room: nothing written
    const uint8_t untouched[] = {0, 0xFF, 0xC0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(shortBuf, untouched, sizeof untouched), 0);
    std::vector<uint8_t> late(200, 0);
    late[150] = 0xFF;
    late[151] = 0xC0;
    EXPECT_EQ(PatchJpegFrameSize(late.data(), late.size(), 1, 1), 0);  // beyond the first 100 bytes

    uint8_t be[4];
    // StoreBigEndian32 writes the high byte first, and SwapBytes32 reverses the bytes in place.
    StoreBigEndian32(be, 0x11223344u);
    EXPECT_EQ(be[0], 0x11);
    EXPECT_EQ(be[3], 0x44);
    uint32_t v = 0x11223344u;
    SwapBytes32(v);
    EXPECT_EQ(v, 0x44332211u);
}

TEST(JpegHelpers, DecodeIntoBottomUpPicture)
{
    std::vector<uint8_t> j = MakeTestJpeg(32, 16, 5);
    std::vector<uint8_t> dest(32 * 16 * 3);
    EXPECT_EQ(DecodeJpegBottomUp(j.data(), j.size(), dest.data(), dest.size(), 32, 16), 1);
    // The reference is converted to BGR888 to match the destination's byte order.
    QImage ref = QImage::fromData(j.data(), int(j.size())).convertToFormat(QImage::Format_BGR888);
    // The destination's first row is the picture's last row.
    EXPECT_NEAR(dest[0], ref.constScanLine(15)[0], 2);
    // 3 * 31 * 16 / 16 is 93, the first byte of pixel 31 in the row.
    EXPECT_NEAR(dest[3 * 31 * 16 / 16], ref.constScanLine(15)[3 * 31 * 16 / 16], 2);
    EXPECT_EQ(DecodeJpegBottomUp(j.data(), j.size(), dest.data(), dest.size() - 1, 32, 16), 0);  // too small
    EXPECT_EQ(DecodeJpegBottomUp(j.data(), j.size(), dest.data(), dest.size(), 16, 16), 0);      // other size
    const uint8_t junk[] = {1, 2, 3, 4};
    EXPECT_EQ(DecodeJpegBottomUp(junk, 4, dest.data(), dest.size(), 32, 16), 0);
}

// --- Picture filters ---------------------------------------------------------------

TEST(PictureFilters, LineDoublerInterpolatesAndStaysInBounds)
{
    const int w = 2, lines = 8;
    // Eight source lines, each filled with k * 20, so output line n should read 10 * n, except the
    // last one.
    std::vector<uint8_t> src(size_t(w) * 3 * lines);
    for (int k = 0; k < lines; ++k)
        for (int x = 0; x < w * 3; ++x) src[size_t(k) * w * 3 + x] = uint8_t(k * 20);
    // One spare byte holding 0xEE shows whether anything is written past the declared output size.
    std::vector<uint8_t> out(src.size() * 2 + 1, 0xEE);
    ASSERT_TRUE(DoubleLinesRgb24(src.data(), w, lines, out.data(), out.size() - 1));
    EXPECT_EQ(out.back(), 0xEE);  // nothing past the output
    auto at = [&](int line) { return int(out[size_t(line) * w * 3]); };
    EXPECT_EQ(at(0), 0);
    EXPECT_EQ(at(2), 20);
    EXPECT_EQ(at(1), 10);    // near the top: the average
    EXPECT_EQ(at(7), 70);    // 6-tap on a ramp gives the midpoint
    EXPECT_EQ(at(15), 140);  // the last line has no line below: repeated
    // An output one byte short of twice the input is refused.
    EXPECT_FALSE(DoubleLinesRgb24(src.data(), w, lines, out.data(), src.size() * 2 - 1));
    // A sharp edge overshoots and is clamped.
    std::vector<uint8_t> edge(size_t(w) * 3 * lines, 0);
    for (int k = 4; k < lines; ++k)
        for (int x = 0; x < w * 3; ++x) edge[size_t(k) * w * 3 + x] = 255;
    ASSERT_TRUE(DoubleLinesRgb24(edge.data(), w, lines, out.data(), out.size()));
    EXPECT_EQ(at(5), 0);  // 0.08 x 255 - 0.22 x 255 < 0 -> clamped

    const uint16_t a[4] = {5, 1, 10, 0}, b[4] = {3, 4, 10, 1};
    uint16_t d[4];
    // Each lane is subtracted and clamped at 0: 5 - 3 = 2, while 1 - 4 and 0 - 1 both give 0.
    SubtractSaturate4(a, b, d);
    EXPECT_EQ(d[0], 2);
    EXPECT_EQ(d[1], 0);
    EXPECT_EQ(d[3], 0);
    EXPECT_EQ(SaturateTo255(300), 255);
    EXPECT_EQ(SaturateTo255(-4), 0);
    EXPECT_EQ(SaturateTo255(77), 77);
}

TEST(PictureFilters, DeinterlaceReplacesCombingOnly)
{
    const int w = 2, h = 3;
    uint16_t pic[6] = {0x0010, 0x0050, 0x00F0, 0x0052, 0x0010, 0x0054};
    // Three rows of two 16-bit pixels. Only the middle row can change, and where it does, it takes
    // the per-channel average of the rows above and below.
    ASSERT_TRUE(Deinterlace16(pic, w, h, sizeof pic));
    // Pixel 0: a = 8, b = 120, c = 8 -> (-112)(-112) = 12544 > 73: averaged.
    EXPECT_EQ(pic[2], uint16_t(((0x0010 >> 1) & 0x7F7F) + ((0x0010 >> 1) & 0x7F7F)));
    // Pixel 1: a = 40, b = 41, c = 42 -> (-1)(1) = -1: kept.
    EXPECT_EQ(pic[3], 0x0052);
    // A size one byte short of the picture is refused.
    EXPECT_FALSE(Deinterlace16(pic, w, h, sizeof pic - 1));
}

// --- AVI writers -----------------------------------------------------------------

namespace {
// One RIFF chunk: its fourcc, the list type for LIST chunks, and the payload's offset and size
// within the file.
struct Chunk {
    std::string id;
    std::string listType;
    size_t offset, size;
};
// Reads a little-endian 32-bit value; the caller keeps at + 4 within d.
uint32_t Le32(const std::string& d, size_t at)
{
    return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8 | uint32_t(uint8_t(d[at + 2])) << 16 |
           uint32_t(uint8_t(d[at + 3])) << 24;
}
// Walks the chunks of [from, to); every size must stay inside.
bool Walk(const std::string& d, size_t from, size_t to, std::vector<Chunk>& out)
{
    while (from < to) {
        if (from + 8 > to) return false;
        Chunk c{d.substr(from, 4), "", from + 8, Le32(d, from + 4)};
        // Both the header and the whole payload must fit inside the range before the chunk is
        // recorded.
        if (c.offset + c.size > to) return false;
        if (c.id == "LIST") {
            c.listType = d.substr(c.offset, 4);
            out.push_back(c);
            // A LIST payload starts with its 4-byte type and then holds child chunks, which are
            // walked recursively.
            if (!Walk(d, c.offset + 4, c.offset + c.size, out)) return false;
        } else {
            out.push_back(c);
        }
        // An odd-sized payload is followed by one pad byte, as RIFF requires.
        from = c.offset + c.size + (c.size & 1);
    }
    return true;
}
std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    // Gives an empty string when the file cannot be opened.
    return std::string(std::istreambuf_iterator<char>(f), {});
}
QImage Picture(int w, int h, int seed)
{
    QImage img(w, h, QImage::Format_RGB888);
    // A solid colour whose red part varies with seed, so the frames differ.
    img.fill(QColor(seed * 40 % 256, 100, 200));
    return img;
}
}  // namespace

TEST(AviWriter, RiffStructureParsesBack)
{
    ScratchDir dir;
    const std::string path = dir.Path() + "/movie.avi";
    CAviFileWriter w(path);
    ASSERT_TRUE(w.AddFrame(Picture(64, 48, 1), 7.5f));
    ASSERT_TRUE(w.AddFrame(Picture(64, 48, 2), 7.5f));
    EXPECT_FALSE(w.AddFrame(Picture(32, 48, 3), 7.5f));  // other size: refused
    // The refused frame leaves the writer enabled for the next one.
    EXPECT_TRUE(w.IsEnabled());
    ASSERT_TRUE(w.AddFrame(Picture(64, 48, 4), 7.5f));
    ASSERT_TRUE(w.Close());

    const std::string d = ReadAll(path);
    ASSERT_GE(d.size(), 12u);
    EXPECT_EQ(d.substr(0, 4), "RIFF");
    // The RIFF size covers everything after the first 8 bytes.
    EXPECT_EQ(Le32(d, 4), d.size() - 8);
    EXPECT_EQ(d.substr(8, 4), "AVI ");
    std::vector<Chunk> chunks;
    ASSERT_TRUE(Walk(d, 12, d.size(), chunks));
    std::map<std::string, Chunk> first;
    int frames = 0;
    for (const auto& c : chunks) {
        // emplace keeps only the first chunk of each id, and LIST chunks are keyed by their list
        // type.
        first.emplace(c.id == "LIST" ? c.listType : c.id, c);
        if (c.id == "00dc") {
            ++frames;
            EXPECT_EQ(uint8_t(d[c.offset]), 0xFF);  // a JPEG picture
            EXPECT_EQ(uint8_t(d[c.offset + 1]), 0xD8);
            EXPECT_FALSE(QImage::fromData(reinterpret_cast<const uchar*>(d.data() + c.offset), int(c.size)).isNull());
        }
    }
    EXPECT_EQ(frames, 3);
    ASSERT_TRUE(first.count("hdrl") && first.count("avih") && first.count("strh") && first.count("strf") &&
                first.count("movi") && first.count("idx1"));
    const Chunk& avih = first["avih"];
    EXPECT_EQ(Le32(d, avih.offset + 16), 3u);  // total frames
    // The avih width and height, at offsets 32 and 36, match the pictures.
    EXPECT_EQ(Le32(d, avih.offset + 32), 64u);
    EXPECT_EQ(Le32(d, avih.offset + 36), 48u);
    // 7.5 frames per second is stored as rate 750 over scale 100.
    const Chunk& strh = first["strh"];
    EXPECT_EQ(d.substr(strh.offset, 4), "vids");
    EXPECT_EQ(d.substr(strh.offset + 4, 4), "MJPG");
    EXPECT_EQ(Le32(d, strh.offset + 20), 100u);  // scale
    EXPECT_EQ(Le32(d, strh.offset + 24), 750u);  // rate
    EXPECT_EQ(Le32(d, strh.offset + 32), 3u);    // length
    const Chunk& strf = first["strf"];
    EXPECT_EQ(d.substr(strf.offset + 16, 4), "MJPG");
    // The index points at each frame chunk (offsets from the "movi" fourcc).
    const Chunk& idx = first["idx1"];
    // idx1 holds one 16-byte entry per frame: fourcc, flags 0x10, offset and size.
    ASSERT_EQ(idx.size, 3u * 16);
    const size_t movi = first["movi"].offset;
    for (int i = 0; i < 3; ++i) {
        const size_t e = idx.offset + size_t(i) * 16;
        EXPECT_EQ(d.substr(e, 4), "00dc");
        EXPECT_EQ(Le32(d, e + 4), 0x10u);
        // Following the entry's offset from the movi fourcc must land on a 00dc chunk whose size
        // equals the entry's size.
        const size_t at = movi + Le32(d, e + 8);
        EXPECT_EQ(d.substr(at, 4), "00dc");
        EXPECT_EQ(Le32(d, at + 4), Le32(d, e + 12));
    }
}

TEST(AviWriter, MovieWriterStatesRawFramesAndFailure)
{
    ScratchDir dir;
    auto sink = std::make_shared<plat::RecordingMessageSink>();
    auto previous = plat::SetMessageSink(sink);
    {
        CAviMovieWriter w(dir.Path() + "/a.avi");
        // The state is 1 after opening, 2 once a frame is written, and 0 after a failure.
        EXPECT_EQ(w.State(), 1);
        std::vector<uint8_t> bgr(16 * 8 * 3, 0x40);
        // Raw 16 by 8 pixels at 24 bits, exactly 16 * 8 * 3 bytes.
        EXPECT_EQ(w.AppendNewFrame(16, 8, bgr.data(), bgr.size(), 24), AVI_S_OK);
        EXPECT_EQ(w.State(), 2);
        EXPECT_EQ(w.AppendNewFrame(Picture(16, 8, 1)), AVI_S_OK);
        EXPECT_EQ(w.Frames(), 2u);
        // Pixel data shorter than the picture: refused, nothing read past it.
        EXPECT_EQ(w.AppendNewFrame(16, 8, bgr.data(), bgr.size() - 1, 24), AVI_E_FAIL);
        EXPECT_EQ(w.State(), 0);
        // The failure shows exactly one message, with this text and caption.
        ASSERT_EQ(sink->Messages().size(), 1u);
        EXPECT_EQ(sink->Messages()[0].text, "Error Occured While Rendering the Movie");
        EXPECT_EQ(sink->Messages()[0].caption, "Error");
        EXPECT_EQ(w.AppendNewFrame(Picture(16, 8, 1)), AVI_E_FAIL);  // closed
    }
    {
        // The failed writer added no further message; a writer whose folder does not exist adds
        // the second one on its first frame.
        CAviMovieWriter w(dir.Path() + "/no/such/folder/b.avi");
        EXPECT_EQ(w.AppendNewFrame(Picture(16, 8, 1)), AVI_E_FAIL);
        EXPECT_EQ(sink->Messages().size(), 2u);
    }
    {
        // The file writer with an unreachable path shows its failure through its return value and
        // IsEnabled.
        CAviFileWriter w(dir.Path() + "/no/such/folder/c.avi");
        EXPECT_FALSE(w.AddFrame(Picture(16, 8, 1), 0));
        EXPECT_FALSE(w.IsEnabled());
    }
    // Restores the sink that was in place before.
    plat::SetMessageSink(previous);
}

// --- Schedule recorder ------------------------------------------------------------

namespace {
// Builds a time on one fixed day, so only the hour, minute and second vary between tests.
plat::SYSTEMTIME At(int h, int m, int s)
{
    plat::SYSTEMTIME t;
    t.wYear = 2024;
    t.wMonth = 5;
    t.wDay = 6;
    t.wHour = uint16_t(h);
    t.wMinute = uint16_t(m);
    t.wSecond = uint16_t(s);
    return t;
}
// The test sets this clock while the recorder thread reads it, hence the mutex.
struct FakeClock {
    std::mutex lock;
    plat::SYSTEMTIME now = At(10, 0, 0);
    plat::SYSTEMTIME Get()
    {
        std::lock_guard<std::mutex> g(lock);
        return now;
    }
    void Set(const plat::SYSTEMTIME& t)
    {
        std::lock_guard<std::mutex> g(lock);
        now = t;
    }
};
}  // namespace

TEST(ScheduleRecorder, NamesImagesAndTimeOrder)
{
    // The base name is SCH_MJPEG_ followed by the two-digit year, month and day, then T and the
    // hour, minute and second.
    EXPECT_EQ(ScheduleFileBaseName(At(9, 8, 7)), "SCH_MJPEG_240506T090807");
    // CompareLocalTime is negative when the first time is earlier and 0 when the two are equal.
    EXPECT_LT(CompareLocalTime(At(9, 0, 0), At(9, 0, 1)), 0);
    EXPECT_EQ(CompareLocalTime(At(9, 0, 0), At(9, 0, 0)), 0);
    FrameInfo info;
    info.dwFrameNumber = 7;
    info.dwLength = 0x1234;
    info.dwMagic = kFrameInfoMagic;
    info.bChannel = 2;
    info.stLocalTime = At(1, 2, 3);
    info.dwTimeStamp = 99;
    info.wWidth = 320;
    info.wHeight = 240;
    BYTE img[kScheduleFrameInfoBytes];
    // The image is little-endian at fixed offsets: frame number at 0, length at 4 (low byte 0x34
    // of 0x1234), magic at 8, channel at 12, the local time from 20 with the year first and the
    // hour at 28, time stamp at 36, width at 40 and height at 42. All bytes from 44 on are zero.
    ScheduleFrameInfoImage(info, img);
    EXPECT_EQ(img[0], 7);
    EXPECT_EQ(img[4], 0x34);
    EXPECT_EQ(img[8], 0x67);
    EXPECT_EQ(img[12], 2);
    EXPECT_EQ(img[20], 2024 & 0xFF);
    EXPECT_EQ(img[28], 1);  // hour
    EXPECT_EQ(img[36], 99);
    EXPECT_EQ(img[40], 320 & 0xFF);
    EXPECT_EQ(img[42], 240);
    for (size_t i = 44; i < kScheduleFrameInfoBytes; ++i) EXPECT_EQ(img[i], 0);
}

TEST(ScheduleRecorder, RecordsInsideTheSlotFromTheFirstType3Frame)
{
    ScratchDir dir;
    auto sink = std::make_shared<plat::RecordingMessageSink>();
    plat::SetMessageSink(sink);
    CreateRecordingApp(dir.Path());
    const std::vector<uint8_t> jpeg = MakeTestJpeg(64, 48, 1);
    FakeClock clock;
    CSchRecord& sch = g_lpApp->C_SchRecord;
    // One slot from 10:00:05 to 10:00:30, while the clock starts at 10:00:00, before it.
    sch.m_dwScheduleCount = 1;
    sch.m_Slots[0].stStart = At(10, 0, 5);
    sch.m_Slots[0].stEnd = At(10, 0, 30);
    // The frame's time stamp tells its type: type 3 from stamp 3 on.
    auto classify = [](const FrameInfo& i, const BYTE*) { return i.dwTimeStamp >= 3 ? 3 : 1; };
    // The recorder gets its folder, the frame classifier, and the clock lambda it reads the time
    // from.
    ASSERT_TRUE(sch.CreateThread(dir.Path(), classify, [&] { return clock.Get(); }));
    RTPH_Struct h;
    h.dwTimeStamp = 0;
    OnFrameComposed(jpeg.data(), uint32_t(jpeg.size()), h);  // before the slot: not recorded
    clock.Set(At(10, 0, 10));
    // Waits up to 2 seconds (100 x 20 ms) for the thread to notice that the slot has begun.
    for (int i = 0; i < 100 && !sch.IsRecording(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(sch.IsRecording());
    // Stamps 1 and 2 classify as type 1 and are skipped, so recording begins with stamp 3.
    for (uint32_t i = 1; i <= 5; ++i) {
        h.dwTimeStamp = i;
        OnFrameComposed(jpeg.data(), uint32_t(jpeg.size()), h);
    }
    clock.Set(At(10, 0, 31));  // the slot is over
    // Waits up to 3 seconds for the thread to notice that the slot has ended.
    for (int i = 0; i < 150 && sch.IsRecording(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(sch.IsRecording());
    const std::string path = sch.CurrentPath();
    // The name carries the time recording began, 10:00:10, with the .rz4 extension.
    EXPECT_EQ(fs::path(path).filename().string(), "SCH_MJPEG_240506T100010.rz4");
    const std::string d = ReadAll(path);
    // Each record is a frame-info image followed by the JPEG, so three frames take 3 * rec bytes.
    const size_t rec = kScheduleFrameInfoBytes + jpeg.size();
    ASSERT_EQ(d.size(), 3 * rec);  // frames 3, 4 and 5
    for (int k = 0; k < 3; ++k) {
        // The time stamp at offset 36 of each record's info reads 3, 4 and 5.
        EXPECT_EQ(Le32(d, k * rec + 36), uint32_t(3 + k));  // time stamp
        EXPECT_EQ(Le32(d, k * rec + 4), jpeg.size());
        EXPECT_EQ(std::memcmp(d.data() + k * rec + kScheduleFrameInfoBytes, jpeg.data(), jpeg.size()), 0);
    }
    EXPECT_TRUE(sink->Messages().empty());
    // Releases the app and its recorder before the sink is cleared.
    DestroyRecordingApp();
    plat::SetMessageSink(nullptr);
}

TEST(ScheduleRecorder, FileThatCannotBeCreatedIsReportedAndEndsTheThread)
{
    ScratchDir dir;
    auto sink = std::make_shared<plat::RecordingMessageSink>();
    plat::SetMessageSink(sink);
    CreateRecordingApp(dir.Path());
    FakeClock clock;
    clock.Set(At(10, 0, 10));
    CSchRecord& sch = g_lpApp->C_SchRecord;
    sch.m_dwScheduleCount = 1;
    sch.m_Slots[0].stStart = At(10, 0, 0);
    sch.m_Slots[0].stEnd = At(11, 0, 0);
    // The folder does not exist and the clock is inside the slot, so the thread's attempt to
    // create the file must fail; no classifier is given.
    ASSERT_TRUE(sch.CreateThread(dir.Path() + "/missing", nullptr, [&] { return clock.Get(); }));
    // Waits up to 3 seconds for the failure to be reported.
    for (int i = 0; i < 150 && sink->Messages().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(sink->Messages().size(), 1u);
    EXPECT_EQ(sink->Messages()[0].text, "Create schedule record file is failed");
    DestroyRecordingApp();
    plat::SetMessageSink(nullptr);
}
