#pragma once
// The picture steps of the main window's renderer, free of widgets so they can
// be tested and measured on their own.
//
// Input contract (what the thread showing the pictures hands the renderer):
//   AppGlobals::p_CurrentImage   the picture as the window shows it
//                                (media/shown_picture.h): 32-bit pixels
//                                0xFFRRGGBB, TOP row first, rows of exactly w x 4
//                                bytes, h rows
//   AppGlobals::w_CurrentImageWidth   w (1..720), the size of exactly that picture,
//   AppGlobals::w_CurrentImageHeight  h (1..576)  published with it
//   AppGlobals::f_CurrentImageDoubled whether it is shown line-doubled (w x 2h)
//   AppGlobals::f_VideoStarted   nothing is drawn (and the finish event is not set) while 0
//   AppGlobals::dw_ShownFrames, dw_ReceivedBytes, f_VideoLoss   the statistics inputs
//   AppGlobals::m_wAlarmData     active alarm inputs of the picture's header
// The picture buffer stays valid, unchanged, until the next picture replaces
// it on screen or MainWindowHooks::LetGoOfPicture names it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kernel/types.h"
#include "media/shown_picture.h"

struct AppGlobals;

namespace render {

// Largest picture the window draws one to one (after line doubling).
constexpr int kMaxPictureWidth = 720;
constexpr int kMaxPictureHeight = 576;

// Row step of a picture of `width` pixels in a padded (4-byte aligned) buffer.
inline size_t PaddedRowBytes(int width) { return (size_t(width) * 3 + 3) & ~size_t(3); }

// The shown pictures are 32-bit, the format the window system paints without
// conversion (QImage::Format_RGB32): one word 0xFFRRGGBB a pixel, top row
// first. Row step and size of such a picture (the full-screen buffers).
inline size_t Rgb32RowBytes(int width) { return size_t(width) * 4; }
inline size_t ScreenBufferBytes(int width, int height) { return Rgb32RowBytes(width) * size_t(height); }

// True when a w x h picture is doubled: w >= 640 and not a ZK50 device.
using shown::NeedsLineDoubling;

// Doubles the rows of a w x h picture (rows of w x 3 bytes) into dst with
// linear interpolation: each source row, then the mean of it and the next
// (the last row is repeated). Refused (false, nothing written) when the
// result (w x 2h x 3 bytes) does not fit dstBytes or the sizes are not positive.
bool DoubleLines(const uint8_t* src, int width, int height, uint8_t* dst, size_t dstBytes);

// Nearest-neighbour scaling of a w x h picture (row step srcStride) to W x H
// (row step dstStride): destination pixel (x, y) is source pixel
// (x * w / W, y * h / H). With flipRows the rows are stored in the opposite
// order (a bottom-up picture comes out top row first). Refused when dst cannot
// hold H rows of dstStride bytes, dstStride < W x 3, or a size is not positive.
bool ScaleNearest(const uint8_t* src, int width, int height, size_t srcStride, uint8_t* dst, int dstWidth,
                  int dstHeight, size_t dstStride, size_t dstBytes, bool flipRows = false);

// The same for destination rows [firstRow, endRow) only (row numbers before
// any flipping), so that bands of one picture can be scaled side by side.
bool ScaleNearestRows(const uint8_t* src, int width, int height, size_t srcStride, uint8_t* dst, int dstWidth,
                      int dstHeight, size_t dstStride, size_t dstBytes, bool flipRows, int firstRow, int endRow);

// A 24-bit picture in the shown form, in one pass: the bottom-up w x h
// picture (rows of w x 3 bytes, as the player's decoder writes it), taken
// line-doubled when doubleLines (exactly as DoubleLines makes it, w x 2h), is
// written top row first as 32-bit pixels; only its top-left
// outW x outH pixels. Refused when outW or outH exceeds the picture, a size is
// not positive, dst is not 4-byte aligned, dstStride < outW x 4 or is not a
// multiple of 4, or dst cannot hold outH rows of dstStride bytes.
bool ComposeRgb32(const uint8_t* src, int width, int height, bool doubleLines, uint8_t* dst, int outW, int outH,
                  size_t dstStride, size_t dstBytes);

// Full screen in one pass: nearest-neighbour scaling of a shown picture
// (32-bit, top row first, w x h pixels, row step srcStride; line-doubled to
// w x 2h on the way when doubled) to W x H 32-bit pixels, top row first, for
// destination rows [firstRow, endRow) so that bands can be scaled side by
// side. With h' the shown height, destination row y shows shown row
// h' - 1 - (H - 1 - y) x h' / H and column x column x x w / W: exactly the
// pixels of ScaleNearest with flipRows on the bottom-up (doubled) picture.
// Refused when a size is not positive, srcStride < w x 4, dst is not 4-byte
// aligned, dstStride < W x 4 or is not a multiple of 4, dst cannot hold H rows
// of dstStride bytes, or for a bad row range.
bool ScaleRgb32Rows(const uint8_t* src, int width, int height, size_t srcStride, bool doubled, uint8_t* dst,
                    int dstWidth, int dstHeight, size_t dstStride, size_t dstBytes, int firstRow, int endRow);

// The PTZ click marker's place (picture pixels, y from the top) and colour.
struct Marker {
    int x = 0, y = 0;
    DWORD colour = 0xFF0000;
};

// The PTZ click marker: a plus sign with four corner brackets around (x, y)
// (y counted from the top; the picture is stored bottom-up). Pixels outside the
// picture are skipped. thickness, boxWidth and boxHeight are accepted but the
// shape is fixed. colour is 0x00RRGGBB. Returns 1.
int DrawReticle(uint8_t* picture, int width, int height, DWORD colour, int thickness, int x, int y,
                int boxWidth, int boxHeight);

// The same marker drawn on a shown 32-bit picture (top row first) whose top-left
// outW x outH pixels show a picture of width x height: the pixels DrawReticle
// would set in that picture, as 32-bit pixels.
void DrawReticleRgb32(uint8_t* image, size_t stride, int outW, int outH, int width, int height, const Marker& marker);

// The bottom-up BGR picture the snapshot writer and the motion-area editor
// read, made from a shown picture (32-bit, top row first, w x h, row step
// stride): w x h' (h' = 2h when doubled), 3 bytes a pixel, bottom row first,
// with the marker drawn when one is given, built in `buffer` (the shown
// picture is never written). Null when the result does not fit bufferBytes or
// the picture is missing.
const uint8_t* ReaderPicture(const uint8_t* shown, int width, int height, size_t stride, bool doubled,
                             const Marker* marker, uint8_t* buffer, size_t bufferBytes);

// 1-based number of the lowest set bit ("%d"), "" for 0.
std::string AlarmChannelText(WORD alarmData);

// "HU: " followed by the header's status text (up to its first zero within
// 16 bytes), "" when that text is empty.
std::string HuText(const char* status16);

// The info area's address text "IP:a.b.c.d" for a dotted server address;
// "" unless the text is exactly four decimal numbers 0-255 separated by dots
// (a malformed address is shown as nothing, never parsed past its four parts).
std::string IpInfoText(const std::string& server);

// The frame-rate and data-rate statistics, updated every 2 seconds.
class RenderStatistics {
public:
    // Runs one statistics step at tick `now` for a picture shown then:
    // when at least 2,000 ms passed since dw_StatStartTick (and the
    // difference is not "negative"), computes the rates, restarts the period
    // and returns true with the status line in *statusText ("Video Loss!" or
    // "FR:%.2f fps DR:%lu kbps "). `streamIntervalMs`: the picture's interval
    // after the one before it by the device's time stamps (0: not known).
    bool Update(AppGlobals& app, DWORD now, std::string* statusText, DWORD streamIntervalMs = 0);
    // Pictures come again after a stall: a new period starts at `now`, and
    // its figures are out after kResumePeriodMs, not averaged over the stall.
    // What the stall held up may come first, faster than the stream's pace:
    // at once, or in rounds some milliseconds apart (a relay letting go of
    // what it held). While the last kPaceWindow pictures came faster than
    // two thirds of the stream's pace allows, for no longer than the stall
    // lasted, the period starts again at each, so the first figures are the
    // stream's own pace. The pace is the stream's own, by the device's time
    // stamps of those pictures, whatever it was before the stall and however
    // fast; where the stamps tell nothing (an interval of 0, or of
    // kMaxStampIntervalMs or more), the rate shown before the stall, at most
    // kMaxPaceFps (kMaxPaceFps when none was shown). A single gap between
    // two rounds does not end that catch-up; pictures at the pace do.
    void Restart(AppGlobals& app, DWORD now);
    static constexpr DWORD kPeriodMs = 2000;
    static constexpr DWORD kResumePeriodMs = 500;
    static constexpr int kPaceWindow = 8;
    static constexpr float kMaxPaceFps = 30.0f;
    static constexpr DWORD kMaxStampIntervalMs = 2000;

    const std::string& FrameRateText() const { return m_frameRateText; }
    const std::string& DataRateText() const { return m_dataRateText; }
    float FrameRate() const { return m_frameRate; }

private:
    // A new period at `now`: no frames or bytes counted yet.
    void startPeriod(AppGlobals& app, DWORD now);

    std::string m_frameRateText;
    std::string m_dataRateText;
    float m_frameRate = 0.0f;
    DWORD m_periodMs = kPeriodMs;
    // The last step's tick (one per picture), and the catch-up after a
    // stall: the ticks of its last kPaceWindow pictures (a ring).
    DWORD m_lastStepAt = 0;
    bool m_catchingUp = false;
    DWORD m_catchUpFrom = 0, m_catchUpMs = 0;
    float m_paceMs = 1000.0f / kMaxPaceFps;
    DWORD m_recent[kPaceWindow] = {};
    DWORD m_recentInterval[kPaceWindow] = {};  // their intervals by the device's time stamps
    int m_recentCount = 0;
};

}  // namespace render
