/*
 * Parses a RIFF/WAVE file into PCM samples, hands them out as looping chunks of whole frames, and
 * plays them through an ALSA sink on a sound thread. LoadWaveFile swaps samples, format and
 * position under m_soundLock, so the playing thread's FillWaveBuffer sees either the old sound or
 * the new one whole. Play_Alarm_Audio_Thread opens the sink with Format(), then repeats
 * FillWaveBuffer and Write until stopped. A watcher thread turns the stop event into Interrupt, so
 * a write blocked on the device returns early. Load failures are tracked under m_reportLock, and a
 * missing device is logged at most once per process.
 */
#include "kernel/alarm_sound.h"

#include <alsa/asoundlib.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include "kernel/trace_log.h"
#include "platform/paths.h"
#include "platform/thread.h"

namespace {
// Raised only inside the first exchange of g_noDeviceReported, so it never exceeds 1.
std::atomic<uint32_t> g_noDeviceReports{0};
std::atomic<bool> g_noDeviceReported{false};

// Little-endian reads; the caller must ensure 4 (or 2) bytes lie inside the buffer.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// False only when the file cannot be opened; an empty file yields true with empty data, which the
// size check in LoadWaveFile rejects.
bool readFile(const std::string& path, std::vector<uint8_t>& data)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// ALSA's own diagnostics would go to standard error; a missing device is reported once by us.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

class AlsaSink : public AudioSink {
public:
    // eventfd may fail and return -1; every use checks m_wake >= 0, and waitForRoom then falls
    // back to snd_pcm_wait.
    AlsaSink() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~AlsaSink() override
    {
        Close();
        if (m_wake >= 0) ::close(m_wake);
    }
    bool Open(const WaveFormat& f) override
    {
        snd_lib_error_set_handler(&quietAlsa);
        // Opened non-blocking so snd_pcm_writei returns -EAGAIN instead of blocking, letting
        // waitForRoom watch the wake descriptor too.
        if (snd_pcm_open(&m_pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
            m_pcm = nullptr;
            return false;
        }
        // LoadWaveFile admits only 8 or 16 bits, so anything other than 8 is 16-bit little-endian;
        // the latency argument is 500 × 1000 = 500,000 µs.
        snd_pcm_format_t format = f.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
        if (snd_pcm_set_params(m_pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, f.nChannels, f.nSamplesPerSec, 1,
                               unsigned(kBufferMs) * 1000u) < 0) {
            Close();
            return false;
        }
        // Guards the division in Write: stereo 16-bit gives 4 bytes, so an 8000-byte chunk is 2000
        // frames.
        m_frameBytes = f.nBlockAlign ? f.nBlockAlign : 1;
        return true;
    }
    bool Write(const uint8_t* data, size_t bytes, plat::Waitable* stop) override
    {
        // A trailing partial frame is dropped.
        size_t frames = bytes / m_frameBytes;
        while (frames > 0) {
            // Checked before every writei, so a stop between partial writes ends the chunk at
            // once.
            if (m_interrupted.load() || (stop && plat::WaitForSingleObject(stop, 0) == plat::WAIT_OBJECT_0))
                return false;
            snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, data, frames);
            if (n == -EAGAIN) {
                if (!waitForRoom()) return false;
                continue;
            }
            if (n < 0) {
                // Silent recovery from underrun or suspend; if it fails, Write returns false and
                // the play loop ends.
                if (snd_pcm_recover(m_pcm, int(n), 1) < 0) return false;
                continue;
            }
            data += size_t(n) * m_frameBytes;
            frames -= size_t(n);
        }
        return true;
    }
    void Interrupt() override
    {
        // Never cleared, so once interrupted the sink refuses every later Write.
        m_interrupted = true;
        if (m_wake >= 0) {
            const uint64_t one = 1;
            // Retries only on EINTR.
            while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
            }
        }
    }
    void Close() override
    {
        if (m_pcm) {
            // Drop discards queued audio instead of draining it, so stopping is immediate; nulling
            // m_pcm makes a second Close (destructor after a failed Open) do nothing.
            snd_pcm_drop(m_pcm);
            snd_pcm_close(m_pcm);
        }
        m_pcm = nullptr;
    }

private:
    // Sleeps until the device has room or Interrupt wakes it (false). A
    // device that never says so is asked again after the time its buffer holds.
    bool waitForRoom()
    {
        const int count = snd_pcm_poll_descriptors_count(m_pcm);
        if (count <= 0 || m_wake < 0) {
            snd_pcm_wait(m_pcm, 50);
            return !m_interrupted.load();
        }
        // Slot 0 holds the wake descriptor and ALSA's descriptors follow it, which is why got + 1
        // entries are polled.
        m_fds.resize(size_t(count) + 1);
        m_fds[0] = pollfd{m_wake, POLLIN, 0};
        const int got = snd_pcm_poll_descriptors(m_pcm, m_fds.data() + 1, unsigned(count));
        if (got <= 0) {
            snd_pcm_wait(m_pcm, 50);
            return !m_interrupted.load();
        }
        int r;
        do {
            // If the device never signals, the 500 ms timeout returns true and the write is simply
            // tried again.
            r = ::poll(m_fds.data(), nfds_t(got) + 1, kBufferMs);
        } while (r < 0 && errno == EINTR);
        // The eventfd is never read, so it stays readable and every later wait also returns false,
        // matching the sticky interrupt.
        if (m_interrupted.load() || (m_fds[0].revents & POLLIN)) return false;
        if (r > 0) {
            unsigned short events = 0;  // lets a plugin take its wake-up; the next write tells
            snd_pcm_poll_descriptors_revents(m_pcm, m_fds.data() + 1, unsigned(got), &events);
        }
        return true;
    }

    static constexpr int kBufferMs = 500;
    snd_pcm_t* m_pcm = nullptr;
    size_t m_frameBytes = 1;
    const int m_wake;  // Interrupt's wake-up of waitForRoom
    std::atomic<bool> m_interrupted{false};
    std::vector<pollfd> m_fds;
};
}  // namespace

std::unique_ptr<AudioSink> MakeAlsaSink() { return std::make_unique<AlsaSink>(); }

uint32_t AlarmSoundNoDeviceReports() { return g_noDeviceReports.load(); }

BOOL AlarmSound::LoadWaveFile(const std::string& path, std::string* error)
{
    // m_failureReported resets only on a change from success to failure or to a different path, so
    // repeated failures of one file report once.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        std::lock_guard<std::mutex> g(m_reportLock);
        if (!m_failed || m_failedPath != path) m_failureReported = false;
        m_failed = true;
        m_failedPath = path;
        return FALSE;
    };
    std::vector<uint8_t> d;
    std::string used = plat::ToNativePath(path);
    if (!readFile(used, d)) {
        // The fallback file; the error text still names the requested path, while m_path records
        // the file actually used.
        used = plat::ProgramFolder() + "alarm.wav";
        if (!readFile(used, d)) return fail("cannot open " + path);
    }
    // 36 bytes = 12 RIFF header + 8 chunk header + 16 format fields, so the reads below are in
    // range and the later subtraction cannot underflow.
    if (d.size() < 12 + 8 + 16 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0)
        return fail("not a RIFF WAVE file");
    // The format chunk comes first; every chunk must lie inside the file.
    size_t at = 12;
    const uint32_t fmtSize = le32(&d[at + 4]);
    if (std::memcmp(&d[at], "fmt ", 4) != 0 || fmtSize < 16 || fmtSize > d.size() - at - 8)
        return fail("format chunk missing or too short");
    WaveFormat f;
    const uint8_t* p = &d[at + 8];
    f.wFormatTag = le16(p);
    f.nChannels = le16(p + 2);
    f.nSamplesPerSec = le32(p + 4);
    f.nAvgBytesPerSec = le32(p + 8);
    f.nBlockAlign = le16(p + 12);
    f.wBitsPerSample = le16(p + 14);
    // For example, 2 channels × 16 bits / 8 requires nBlockAlign 4; nAvgBytesPerSec is read but
    // not checked.
    if (f.wFormatTag != 1 || f.nChannels == 0 || f.nChannels > 8 || f.nSamplesPerSec == 0 ||
        (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) || f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8)
        return fail("not a PCM format this client plays");
    // Chunks are padded to an even length: fmtSize 16 gives at = 12 + 8 + 16 = 36.
    at += 8 + fmtSize + (fmtSize & 1);
    std::vector<uint8_t> samples;
    for (;;) {
        // Ensures the 8-byte header fits, so d.size() - at - 8 below cannot wrap.
        if (at + 8 > d.size()) return fail("no data chunk");
        const uint32_t size = le32(&d[at + 4]);
        if (size > d.size() - at - 8) return fail("a chunk runs past the end of the file");
        // The chunk id is matched case-insensitively.
        if (strncasecmp(reinterpret_cast<const char*>(&d[at]), "data", 4) == 0) {
            // A size of 1001 with nBlockAlign 4 keeps 1000 bytes.
            const size_t usable = size - size % f.nBlockAlign;
            if (usable == 0) return fail("empty data chunk");
            samples.assign(d.begin() + std::ptrdiff_t(at + 8), d.begin() + std::ptrdiff_t(at + 8 + usable));
            break;
        }
        at += 8 + size + (size & 1);
    }
    {
        std::lock_guard<std::mutex> g(m_soundLock);
        m_samples = std::move(samples);
        m_path = used;
        m_format = f;
        m_position = 0;
    }
    // A success clears both flags, so the next failure reports again.
    std::lock_guard<std::mutex> g(m_reportLock);
    m_failed = false;
    m_failureReported = false;
    return TRUE;
}

bool AlarmSound::TakeFailureReport()
{
    std::lock_guard<std::mutex> g(m_reportLock);
    if (!m_failed || m_failureReported) return false;
    m_failureReported = true;
    return true;
}

WaveFormat AlarmSound::Format() const
{
    std::lock_guard<std::mutex> g(m_soundLock);
    return m_format;
}

size_t AlarmSound::SampleBytes() const
{
    std::lock_guard<std::mutex> g(m_soundLock);
    return m_samples.size();
}

std::string AlarmSound::Path() const
{
    std::lock_guard<std::mutex> g(m_soundLock);
    return m_path;
}

size_t AlarmSound::FillWaveBuffer(uint8_t* buffer)
{
    std::lock_guard<std::mutex> g(m_soundLock);
    // Whole sample frames only (3 or 6 channels do not divide 8,000 bytes):
    // the next buffer then begins with the first channel again.
    const size_t frame = m_format.nBlockAlign ? m_format.nBlockAlign : 1;
    // Six-byte frames give 8000 − 2 = 7998 bytes.
    const size_t bytes = kAlarmChunkBytes - kAlarmChunkBytes % frame;
    // With nothing loaded, a full chunk of silence is returned.
    if (m_samples.empty()) {
        std::memset(buffer, 0, bytes);
        return bytes;
    }
    size_t done = 0;
    while (done < bytes) {
        // m_position stays below the sample size because it resets on reaching it, so a short
        // sound repeats several times within one chunk.
        const size_t n = std::min(bytes - done, m_samples.size() - m_position);
        std::memcpy(buffer + done, m_samples.data() + m_position, n);
        done += n;
        m_position += n;
        if (m_position == m_samples.size()) m_position = 0;
    }
    return bytes;
}

uint32_t Play_Alarm_Audio_Thread(AlarmSound& sound, AudioSink& sink, plat::EventHandle stop)
{
    if (!stop) return 0xFFFFFFFFu;
    if (!sink.Open(sound.Format())) {
        if (!g_noDeviceReported.exchange(true)) {
            ++g_noDeviceReports;
            TraceLogWrite("No sound output device: the alarm sound stays silent");
        }
        return 0xFFFFFFFFu;
    }
    // A write may wait in the device for as long as the sound it holds takes
    // to play: a watcher passes the stop on to the output (which drops what
    // it holds), so the thread ends as soon as it is stopped.
    plat::EventHandle stopped = plat::CreateEvent(true, false);
    // Lets the watcher exit when the loop ends on its own, such as after a failed write.
    plat::EventHandle finished = plat::CreateEvent(true, false);
    plat::ThreadHandle watcher = plat::CreateThread([&sink, stop, stopped, finished]() -> uint32_t {
        plat::NameThisThread("hv-sound-stop");
        if (plat::WaitForAny({stop.get(), finished.get()}, plat::INFINITE_WAIT) == plat::WAIT_OBJECT_0) {
            stopped->Set();
            sink.Interrupt();
        }
        return 0;
    });
    // Without a watcher there is no Interrupt, so Write checks stop itself, and a blocked wait
    // ends only at the 500 ms poll timeout.
    plat::Waitable* writeStop = watcher ? stopped.get() : stop.get();
    uint8_t chunk[kAlarmChunkBytes];
    while (!stopped->IsSet() && plat::WaitForSingleObject(stop, 0) != plat::WAIT_OBJECT_0) {
        const size_t bytes = sound.FillWaveBuffer(chunk);
        if (!sink.Write(chunk, bytes, writeStop)) break;
    }
    // Set before the bounded wait so the watcher can return; Close runs last, after the watcher
    // can no longer call Interrupt.
    finished->Set();
    plat::EndThreadBounded(watcher, 1000);
    sink.Close();
    return 0;
}
