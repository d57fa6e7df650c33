#pragma once
// The yardstick of the benchmarks: the CPU one thread spends decoding a
// picture with TurboJPEG alone (3-byte blue-green-red pixels, bottom row
// first). Each benchmark measures it in its own run, on the same pictures, and
// prints its figures as multiples of it, so that runs on a busy and a quiet
// machine compare.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <turbojpeg.h>

namespace bench {

// The camera-like pictures (704x240, 4:2:2, about 29 KB each); BENCH_PICTURES
// names another folder.
inline std::string PictureFolder()
{
    const char* f = std::getenv("BENCH_PICTURES");
    return f && *f ? f : "/work/shared/media/camera-704x240";
}

// The .jpg files of a folder in name order; empty when there are none.
inline std::vector<std::vector<uint8_t>> LoadPictures(const std::string& folder)
{
    std::vector<std::filesystem::path> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".jpg" || it->path().extension() == ".jpeg") names.push_back(it->path());
    std::sort(names.begin(), names.end());
    std::vector<std::vector<uint8_t>> out;
    for (const auto& n : names) {
        std::ifstream in(n, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

inline double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// CPU milliseconds per picture of `count` raw decodes of the pictures in
// turn, on the calling thread; paced at `perSecond` pictures a second when
// that is above 0 (each picture then meets cold caches, as a live picture
// does). 0 when a picture does not decode.
inline double RawDecodeMs(const std::vector<std::vector<uint8_t>>& pictures, int count, int perSecond = 0)
{
    if (pictures.empty() || count <= 0) return 0;
    tjhandle h = tjInitDecompress();
    if (!h) return 0;
    std::vector<unsigned char> out;
    double cpu = 0;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const auto& p = pictures[size_t(i) % pictures.size()];
        int w = 0, ht = 0, sub = 0, cs = 0;
        if (perSecond > 0) {
            next += std::chrono::microseconds(1000000 / perSecond);
            std::this_thread::sleep_until(next);
        }
        const double c0 = ThreadCpuMs();
        if (tjDecompressHeader3(h, p.data(), p.size(), &w, &ht, &sub, &cs) != 0) {
            tjDestroy(h);
            return 0;
        }
        out.resize(size_t(w) * size_t(ht) * 3);
        if (tjDecompress2(h, p.data(), p.size(), out.data(), w, 0, ht, TJPF_BGR, TJFLAG_BOTTOMUP) != 0) {
            tjDestroy(h);
            return 0;
        }
        cpu += ThreadCpuMs() - c0;
    }
    tjDestroy(h);
    return cpu / count;
}

}  // namespace bench
