// The raw decode of a folder of JPEGs: the CPU one thread spends decoding
// each picture with TurboJPEG alone (3-byte blue-green-red pixels, bottom row
// first), the yardstick the live client's cost per picture is compared with.
// Paced at 25 pictures a second for SECONDS, as a live stream arrives (each
// picture meets cold caches, as in the client), then unpaced for a second.
//
//   bench_decode [FOLDER [SECONDS [bgrx]]]   (default: the camera-like pictures, 15 s)
//     bgrx: decode as the client does instead (4-byte pixels, top row first)
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <turbojpeg.h>

namespace {

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : "/work/shared/media/camera-704x240";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 15.0;
    const bool bgrx = argc > 3 && std::string(argv[3]) == "bgrx";
    std::vector<std::filesystem::path> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".jpg" || it->path().extension() == ".jpeg") names.push_back(it->path());
    std::sort(names.begin(), names.end());
    std::vector<std::vector<unsigned char>> pictures;
    for (const auto& n : names) {
        std::ifstream in(n, std::ios::binary);
        pictures.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (pictures.empty()) {
        std::fprintf(stderr, "bench_decode: no .jpg pictures in %s\n", folder.c_str());
        return 2;
    }
    tjhandle h = tjInitDecompress();
    int w = 0, ht = 0, sub = 0, cs = 0;
    if (!h || tjDecompressHeader3(h, pictures[0].data(), pictures[0].size(), &w, &ht, &sub, &cs) != 0) {
        std::fprintf(stderr, "bench_decode: %s is no picture\n", names[0].c_str());
        return 2;
    }
    std::vector<unsigned char> out(size_t(w) * size_t(ht) * 4);
    auto decode = [&](size_t i) {
        const auto& p = pictures[i % pictures.size()];
        if (bgrx) return tjDecompress2(h, p.data(), p.size(), out.data(), w, w * 4, ht, TJPF_BGRX, 0) == 0;
        return tjDecompress2(h, p.data(), p.size(), out.data(), w, 0, ht, TJPF_BGR, TJFLAG_BOTTOMUP) == 0;
    };

    // Paced, as a live stream.
    const int paced = std::max(1, int(seconds * 25));
    auto next = std::chrono::steady_clock::now();
    double cpu = 0;
    for (int i = 0; i < paced; ++i) {
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
        const double c0 = ThreadCpuMs();
        if (!decode(size_t(i))) {
            std::fprintf(stderr, "bench_decode: a picture did not decode\n");
            return 1;
        }
        cpu += ThreadCpuMs() - c0;
    }
    // Unpaced, for a second.
    const double u0 = ThreadCpuMs();
    int unpaced = 0;
    while (ThreadCpuMs() - u0 < 1000.0) decode(size_t(unpaced++));
    const double unpacedMs = (ThreadCpuMs() - u0) / unpaced;
    std::printf("%.3f ms CPU per picture, raw TurboJPEG decode (%s) of %zu pictures %dx%d, paced at 25/s (%d pictures)\n",
                cpu / paced, bgrx ? "BGRX" : "BGR", pictures.size(), w, ht, paced);
    std::printf("%.3f ms CPU per picture unpaced (%d pictures)\n", unpacedMs, unpaced);
    tjDestroy(h);
    return 0;
}
