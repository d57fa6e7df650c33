#include "media/jpeg_decoder.h"

#include <turbojpeg.h>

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

bool JpegDecoder::Decode(const uint8_t* jpeg, size_t length, uint8_t* picture, size_t capacity, uint16_t* width,
                         uint16_t* height)
{
    if (!m_handle) m_handle = tjInitDecompress();
    if (!m_handle || !jpeg || !picture || length == 0 || length > 0x7FFFFFFF) return refuse();
    tjhandle h = static_cast<tjhandle>(m_handle);
    int w = 0, ht = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(h, jpeg, static_cast<unsigned long>(length), &w, &ht, &subsamp, &colorspace) != 0)
        return refuse();
    if (w <= 0 || ht <= 0 || w > 0xFFFF || ht > 0xFFFF) return refuse();
    if (uint64_t(w) * uint64_t(ht) * 3u > capacity) return refuse();  // checked before anything is written
    // A warning (e.g. data ending early) also fails: a half-decoded picture is never handed on.
    if (tjDecompress2(h, jpeg, static_cast<unsigned long>(length), picture, w, 0, ht, TJPF_BGR,
                      TJFLAG_BOTTOMUP) != 0)
        return refuse();
    if (width) *width = uint16_t(w);
    if (height) *height = uint16_t(ht);
    return true;
}
