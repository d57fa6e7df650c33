#pragma once
// The one JPEG decoder of the client and the player: a TurboJPEG decompressor
// (one per thread) that decodes straight into a 24-bit BGR bottom-up picture
// (the player), or into the picture as the window shows it (the live view).
//
// A picture that fails to decode is refused as a whole and leaves nothing
// behind: the decompressor is made anew after every failure (a failed header
// read can leave a TurboJPEG handle unable to decode any later picture), so
// the next good picture decodes as if the bad one had never come.
#include <cstddef>
#include <cstdint>

class JpegDecoder {
public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Decodes into `picture` (capacity bytes). On success *width and *height
    // hold the picture's size; on any failure (damaged data, a warning of the
    // codec, a picture larger than the destination) they are left as they
    // were and the picture counts as refused.
    bool Decode(const uint8_t* jpeg, size_t length, uint8_t* picture, size_t capacity, uint16_t* width,
                uint16_t* height);

    // Decodes into the picture as the window shows it (see media/shown_picture.h):
    // 32-bit pixels, top row first, rows of w x 4 bytes. On success *width and
    // *height hold the picture's size and *doubled whether the window shows it
    // line-doubled (shown::DoublesLines(w, h, isZK50)); refused as Decode.
    bool DecodeShown(const uint8_t* jpeg, size_t length, uint8_t* picture, size_t capacity, bool isZK50,
                     uint16_t* width, uint16_t* height, bool* doubled);

    // Pictures refused since construction.
    uint64_t Refused() const { return m_refused; }

private:
    bool refuse();
    // Reads the header: the size, or false (refused) for a picture that is not one.
    bool readSize(const uint8_t* jpeg, size_t length, int* w, int* h);

    void* m_handle;
    uint64_t m_refused = 0;
};
