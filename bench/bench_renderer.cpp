// Frames per second of the renderer's picture steps: line doubling of a
// 640 x 240 picture and nearest-neighbour scaling to a 1920 x 1080 work area,
// step by step in 24 bits, and from the shown 32-bit picture. Each step's time
// is also printed as a share of a raw decode of the camera-like pictures
// (bench/raw_decode.h), measured in the same run.
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "viewer/core/frame_presenter.h"
#include "media/shown_picture.h"
#include "viewer/core/frame_renderer.h"
#include "raw_decode.h"

namespace {
template <typename F>
double FramesPerSecond(F step, int frames)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) step();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return s > 0 ? frames / s : 0;
}
}  // namespace

int main()
{
    // The source picture is w x h at 3 bytes a pixel, and the work area is W x H.
    const int w = 640, h = 240, W = 1920, H = 1080;
    std::vector<uint8_t> picture(size_t(w) * h * 3);
    // The byte wraps, so neighbouring bytes differ and the steps copy varied data.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7);
    // A fixed capacity that is passed as the bound. The doubled 640 x 480 picture needs 921,600
    // bytes of it.
    std::vector<uint8_t> doubled(1572864);
    const size_t stride = render::PaddedRowBytes(W);
    std::vector<uint8_t> screen(stride * H);
    // A 32-bit window twice the source's height, 640 x 480.
    std::vector<uint8_t> window(render::Rgb32RowBytes(w) * size_t(h) * 2);

    const double doubling = FramesPerSecond(
        [&] { render::DoubleLines(picture.data(), w, h, doubled.data(), doubled.size()); }, 2000);
    const double scaling = FramesPerSecond(
        [&] {
            // The doubled picture is read as 480 rows of 1920 bytes, with no row padding.
            render::ScaleNearest(doubled.data(), w, h * 2, size_t(w) * 3, screen.data(), W, H, stride, screen.size());
        },
        300);
    // Times the two 24-bit steps back to back, in one loop.
    const double both = FramesPerSecond(
        [&] {
            render::DoubleLines(picture.data(), w, h, doubled.data(), doubled.size());
            render::ScaleNearest(doubled.data(), w, h * 2, size_t(w) * 3, screen.data(), W, H, stride, screen.size());
        },
        300);
    render::FramePresenter presenter;
    auto work = std::make_unique<uint8_t[]>(render::ScreenBufferBytes(W, H));
    const double presented = FramesPerSecond(
        [&] {
            render::DoubleLines(picture.data(), w, h, doubled.data(), doubled.size());
            // The already doubled 480 rows go in with the flag clear. The 32-bit timing below
            // passes the 240-row picture with the flag set into the same 480-row window.
            render::ComposeRgb32(doubled.data(), w, h * 2, false, window.data(), w, h * 2, render::Rgb32RowBytes(w),
                                 window.size());
            presenter.PresentFullScreen(window.data(), w, h * 2, render::Rgb32RowBytes(w), false, work,
                                        render::ScreenBufferBytes(W, H), W, H);
        },
        1000);
    const double composed = FramesPerSecond(
        [&] {
            render::ComposeRgb32(picture.data(), w, h, true, window.data(), w, h * 2, render::Rgb32RowBytes(w),
                                 window.size());
        },
        2000);
    // The shown picture as the decoder writes it (32-bit, not doubled), and
    // its doubling on the way to the window.
    std::vector<uint8_t> decoded(render::Rgb32RowBytes(w) * size_t(h));
    // Built once, outside any timing, as the 32-bit source of the last three measurements.
    render::ComposeRgb32(picture.data(), w, h, false, decoded.data(), w, h, render::Rgb32RowBytes(w), decoded.size());
    const double filled = FramesPerSecond(
        [&] {
            // Fills all 480 window rows, one call a row, from the 240 rows of decoded.
            for (int y = 0; y < 2 * h; ++y)
                shown::DoubledRow(decoded.data(), h, render::Rgb32RowBytes(w), y, 0, w,
                                  window.data() + render::Rgb32RowBytes(w) * size_t(y));
        },
        2000);
    std::vector<uint8_t> screen32(render::ScreenBufferBytes(W, H));
    const double scaled32 = FramesPerSecond(
        [&] {
            // The band runs over rows 0 to H, the whole screen height.
            render::ScaleRgb32Rows(decoded.data(), w, h, render::Rgb32RowBytes(w), true, screen32.data(), W, H,
                                   render::Rgb32RowBytes(W), screen32.size(), 0, H);
        },
        300);
    auto work32 = std::make_unique<uint8_t[]>(screen32.size());
    const double presented32 = FramesPerSecond(
        [&] {
            presenter.PresentFullScreen(decoded.data(), w, h, render::Rgb32RowBytes(w), true, work32, screen32.size(),
                                        W, H);
        },
        1000);
    // 500 unpaced decodes. With no pictures in the folder this is 0, and every share then prints
    // 0.
    const double rawMs = bench::RawDecodeMs(bench::LoadPictures(bench::PictureFolder()), 500);
    std::printf("raw decode (camera-like pictures):        %8.3f ms CPU per picture\n", rawMs);
    auto share = [rawMs](const char* name, double fps) {
        // 250 frames/s gives 4 ms a picture, and with a 2 ms raw decode the share prints 2.00 x.
        const double ms = fps > 0 ? 1000.0 / fps : 0;
        std::printf("  %-40s %6.3f ms a picture = %.2f x the raw decode\n", name, ms, rawMs > 0 ? ms / rawMs : 0.0);
    };
    share("line doubling 24-bit", doubling);
    share("full-screen scaling 24-bit", scaling);
    share("doubled 32-bit rows (window)", filled);
    share("32-bit full-screen scaling", scaled32);
    share("  banded, with the swap", presented32);
    // The 24-bit pair and the one-pass compose are printed only in frames per second, not as
    // shares.
    std::printf("line doubling 640x240 -> 640x480:        %8.1f frames/s\n", doubling);
    std::printf("full-screen scaling 640x480 -> 1920x1080: %8.1f frames/s\n", scaling);
    std::printf("both steps:                               %8.1f frames/s\n", both);
    std::printf("both steps, to 32 bits, banded, swap:     %8.1f frames/s\n", presented);
    std::printf("one pass to 32 bits, window 640x480:      %8.1f frames/s\n", composed);
    std::printf("doubled 32-bit rows, 640x240 -> 640x480:  %8.1f frames/s\n", filled);
    std::printf("32-bit 640x240 doubled to 1920x1080:      %8.1f frames/s\n", scaled32);
    std::printf("  the same, banded, with the swap:        %8.1f frames/s\n", presented32);
    return 0;
}
