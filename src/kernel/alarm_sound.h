#pragma once
// The alarm sound: a RIFF/WAVE file played in an endless loop in 8,000-byte
// chunks from the sound thread, through an output sink (ALSA's default PCM
// device, or a test sink). No device: the sound stays silent, reported once.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/types.h"
#include "platform/sync.h"

struct WaveFormat {
    WORD wFormatTag = 0;
    WORD nChannels = 0;
    DWORD nSamplesPerSec = 0;
    DWORD nAvgBytesPerSec = 0;
    WORD nBlockAlign = 0;
    WORD wBitsPerSample = 0;
};

constexpr size_t kAlarmChunkBytes = 8000;

class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual bool Open(const WaveFormat& format) = 0;
    // Queues one chunk; may wait for room, but returns (false) once `stop` is set.
    virtual bool Write(const uint8_t* data, size_t bytes, plat::Waitable* stop) = 0;
    // From another thread, when the sound is stopped: a Write waiting for the
    // device returns (false) at once, and so does every later one.
    virtual void Interrupt() {}
    // Drops what is queued and closes.
    virtual void Close() = 0;
};

// The default PCM output of ALSA.
std::unique_ptr<AudioSink> MakeAlsaSink();

class AlarmSound {
public:
    // Loads `path`, or "alarm.wav" in the program folder when it cannot be
    // opened. False for a file that is not a PCM wave file with a non-empty
    // "data" chunk inside the file's length.
    BOOL LoadWaveFile(const std::string& path, std::string* error = nullptr);
    // The next 8,000 bytes of the sound (less the part of a sample frame that
    // does not fit), wrapping to its beginning; returns the bytes filled.
    size_t FillWaveBuffer(uint8_t* buffer);
    // One message per failure state: true for the first failed load since
    // the last one that loaded (or since another file was asked for).
    bool TakeFailureReport();
    // The sound loaded (a new load may replace it while a sound thread plays).
    WaveFormat Format() const;
    size_t SampleBytes() const;
    std::string Path() const;

private:
    mutable std::mutex m_soundLock;  // the sound below, loaded on one thread and played on another
    std::string m_path;
    WaveFormat m_format;
    std::vector<uint8_t> m_samples;
    size_t m_position = 0;
    std::mutex m_reportLock;
    std::string m_failedPath;   // the path whose load failed last
    bool m_failed = false;      // the last load failed
    bool m_failureReported = false;
};

// The sound thread: plays `sound` through `sink` until `stop` is set. 0 after a
// stop, 0xFFFFFFFF when the sink does not open.
uint32_t Play_Alarm_Audio_Thread(AlarmSound& sound, AudioSink& sink, plat::EventHandle stop);

// Tests: how many times "no sound device" was reported.
uint32_t AlarmSoundNoDeviceReports();
