#include "viewer/core/shm_picture_sink.h"

#include <QGuiApplication>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace render {

namespace {

// The window's visual stores a pixel as the 32-bit word 0x00RRGGBB, low byte
// first, as the backing store (QImage::Format_RGB32) does.
bool PixelsAreRgb32(xcb_connection_t* c, xcb_window_t window, uint8_t* depthOut)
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
    }
    std::free(attributes);
    std::free(geometry);
    return ok;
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
    // Three buffers and a reply after every second picture: a buffer is
    // written again three pictures after it was put, by when the reply that
    // covers it was asked for at least one picture earlier.
    Buffer buffers[3];
    std::vector<Fence> fences;  // asked for, not yet taken (oldest first)
    uint64_t puts = 0;          // pictures put
    uint64_t readUpTo = 0;      // pictures the server is known to have read
    int next = 0;
    int w = 0, h = 0;
    bool begun = false;
    bool clipped = false;  // the GC has a clip list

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
    if (!PixelsAreRgb32(c, impl->window, &impl->depth)) return nullptr;
    impl->gc = xcb_generate_id(c);
    const uint32_t noExposures = 0;
    xcb_create_gc(c, impl->gc, impl->window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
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
        xcb_free_gc(m_impl->c, m_impl->gc);
        xcb_flush(m_impl->c);
    }
}

uint8_t* ShmPictureSink::Begin(int w, int h)
{
    Impl& d = *m_impl;
    d.begun = false;
    if (w <= 0 || h <= 0 || w > 0x7FFF || h > 0x7FFF || xcb_connection_has_error(d.c)) return nullptr;
    Impl::Buffer& b = d.buffers[d.next];
    d.waitRead(b);
    const size_t bytes = size_t(w) * size_t(h) * 4;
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
    Impl::Buffer& b = d.buffers[d.next];
    if (!clip.empty()) {
        std::vector<xcb_rectangle_t> rects;
        rects.reserve(clip.size());
        for (const QRect& r : clip)
            rects.push_back({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
        xcb_set_clip_rectangles(d.c, XCB_CLIP_ORDERING_UNSORTED, d.gc, 0, 0, uint32_t(rects.size()), rects.data());
        d.clipped = true;
    } else if (d.clipped) {
        const uint32_t none = XCB_NONE;
        xcb_change_gc(d.c, d.gc, XCB_GC_CLIP_MASK, &none);
        d.clipped = false;
    }
    xcb_shm_put_image(d.c, d.window, d.gc, uint16_t(d.w), uint16_t(d.h), 0, 0, uint16_t(d.w), uint16_t(d.h),
                      int16_t(x), int16_t(y), d.depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, b.segment, 0);
    b.lastPut = ++d.puts;
    // The reply comes once the server has read the picture (and those before).
    if (d.puts % 2 == 0) d.askFence();
    xcb_flush(d.c);
    d.next = (d.next + 1) % 3;
    ++m_puts;
}

}  // namespace render
