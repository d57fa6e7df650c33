#pragma once
// Stream and picture helpers of the media subsystem that no thread of the
// client uses: IMA ADPCM and G.711 mu-law decoding, MPEG stream scanners, a
// JPEG marker search and frame-size patch, byte-order helpers, an RGB24 line
// doubler, a 16-bpp deinterlacer and a JPEG decode into a bottom-up picture.
// Every routine is given the sizes of its buffers and stays inside them.
#include <cstddef>
#include <cstdint>

// --- IMA ADPCM
struct AdpcmState {
    int index = 0;          // 0..88
    int16_t predictor = 0;
};
extern const int16_t kImaStepTable[89];
extern const int kImaIndexAdjust[16];
// Decodes one 4-bit code; 0 for a code outside 0..15 or a missing state.
int16_t AdpcmDecodeCode(int code, AdpcmState* state);
// Decodes `length` bytes (low nibble first) into at most `outCapacity`
// samples; *initial receives the state before the first sample. Returns the
// samples written (2 per byte, cut at outCapacity).
size_t AdpcmDecodeBlock(const uint8_t* data, size_t length, AdpcmState& state, int16_t* out, size_t outCapacity,
                        AdpcmState* initial);

// --- G.711 mu-law
int16_t MulawToLinear(uint8_t code);

// --- MPEG
// Low 32 bits of the DTS (when present) else PTS of a PES header that begins
// 00 00 01 E0..EF; 0 when it carries none, a prefix or marker bit is wrong, or
// the header is shorter than it says.
uint32_t PesTimeStamp(const uint8_t* header, size_t length);
// Walks the buffer for start codes: 00 00 01 B6 returns at once with 0x100 set
// and *codingType = the plane's coding type + 1 (1 I, 2 P, 3 B, 4 S);
// 00 00 01 C0..EF reads the packet's PTS into *pts and sets 0x2.
uint32_t ScanMpegStartCodes(const uint8_t* data, size_t length, int* codingType, uint32_t* pts);
// At each position whose next byte has the top bits 10, looks within the
// following 50 bytes for 00 00 {C0, D0, E0} 01.
bool FindFrameStartCode(const uint8_t* data, size_t length);
// 1 + the position of the first FF D9 FF FF, or 0.
size_t FindEndMarker(const uint8_t* data, size_t length);
// In the first 100 bytes finds FF C0 and writes height (+5, +6) and width
// (+7, +8) most significant byte first; 1 when found with room for both.
int PatchJpegFrameSize(uint8_t* data, size_t length, uint16_t width, uint16_t height);

// --- Byte order
void StoreBigEndian32(uint8_t* out, uint32_t value);
void SwapBytes32(uint32_t& value);

// --- Pictures
// RGB24 line doubler: `lines` source lines of `width` pixels (stride width x 3)
// into 2 x lines output lines. outBytes must hold them; false otherwise.
bool DoubleLinesRgb24(const uint8_t* src, int width, int lines, uint8_t* out, size_t outBytes);
// Saturating helpers of the doubler.
void SubtractSaturate4(const uint16_t a[4], const uint16_t b[4], uint16_t out[4]);
uint8_t SaturateTo255(int16_t value);
// 16-bpp deinterlace in place (`bytes` must hold width x height x 2).
bool Deinterlace16(uint16_t* picture, int width, int height, size_t bytes);
// Decodes a JPEG straight into `dest` as a bottom-up BGR picture of exactly
// width x height; 0 when the picture has another size, dest is too small, or
// the library fails.
int DecodeJpegBottomUp(const uint8_t* jpeg, size_t length, uint8_t* dest, size_t destBytes, int width, int height);
