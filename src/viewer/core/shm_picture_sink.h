#pragma once
// Pictures straight to a window of the X server through shared memory.
//
// A window painted through the window system's backing store costs a round
// trip to the X server for every picture: before the backing store is written
// again its toolkit waits until the server has read the last one. This sink
// keeps shared buffers of its own (five, three for pictures over 4 MB) and
// tells the server to read them in turn; after every fourth (second) picture
// it asks the server for a small reply, which only arrives once the server
// has read the pictures before it, and a buffer is written again only after
// a reply that covers it came (it has, long since, 40 ms or more later:
// nothing waits). The pixels are the window's own 32-bit 0xRRGGBB words, as the
// backing store holds them. At an integer device pixel ratio the server
// scales them on their way into the window (each pixel repeated, as the
// window's painter draws a picture there), so they are written once at the
// picture's own size.
//
// One thread at a time uses a sink (the application's X connection takes
// requests from any thread); only Begin with `mayWait` false is for a thread
// that must never wait for the server.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QRect>

namespace render {

class ShmPictureSink {
public:
    // A sink for the X window `window` on the application's X connection;
    // null when the application does not run on X, the server shares no
    // memory, or the window's pixels are not 32-bit 0xRRGGBB words.
    static std::unique_ptr<ShmPictureSink> Create(uintptr_t window);
    ~ShmPictureSink();
    ShmPictureSink(const ShmPictureSink&) = delete;
    ShmPictureSink& operator=(const ShmPictureSink&) = delete;

    // A buffer of w x h pixels (rows of 4w bytes) the server no longer reads;
    // null when none can be had (then nothing is to be put). Waits for the
    // server to have read it (rarely at all) unless `mayWait` is false: then
    // null when the server is not known to have read it yet, or when the
    // buffer is still to be made for this size (that takes a round trip).
    uint8_t* Begin(int w, int h, bool mayWait = true);
    // Puts the w x h pixels of the buffer Begin gave at (x, y) of the window,
    // only within `clip` (window coordinates) when that is not empty, and
    // sends the request on its way.
    void End(int x, int y, const std::vector<QRect>& clip = {});

    // The same, the server showing every pixel as `scale` x `scale` pixels
    // of the window (a window at device pixel ratio `scale`) at
    // (scale x, scale y): nw x nh window pixels, only within `clip` (window
    // pixels) when that is not empty. For `scale` from 2 to 4 where
    // ScalesOnServer(); scale 1 is End; otherwise nothing is put.
    void EndScaled(int x, int y, int scale, const std::vector<QRect>& clip = {});
    // Whether the server can show the pictures scaled (its picture
    // rendering extension): the pixels go to it once, unscaled.
    bool ScalesOnServer() const;

    // Pictures put so far, and of them those the server scaled (for tests
    // and benchmarks).
    uint64_t Puts() const { return m_puts; }
    uint64_t ScaledPuts() const { return m_scaledPuts; }

private:
    struct Impl;
    explicit ShmPictureSink(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
    uint64_t m_puts = 0;
    uint64_t m_scaledPuts = 0;
};

}  // namespace render
