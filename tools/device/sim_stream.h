#pragma once
// The stream side of the simulated device: "/Getvideo.cgi" answers with an
// endless reply of frames, each a per-frame header (tagged or flag-word
// format) followed by a JPEG picture. The picture is a moving test pattern
// with the channel number and a clock drawn in it.
//
// Usage:
//     simdevice::Device dev(o);
//     simdevice::VideoStream stream(streamOptions);
//     stream.Install(dev);                 // before or after dev.Start()
//     stream.InjectFault(simdevice::StreamFault::CutMidFrame);
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/sim_device.h"

namespace simdevice {

enum class StreamFault {
    None,
    CutMidFrame,      // half of the next frame, then the connection is closed
    Stall,            // nothing more is sent until the client leaves or Release()
    GarbageFrame,     // a frame of random bytes (no header, no picture) between two frames
    OversizedLength,  // a header declaring 200,000 bytes followed by 3,000 picture-like bytes
    ZeroLength,       // a header declaring 0 bytes, then the next frame
    NotPicture,       // a well-framed payload that starts FF D8 but is no picture
    Trickle,          // the next frame one byte at a time, trickleIntervalMs apart
};

enum class HeaderFormat { Auto, Tagged, FlagWord };  // Auto: as the session asked ("NEWHR")

struct FrameEvents {
    bool alarmPresent = false, motionPresent = false, extraPresent = false;
    uint16_t alarm = 0, motion = 0, extra = 0;
    bool noPicture = false;
    uint8_t imageSize = 0;
};

struct StreamOptions {
    int width = 352, height = 240;
    int quality = 75;
    unsigned fps = 25;            // 0: no pacing (as fast as the client reads)
    int channel = 0;              // 0-based channel shown and sent
    HeaderFormat format = HeaderFormat::Auto;
    // The tagged length includes the header; a ZK50 device always sends it so.
    bool headerCountsInLength = false;
    std::size_t writeChunk = 0;   // >0: each frame is sent in writes of this many bytes
    unsigned trickleIntervalMs = 5000;  // StreamFault::Trickle: the pause between two bytes
    unsigned distinctPictures = 0;  // >0: that many pictures are made once and sent in turn
    // Given pictures (JPEGs as the device sends them): sent in turn, whatever
    // the session asks for; they take the place of the test pictures.
    std::vector<std::vector<uint8_t>> pictures;
    // Schedule (in frames, 0 = never): every n-th frame carries the event.
    unsigned alarmEvery = 0, motionEvery = 0, noPictureEvery = 0;
    std::size_t keepSent = 64;    // payloads of the last frames kept for comparison
    // The picture follows the session's "RES", "QUA" and "CH" (from the device
    // information and "/Setresolution.cgi", "/Setquality.cgi",
    // "/SetChannel.cgi"): the size of ModelPictureSize for `model` and
    // `videoMode`, JPEG quality 90, 60, 30, and the channel shown and sent.
    bool followSession = false;
    std::string model = "ZK40";
    int videoMode = 0;
    // Called on the thread that serves a stream, before its first byte (a
    // benchmark tells its allocations apart by it).
    std::function<void()> onServeThread;
};

// One frame's header fields as the device writes them.
struct HeaderFields {
    uint32_t length = 0;
    uint8_t onlineUsers = 1;
    uint8_t channel = 0;
    uint32_t timeStamp5ms = 0;
    uint32_t packedTime = 0;  // 0: no date and time field
    std::string statusText;   // empty: no field
    FrameEvents events;
    // R.E.T.R state (both formats) and camera-sensor state (tagged format
    // only, its extension block); none: no field.
    std::optional<uint8_t> retrState;
    std::optional<uint8_t> sensorState;
};
// The header bytes of a frame in one of the two formats.
std::vector<uint8_t> BuildFrameHeader(const HeaderFields& f, bool tagged, bool headerCountsInLength);

// Draws the test picture (BGR, top row first) and encodes it as JPEG.
// The picture size a model sends for a size code (0 the large picture, 1 the
// small one, 2 the smallest) in its video standard (0 NTSC, else PAL).
void ModelPictureSize(const std::string& model, int videoMode, int sizeCode, int* width, int* height);

bool EncodeTestPicture(int width, int height, int channel, uint64_t frameNumber, int quality,
                       std::vector<uint8_t>& jpeg);

// Reads the pictures of a folder (files ending ".jpg" or ".jpeg", in name
// order) as the device sends them: each must begin FF D8 FF DB and end FF D9
// and hold at most 102,400 bytes. False, with the reason in `error`, when
// one does not or the folder holds none.
bool LoadPictureFolder(const std::string& folder, std::vector<std::vector<uint8_t>>& pictures, std::string& error);

class VideoStream {
public:
    explicit VideoStream(StreamOptions options = {});
    ~VideoStream();
    VideoStream(const VideoStream&) = delete;
    VideoStream& operator=(const VideoStream&) = delete;

    // Installs "/Getvideo.cgi" on the device (session Cookie checked by it).
    void Install(Device& device);

    // Faults and events apply to the next frame of the running (or next) stream.
    void InjectFault(StreamFault fault);
    void SetNextEvents(const FrameEvents& events, unsigned frames = 1);
    // The next frames carry these bytes as their pictures, correctly framed
    // (one frame each, in turn), whatever the bytes are.
    void InjectPicture(std::vector<uint8_t> payload);
    void Release();      // ends a stall
    void CloseStreams(); // every running stream ends (the device closes it)

    uint64_t FramesSent() const { return m_framesSent.load(); }
    unsigned StreamsStarted() const { return m_streams.load(); }
    unsigned StreamsRunning() const { return m_running.load(); }
    bool WaitForStreams(unsigned started, unsigned timeoutMs) const;
    bool WaitForFrames(uint64_t n, unsigned timeoutMs) const;
    // Payloads of the last keepSent picture frames, oldest first.
    std::vector<std::vector<uint8_t>> SentPayloads() const;

private:
    Reply Serve(CommandContext& ctx);
    bool SendFrame(CommandContext& ctx, const std::vector<uint8_t>& bytes, std::size_t count);

    StreamOptions m_options;
    mutable std::mutex m_mu;
    std::deque<StreamFault> m_faults;
    std::deque<std::vector<uint8_t>> m_injected;
    FrameEvents m_events;
    unsigned m_eventFrames = 0;
    std::deque<std::vector<uint8_t>> m_sent;
    std::vector<std::vector<uint8_t>> m_pictures;  // distinctPictures made once
    std::atomic<uint64_t> m_framesSent{0};
    std::atomic<unsigned> m_streams{0}, m_running{0};
    std::atomic<uint64_t> m_closeGeneration{0};
    std::atomic<bool> m_release{false};
};

}  // namespace simdevice
