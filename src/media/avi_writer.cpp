/*
 * Writes Motion-JPEG AVI files. RiffAviFile writes a fixed header with zero placeholders on Open,
 * appends each JPEG as a "00dc" chunk while recording its offset and size, and on Close appends
 * the idx1 index and seeks back to fill in sizes and frame counts. EncodeJpegPicture turns a
 * QImage into a JPEG with libjpeg-turbo. CAviMovieWriter opens its file at the first picture at
 * one frame per second and shows a message box on a failure, after which it refuses silently;
 * CAviFileWriter opens at its first frame with the caller's rate and switches itself off on a
 * failure.
 */
#include "media/avi_writer.h"

#include <turbojpeg.h>

#include <cmath>
#include <cstring>

#include "platform/messages.h"
#include "resources/string_table.h"

namespace {
constexpr uint32_t kAviHasIndex = 0x10;
// Each index entry is marked a key frame, each frame being a whole JPEG.
constexpr uint32_t kIndexKeyFrame = 0x10;

// Offsets of the fields patched at close (fixed by the header layout below).
constexpr long kRiffSize = 4;
// The RIFF and hdrl headers take 12 bytes each and the avih header 8, so avih data starts at 32
// and its fifth dword, the frame count, sits at 48. strh data starts at 108, so its ninth dword,
// the length, sits at 140.
constexpr long kAvihTotalFrames = 48;
constexpr long kAvihSuggestedBuffer = 60;
constexpr long kStrhLength = 140;
constexpr long kStrhSuggestedBuffer = 144;
}  // namespace

RiffAviFile::~RiffAviFile()
{
    // Closes only a file still open.
    if (m_file) Close();
}

bool RiffAviFile::put(const void* data, size_t size)
{
    // Once a write failed, m_failed sticks and every later put returns false without writing; a
    // size of zero writes nothing and succeeds.
    if (m_failed || !m_file) return false;
    if (size && std::fwrite(data, 1, size, m_file) != size) m_failed = true;
    return !m_failed;
}

bool RiffAviFile::put32(uint32_t v)
{
    // Little-endian: 0x12345678 goes out as 78 56 34 12.
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return put(b, 4);
}

bool RiffAviFile::putAt(long offset, uint32_t v)
{
    // A failed seek also marks the file failed, and nothing is written afterwards.
    if (m_failed || std::fseek(m_file, offset, SEEK_SET) != 0) return m_failed = true, false;
    return put32(v);
}

bool RiffAviFile::Open(const std::string& path, int width, int height, uint32_t scale, uint32_t rate)
{
    // A second Open on an open file is refused, as is a zero scale or rate.
    if (m_file || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF || scale == 0 || rate == 0)
        return false;
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) return false;
    m_failed = false;
    m_width = width;
    m_height = height;
    m_frames = 0;
    m_maxFrameBytes = 0;
    m_index.clear();
    // The image size declared in strf: 640 by 480 gives 921600.
    const uint32_t imageBytes = uint32_t(width) * uint32_t(height) * 3;
    put("RIFF", 4); put32(0); put("AVI ", 4);
    // hdrl: 4 + (8 + 56) + (8 + 4 + (8 + 56) + (8 + 40)) = 192
    put("LIST", 4); put32(192); put("hdrl", 4);
    put("avih", 4); put32(56);
    // With scale 100 and rate 2500 (25 frames per second) this is 40000; with scale 1 and rate 1
    // it is 1000000.
    put32(static_cast<uint32_t>(1000000.0 * scale / rate));  // microseconds per frame
    put32(0); put32(0); put32(kAviHasIndex);
    put32(0);  // total frames (offset 48)
    put32(0); put32(1);
    put32(0);  // suggested buffer size (offset 60)
    put32(uint32_t(width)); put32(uint32_t(height));
    put32(0); put32(0); put32(0); put32(0);
    // 116 = 4 + (8 + 56) + (8 + 40), the strh and strf chunks with their headers.
    put("LIST", 4); put32(116); put("strl", 4);
    put("strh", 4); put32(56);
    put("vids", 4); put("MJPG", 4);
    put32(0); put32(0); put32(0);
    put32(scale); put32(rate); put32(0);
    put32(0);  // length in frames (offset 140)
    put32(0);  // suggested buffer size (offset 144)
    put32(0xFFFFFFFFu);  // quality: default
    put32(0);
    // The frame rectangle holds 16-bit values, which is why Open refuses sizes above 0xFFFF.
    const uint16_t frame[4] = {0, 0, uint16_t(width), uint16_t(height)};
    put(frame, sizeof frame);
    put("strf", 4); put32(40);
    put32(40); put32(uint32_t(width)); put32(uint32_t(height));
    const uint16_t planesBits[2] = {1, 24};
    put(planesBits, sizeof planesBits);
    put("MJPG", 4); put32(imageBytes);
    put32(0); put32(0); put32(0); put32(0);
    put("LIST", 4);
    // The offset of the movi LIST's size field: the hdrl LIST starts at 12 and spans 8 + 192 bytes
    // to 212, and "LIST" adds 4, giving 216.
    m_moviListStart = std::ftell(m_file);
    put32(0); put("movi", 4);
    // Any failed header write closes the file again and leaves m_file null.
    if (m_failed) {
        std::fclose(m_file);
        m_file = nullptr;
        return false;
    }
    return true;
}

bool RiffAviFile::WriteFrame(const uint8_t* jpeg, size_t length)
{
    // A refused frame touches neither the file nor m_failed.
    if (!m_file || m_failed || !jpeg || length == 0 || length > 0x7FFFFFF0u) return false;
    const long at = std::ftell(m_file);
    put("00dc", 4);
    put32(static_cast<uint32_t>(length));
    put(jpeg, length);
    if (length & 1) put("\0", 1);  // chunks are padded to an even size
    if (m_failed) return false;
    // Index offsets count from the "movi" fourcc.
    m_index.push_back({static_cast<uint32_t>(at - (m_moviListStart + 4)), static_cast<uint32_t>(length)});
    ++m_frames;
    // The largest frame plus 8 for the chunk header becomes the suggested buffer size at Close.
    if (length > m_maxFrameBytes) m_maxFrameBytes = static_cast<uint32_t>(length);
    return true;
}

bool RiffAviFile::Close()
{
    if (!m_file) return false;
    const long moviEnd = std::ftell(m_file);
    put("idx1", 4);
    // Each index entry is four dwords, 16 bytes.
    put32(static_cast<uint32_t>(m_index.size() * 16));
    for (const auto& e : m_index) {
        put("00dc", 4); put32(kIndexKeyFrame); put32(e.offset); put32(e.size);
    }
    const long end = std::ftell(m_file);
    // The RIFF size leaves out the 8 bytes of "RIFF" and the size field itself.
    putAt(kRiffSize, static_cast<uint32_t>(end - 8));
    putAt(kAvihTotalFrames, m_frames);
    putAt(kAvihSuggestedBuffer, m_maxFrameBytes + 8);
    putAt(kStrhLength, m_frames);
    putAt(kStrhSuggestedBuffer, m_maxFrameBytes + 8);
    // Counts from "movi" to the end of the last frame: one 1000-byte frame ends at 1232, giving
    // 1232 - 220 = 1012.
    putAt(m_moviListStart, static_cast<uint32_t>(moviEnd - (m_moviListStart + 4)));
    // fclose runs once on each path: inside this expression when nothing failed, on the next line
    // when something did; the result is false after any failed write, seek or close.
    const bool ok = !m_failed && std::fclose(m_file) == 0;
    if (m_failed) std::fclose(m_file);
    m_file = nullptr;
    return ok;
}

std::vector<uint8_t> EncodeJpegPicture(const QImage& picture)
{
    std::vector<uint8_t> out;
    if (picture.isNull()) return out;
    // Rows may be padded, so bytesPerLine is passed as the pitch below.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    tjhandle h = tjInitCompress();
    if (!h) return out;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Quality 85 with 4:2:0 subsampling; any failure gives an empty vector.
    if (tjCompress2(h, rgb.constBits(), rgb.width(), static_cast<int>(rgb.bytesPerLine()), rgb.height(), TJPF_RGB,
                    &jpeg, &size, TJSAMP_420, 85, 0) == 0)
        out.assign(jpeg, jpeg + size);
    // The buffer is freed whenever libjpeg-turbo allocated one, even after a failed compression.
    if (jpeg) tjFree(jpeg);
    tjDestroy(h);
    return out;
}

// ---------------------------------------------------------------------------
CAviMovieWriter::CAviMovieWriter(const std::string& fileName) : m_fileName(fileName), m_state(fileName.empty() ? 0 : 1)
{
}

CAviMovieWriter::~CAviMovieWriter() { Close(); }

void CAviMovieWriter::Close()
{
    if (m_file.IsOpen()) m_file.Close();
    m_state = 0;
}

int32_t CAviMovieWriter::fail()
{
    if (m_file.IsOpen()) m_file.Close();
    m_state = 0;
    // The message shows once per failure; afterwards state 0 makes every append return AVI_E_FAIL
    // without a message.
    plat::MessageBoxText(res::LoadString(4025), plat::MB_OK, res::LoadString(4024));
    return AVI_E_FAIL;
}

int32_t CAviMovieWriter::appendPicture(const QImage& picture)
{
    // m_state 0 means an empty name or a closed or failed writer, 1 waits for the first picture, 2
    // has the file open.
    if (m_state == 0) return AVI_E_FAIL;  // closed: nothing is shown
    if (picture.isNull()) return fail();
    if (m_state == 1) {
        m_width = picture.width();
        m_height = picture.height();
        // Scale 1 over rate 1 gives one frame per second, and the first picture fixes the size.
        if (!m_file.Open(m_fileName, m_width, m_height, 1, 1)) return fail();
        m_state = 2;
    }
    // A later picture of another size ends the file with the failure message.
    if (picture.width() != m_width || picture.height() != m_height) return fail();
    const std::vector<uint8_t> jpeg = EncodeJpegPicture(picture);
    if (jpeg.empty() || !m_file.WriteFrame(jpeg.data(), jpeg.size())) return fail();
    return AVI_S_OK;
}

int32_t CAviMovieWriter::AppendNewFrame(const QImage& bitmap) { return appendPicture(bitmap); }

int32_t CAviMovieWriter::AppendNewFrame(int width, int height, const void* bits, size_t dataBytes, int bitsPerPixel)
{
    if (m_state == 0) return AVI_E_FAIL;
    if (!bits || width <= 0 || height <= 0 || (bitsPerPixel != 24 && bitsPerPixel != 32)) return fail();
    // Rows are packed without padding: width 3 at 24 bits needs 9 bytes a row, 27 for three rows.
    const size_t stride = size_t(width) * size_t(bitsPerPixel / 8);
    if (dataBytes < stride * size_t(height)) return fail();
    const QImage view(static_cast<const uchar*>(bits), width, height, static_cast<qsizetype>(stride),
                      bitsPerPixel == 24 ? QImage::Format_BGR888 : QImage::Format_RGB32);
    // The view wraps the caller's buffer; mirroring gives a top-down copy.
    return appendPicture(view.mirrored(false, true));  // bottom-up rows
}

// ---------------------------------------------------------------------------
CAviFileWriter::CAviFileWriter(const std::string& fileName, int width, int height)
    : m_fileName(fileName), m_width(width), m_height(height)
{
}

CAviFileWriter::~CAviFileWriter() { Close(); }

bool CAviFileWriter::AddFrame(const QImage& bitmap, float frameRate)
{
    if (!m_enabled) return false;
    if (bitmap.isNull()) return m_enabled = false;
    if (m_frames == 0 && !m_file.IsOpen()) {
        // A negative width or height at construction takes both from the first frame.
        if (m_width < 0 || m_height < 0) {
            m_width = bitmap.width();
            m_height = bitmap.height();
        }
    }
    // A frame of another size is refused without closing the file.
    if (bitmap.width() != m_width || bitmap.height() != m_height) return false;  // refused, still enabled
    if (!m_file.IsOpen()) {
        // The rate counts hundredths over scale 100: 25 frames per second gives 2500, 29.97 gives
        // 2997, and zero or negative gives 1 (0.01 per second); it is read only at open.
        uint32_t rate = frameRate > 0 ? static_cast<uint32_t>(std::lround(frameRate * 100.0f)) : 1;
        // A tiny positive rate such as 0.004 rounds to 0 and is raised to 1.
        if (rate == 0) rate = 1;
        if (!m_file.Open(m_fileName, m_width, m_height, 100, rate)) return m_enabled = false;
    }
    const std::vector<uint8_t> jpeg = EncodeJpegPicture(bitmap);
    if (jpeg.empty() || !m_file.WriteFrame(jpeg.data(), jpeg.size())) {
        m_file.Close();
        // The writer stays off: every later AddFrame returns false.
        return m_enabled = false;
    }
    ++m_frames;
    return true;
}

// A file not open counts as a successful close.
bool CAviFileWriter::Close() { return m_file.IsOpen() ? m_file.Close() : true; }
