#include "media/jpeg_decoder.h"

#include <turbojpeg.h>

#include "media/shown_picture.h"

JpegDecoder::JpegDecoder() : m_handle(tjInitDecompress()) {}

JpegDecoder::~JpegDecoder()
{
    if (m_handle) tjDestroy(static_cast<tjhandle>(m_handle));
}

bool JpegDecoder::refuse()
{
    ++m_refused;
    // A fresh decompressor for the next picture: whatever state the failure
    // left behind goes with the old one.
    if (m_handle) tjDestroy(static_cast<tjhandle>(m_handle));
    m_handle = tjInitDecompress();
    return false;
}

bool JpegDecoder::readSize(const uint8_t* jpeg, size_t length, int* w, int* h)
{
    if (!m_handle) m_handle = tjInitDecompress();
    if (!m_handle || !jpeg || length == 0 || length > 0x7FFFFFFF) return false;
    int subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(static_cast<tjhandle>(m_handle), jpeg, static_cast<unsigned long>(length), w, h,
                            &subsamp, &colorspace) != 0)
        return false;
    return *w > 0 && *h > 0 && *w <= 0xFFFF && *h <= 0xFFFF;
}

bool JpegDecoder::Decode(const uint8_t* jpeg, size_t length, uint8_t* picture, size_t capacity, uint16_t* width,
                         uint16_t* height)
{
    int w = 0, ht = 0;
    if (!picture || !readSize(jpeg, length, &w, &ht)) return refuse();
    if (uint64_t(w) * uint64_t(ht) * 3u > capacity) return refuse();  // checked before anything is written
    // A warning (e.g. data ending early) also fails: a half-decoded picture is never handed on.
    if (tjDecompress2(static_cast<tjhandle>(m_handle), jpeg, static_cast<unsigned long>(length), picture, w, 0, ht,
                      TJPF_BGR, TJFLAG_BOTTOMUP) != 0)
        return refuse();
    if (width) *width = uint16_t(w);
    if (height) *height = uint16_t(ht);
    return true;
}

bool JpegDecoder::DecodeShown(const uint8_t* jpeg, size_t length, uint8_t* picture, size_t capacity, bool isZK50,
                              uint16_t* width, uint16_t* height, bool* doubled)
{
    int w = 0, ht = 0;
    if (!picture || !readSize(jpeg, length, &w, &ht)) return refuse();
    const size_t stride = shown::RowBytes(w);
    if (uint64_t(stride) * uint64_t(ht) > capacity) return refuse();
    // BGRX is the window's 0xFFRRGGBB word in memory order; the decoder sets
    // the fourth byte to 0xFF.
    if (tjDecompress2(static_cast<tjhandle>(m_handle), jpeg, static_cast<unsigned long>(length), picture, w,
                      int(stride), ht, TJPF_BGRX, 0) != 0)
        return refuse();
    if (width) *width = uint16_t(w);
    if (height) *height = uint16_t(ht);
    if (doubled) *doubled = shown::DoublesLines(w, ht, isZK50);
    return true;
}
