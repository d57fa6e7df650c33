// Writes the client's alarm sound: a two-tone chime, 8 kHz, 16-bit mono PCM,
// about one second long, as a plain RIFF/WAVE file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

// RIFF fields are little-endian: the low byte goes first.
static void put32(std::vector<uint8_t>& b, uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); }
static void put16(std::vector<uint8_t>& b, uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }

int main(int argc, char** argv)
{
    if (argc != 2) { std::fprintf(stderr, "usage: mkalarmwav OUT.wav\n"); return 2; }
    const uint32_t rate = 8000;
    const uint32_t samples = rate;  // one second
    std::vector<int16_t> pcm(samples);
    for (uint32_t i = 0; i < samples; ++i) {
        double t = double(i) / rate;
        // Samples 0..3999 are 880 Hz and 4000..7999 are 660 Hz.
        double f = (i < samples / 2) ? 880.0 : 660.0;
        // local runs from 0 to 1 within each tone, so the sine envelope is 0 at each tone's start
        // and peaks at 1 midway, at i = 2000.
        double local = (i % (samples / 2)) / double(samples / 2);
        double env = std::sin(M_PI * local);  // soft attack and release per tone
        // The peak of 12000 stays inside the int16 range.
        pcm[i] = int16_t(12000.0 * env * std::sin(2 * M_PI * f * t));
    }
    std::vector<uint8_t> b;
    const uint32_t dataBytes = samples * 2;
    // 36 covers "WAVE", the 24-byte fmt chunk and the 8-byte data header; 36 + 16000 = 16036.
    b.insert(b.end(), {'R', 'I', 'F', 'F'}); put32(b, 36 + dataBytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}); put32(b, 16);
    // Format 1 (PCM), one channel, 16000 bytes per second, 2-byte frames, 16 bits.
    put16(b, 1); put16(b, 1); put32(b, rate); put32(b, rate * 2); put16(b, 2); put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'}); put32(b, dataBytes);
    for (int16_t s : pcm) put16(b, uint16_t(s));
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) { std::perror(argv[1]); return 1; }
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose is checked too, so a failed final flush still exits with 1.
    ok = (std::fclose(f) == 0) && ok;
    return ok ? 0 : 1;
}
