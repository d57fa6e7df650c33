#include "viewer/core/shm_picture_sink.h"

#include <QGuiApplication>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace render {

namespace {

// The window's visual stores a pixel as the 32-bit word 0x00RRGGBB, low byte
// first, as the backing store (QImage::Format_RGB32) does.
bool PixelsAreRgb32(xcb_connection_t* c, xcb_window_t window, uint8_t* depthOut, xcb_visualid_t* visualOut)
{
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    bool ok = false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (attributes && geometry && setup && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
        geometry->depth == 24) {
        bool format32 = false;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
            if (f.data->depth == 24) format32 = f.data->bits_per_pixel == 32;
        bool visualOk = false;
        for (auto s = xcb_setup_roots_iterator(setup); s.rem && !visualOk; xcb_screen_next(&s))
            for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem && !visualOk; xcb_depth_next(&d))
                for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                    if (v.data->visual_id == attributes->visual) {
                        visualOk = v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xFF0000 &&
                                   v.data->green_mask == 0xFF00 && v.data->blue_mask == 0xFF;
                        break;
                    }
        ok = format32 && visualOk;
        *depthOut = geometry->depth;
        *visualOut = attributes->visual;
    }
    std::free(attributes);
    std::free(geometry);
    return ok;
}

// The picture format of `visual` for the server's picture rendering
// (scaling with a transform and the nearest-pixel filter, version 0.6 on);
// 0 when the server has none.
xcb_render_pictformat_t RenderFormat(xcb_connection_t* c, xcb_visualid_t visual)
{
    const xcb_query_extension_reply_t* render = xcb_get_extension_data(c, &xcb_render_id);
    if (!render || !render->present) return 0;
    xcb_render_query_version_reply_t* version =
        xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr);
    const bool transforms = version && (version->major_version > 0 || version->minor_version >= 6);
    std::free(version);
    if (!transforms) return 0;
    xcb_render_query_pict_formats_reply_t* formats =
        xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr);
    xcb_render_pictformat_t format = 0;
    if (formats)
        for (auto s = xcb_render_query_pict_formats_screens_iterator(formats); s.rem && !format;
             xcb_render_pictscreen_next(&s))
            for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem && !format; xcb_render_pictdepth_next(&d))
                for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
                    if (v.data->visual == visual) {
                        format = v.data->format;
                        break;
                    }
    std::free(formats);
    return format;
}

}  // namespace

struct ShmPictureSink::Impl {
    struct Buffer {
        uint32_t segment = 0;
        uint8_t* bits = nullptr;
        size_t bytes = 0;
        uint64_t lastPut = 0;  // number of the last picture put from it (0: none)
    };
    // A reply asked for after picture `covers`: once it is there, the server
    // has read every picture up to that one.
    struct Fence {
        uint64_t covers = 0;
        unsigned int sequence = 0;
    };

    xcb_connection_t* c = nullptr;
    xcb_window_t window = 0;
    xcb_gcontext_t gc = 0;
    uint8_t depth = 24;
    // A reply after every (n - 1)th picture with n buffers in turn: a buffer
    // is written again n pictures after it was put, by when the reply that
    // covers it was asked for at least one picture earlier. Each reply wakes
    // the toolkit's X event thread, so pictures of a window's size go in
    // five buffers with a reply after every fourth; larger ones (full
    // screen) in three, with a reply after every second.
    static constexpr int kMaxBuffers = 5;
    static constexpr size_t kFiveBuffersUpTo = size_t(4) << 20;  // bytes a picture
    Buffer buffers[kMaxBuffers];
    int count = 3;  // buffers in turn for the current size
    std::vector<Fence> fences;  // asked for, not yet taken (oldest first)
    uint64_t puts = 0;          // pictures put
    uint64_t readUpTo = 0;      // pictures the server is known to have read
    int next = 0;
    int w = 0, h = 0;
    bool begun = false;
    bool clipped = false;  // the GC has a clip list
    // Scaled by the server: the pixels go to a pixmap of the picture's size
    // first, which the server draws scaled into the window.
    xcb_render_pictformat_t format = 0;  // the window's picture format (0: no scaling)
    xcb_render_picture_t windowPicture = 0;
    xcb_pixmap_t pixmap = 0;
    xcb_render_picture_t pixmapPicture = 0;
    int pixmapW = 0, pixmapH = 0, pixmapScale = 0;
    bool windowClipped = false;  // the window picture has a clip list

    void setGcClip(const std::vector<QRect>& clip)
    {
        if (!clip.empty()) {
            const std::vector<xcb_rectangle_t> rects = rectangles(clip);
            xcb_set_clip_rectangles(c, XCB_CLIP_ORDERING_UNSORTED, gc, 0, 0, uint32_t(rects.size()), rects.data());
            clipped = true;
        } else if (clipped) {
            const uint32_t none = XCB_NONE;
            xcb_change_gc(c, gc, XCB_GC_CLIP_MASK, &none);
            clipped = false;
        }
    }

    static std::vector<xcb_rectangle_t> rectangles(const std::vector<QRect>& clip)
    {
        std::vector<xcb_rectangle_t> rects;
        rects.reserve(clip.size());
        for (const QRect& r : clip)
            rects.push_back({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
        return rects;
    }

    void freePixmap()
    {
        if (pixmapPicture) xcb_render_free_picture(c, pixmapPicture);
        if (pixmap) xcb_free_pixmap(c, pixmap);
        pixmapPicture = 0;
        pixmap = 0;
        pixmapW = pixmapH = pixmapScale = 0;
    }

    // The picture just put from the current buffer is on its way: the
    // buffer's turn ends.
    void finish()
    {
        Buffer& b = buffers[next];
        b.lastPut = ++puts;
        // The reply comes once the server has read the picture (and those before).
        if (puts % uint64_t(count - 1) == 0) askFence();
        xcb_flush(c);
        next = (next + 1) % count;
    }

    void askFence()
    {
        fences.push_back({puts, xcb_get_input_focus(c).sequence});
    }

    // Takes the replies already there, oldest first.
    void pollFences()
    {
        while (!fences.empty()) {
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            if (xcb_poll_for_reply(c, fences.front().sequence, &reply, &error) == 0) return;
            std::free(reply);
            std::free(error);
            readUpTo = std::max(readUpTo, fences.front().covers);
            fences.erase(fences.begin());
        }
    }

    // Waits (rarely at all) until the server has read the buffer.
    void waitRead(const Buffer& b)
    {
        if (b.lastPut <= readUpTo) return;
        pollFences();
        if (b.lastPut <= readUpTo) return;
        if (fences.empty() || fences.back().covers < b.lastPut) askFence();
        while (!fences.empty() && readUpTo < b.lastPut) {
            const Fence f = fences.front();
            xcb_get_input_focus_cookie_t cookie{f.sequence};
            xcb_generic_error_t* error = nullptr;
            std::free(xcb_get_input_focus_reply(c, cookie, &error));  // null at once when the connection broke
            std::free(error);
            readUpTo = std::max(readUpTo, f.covers);
            fences.erase(fences.begin());
        }
    }

    void release(Buffer& b, bool connected)
    {
        if (connected && b.segment) xcb_shm_detach(c, b.segment);
        if (b.bits) munmap(b.bits, b.bytes);
        b = Buffer();
    }

    bool allocate(Buffer& b, size_t bytes)
    {
        release(b, true);
        const int fd = memfd_create("hv-picture", MFD_CLOEXEC);
        if (fd < 0) return false;
        if (ftruncate(fd, off_t(bytes)) != 0) {
            close(fd);
            return false;
        }
        void* bits = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (bits == MAP_FAILED) {
            close(fd);
            return false;
        }
        const uint32_t segment = xcb_generate_id(c);
        // The connection sends the descriptor and closes it.
        xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment, fd, 1));
        if (error) {
            std::free(error);
            munmap(bits, bytes);
            return false;
        }
        b.segment = segment;
        b.bits = static_cast<uint8_t*>(bits);
        b.bytes = bytes;
        return true;
    }
};

ShmPictureSink::ShmPictureSink(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

std::unique_ptr<ShmPictureSink> ShmPictureSink::Create(uintptr_t window)
{
    if (!window || !qGuiApp) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || xcb_connection_has_error(c)) return nullptr;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (!shm || !shm->present) return nullptr;
    // Buffers are handed over as descriptors (version 1.2).
    xcb_shm_query_version_reply_t* version = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
    const bool fds = version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 2));
    std::free(version);
    if (!fds) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->c = c;
    impl->window = xcb_window_t(window);
    xcb_visualid_t visual = 0;
    if (!PixelsAreRgb32(c, impl->window, &impl->depth, &visual)) return nullptr;
    impl->gc = xcb_generate_id(c);
    const uint32_t noExposures = 0;
    xcb_create_gc(c, impl->gc, impl->window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    impl->format = RenderFormat(c, visual);
    if (impl->format) {
        impl->windowPicture = xcb_generate_id(c);
        xcb_render_create_picture(c, impl->windowPicture, impl->window, impl->format, 0, nullptr);
    }
    return std::unique_ptr<ShmPictureSink>(new ShmPictureSink(std::move(impl)));
}

ShmPictureSink::~ShmPictureSink()
{
    // The connection lives as long as the application object.
    const bool connected = qGuiApp != nullptr && !xcb_connection_has_error(m_impl->c);
    if (connected)
        for (const Impl::Fence& f : m_impl->fences) xcb_discard_reply(m_impl->c, f.sequence);
    for (Impl::Buffer& b : m_impl->buffers) m_impl->release(b, connected);
    if (connected) {
        m_impl->freePixmap();
        if (m_impl->windowPicture) xcb_render_free_picture(m_impl->c, m_impl->windowPicture);
        xcb_free_gc(m_impl->c, m_impl->gc);
        xcb_flush(m_impl->c);
    }
}

uint8_t* ShmPictureSink::Begin(int w, int h, bool mayWait)
{
    Impl& d = *m_impl;
    d.begun = false;
    if (w <= 0 || h <= 0 || w > 0x7FFF || h > 0x7FFF || xcb_connection_has_error(d.c)) return nullptr;
    const size_t bytes = size_t(w) * size_t(h) * 4;
    d.count = bytes <= Impl::kFiveBuffersUpTo ? Impl::kMaxBuffers : 3;
    if (d.next >= d.count) d.next = 0;
    Impl::Buffer& b = d.buffers[d.next];
    // A buffer is made (or made larger) with a round trip to the server:
    // only where waiting is allowed.
    if (!mayWait && b.bytes < bytes) return nullptr;
    if (!mayWait && b.lastPut > d.readUpTo) {
        d.pollFences();
        if (b.lastPut > d.readUpTo) {
            if (d.fences.empty() || d.fences.back().covers < b.lastPut) {
                d.askFence();
                xcb_flush(d.c);
            }
            return nullptr;
        }
    }
    d.waitRead(b);
    if (b.bytes < bytes && !d.allocate(b, bytes)) return nullptr;
    d.w = w;
    d.h = h;
    d.begun = true;
    return b.bits;
}

void ShmPictureSink::End(int x, int y, const std::vector<QRect>& clip)
{
    Impl& d = *m_impl;
    if (!d.begun) return;
    d.begun = false;
    d.setGcClip(clip);
    xcb_shm_put_image(d.c, d.window, d.gc, uint16_t(d.w), uint16_t(d.h), 0, 0, uint16_t(d.w), uint16_t(d.h),
                      int16_t(x), int16_t(y), d.depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, d.buffers[d.next].segment, 0);
    d.finish();
    ++m_puts;
}

bool ShmPictureSink::ScalesOnServer() const { return m_impl->format != 0; }

void ShmPictureSink::EndScaled(int x, int y, int scale, const std::vector<QRect>& clip)
{
    Impl& d = *m_impl;
    if (scale == 1 || !d.format || scale < 1 || scale > 4) {
        if (scale != 1) d.begun = false;  // not put
        else End(x, y, clip);
        return;
    }
    if (!d.begun) return;
    d.begun = false;
    if (d.pixmapW < d.w || d.pixmapH < d.h) {
        const int w = std::max(d.w, d.pixmapW), h = std::max(d.h, d.pixmapH);
        d.freePixmap();
        d.pixmap = xcb_generate_id(d.c);
        xcb_create_pixmap(d.c, d.depth, d.pixmap, d.window, uint16_t(w), uint16_t(h));
        d.pixmapPicture = xcb_generate_id(d.c);
        xcb_render_create_picture(d.c, d.pixmapPicture, d.pixmap, d.format, 0, nullptr);
        static const char kNearest[] = "nearest";
        xcb_render_set_picture_filter(d.c, d.pixmapPicture, uint16_t(sizeof kNearest - 1), kNearest, 0, nullptr);
        d.pixmapW = w;
        d.pixmapH = h;
    }
    if (d.pixmapScale != scale) {
        // Window pixel (i, j) shows picture pixel ((i + 1/2) / scale, (j + 1/2) / scale):
        // each picture pixel as scale x scale window pixels.
        const xcb_render_fixed_t one = 1 << 16, part = one / scale;
        xcb_render_set_picture_transform(d.c, d.pixmapPicture, {part, 0, 0, 0, part, 0, 0, 0, one});
        d.pixmapScale = scale;
    }
    d.setGcClip({});
    xcb_shm_put_image(d.c, d.pixmap, d.gc, uint16_t(d.w), uint16_t(d.h), 0, 0, uint16_t(d.w), uint16_t(d.h), 0, 0,
                      d.depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, d.buffers[d.next].segment, 0);
    if (!clip.empty()) {
        const std::vector<xcb_rectangle_t> rects = Impl::rectangles(clip);
        xcb_render_set_picture_clip_rectangles(d.c, d.windowPicture, 0, 0, uint32_t(rects.size()), rects.data());
        d.windowClipped = true;
    } else if (d.windowClipped) {
        const uint32_t none = XCB_NONE;
        xcb_render_change_picture(d.c, d.windowPicture, XCB_RENDER_CP_CLIP_MASK, &none);
        d.windowClipped = false;
    }
    xcb_render_composite(d.c, XCB_RENDER_PICT_OP_SRC, d.pixmapPicture, XCB_NONE, d.windowPicture, 0, 0, 0, 0,
                         int16_t(x * scale), int16_t(y * scale), uint16_t(d.w * scale), uint16_t(d.h * scale));
    d.finish();
    ++m_puts;
    ++m_scaledPuts;
}

}  // namespace render
