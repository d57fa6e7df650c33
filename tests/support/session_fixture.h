#pragma once
// A whole client session against the in-process simulated device on
// loopback: the folders, local address and message sink pointed at a scratch
// folder, a fast re-login, the device with its video stream, the start-up and
// login steps, the stream's start and the shut-down. Test files derive from
// it and override the hooks where their session differs.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/sim_device.h"
#include "device/sim_stream.h"
#include "kernel/app_globals.h"
#include "kernel/session/relogin_thread.h"
#include "media/offscreen_renderer.h"
#include "platform/messages.h"
#include "support/scratch_dir.h"

// The SHA-1 of a 24-bit picture's rows (without the rows' padding).
QByteArray PictureHash(const QImage& img);
// A JPEG picture decoded as the client decodes it, upright; null when the
// decoder refuses it.
QImage DecodeToImage(const std::vector<uint8_t>& jpeg);

// A small stream that keeps every picture of a test run.
simdevice::StreamOptions SmallStream(unsigned fps = 50);

class SimulatedSessionTest : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;

    void SetUp() override;
    // Shuts the session down, stops the device and restores every global
    // SetUp and the tests change; with checkAbandonedThreads, no thread may
    // have been given up since SetUp.
    void TearDown() override;

    // Re-login waits short enough for a test.
    static ReLoginTiming FastReLogin();

    void StartDevice(const std::string& model, const simdevice::StreamOptions& so);
    // What the start-up and the login window do, then the stream starts.
    void StartSession();
    // The exit steps of a session (ends its threads, frees its buffers);
    // does nothing without a session. Measures shutdownTime.
    virtual void Shutdown();
    // Shutdown() in the calling thread's own time (its wall-clock time goes
    // to shutdownTime); prints both. Its waits are for threads that end at
    // once on its stop: the bounds it sets them are no time it takes.
    long OwnShutdown();

    // The settings of the login, after the server and account are set.
    virtual void ConfigureLogin(AppGlobals&) {}
    // Starts the stream once the session's resources are up.
    virtual void StartStream(AppGlobals& a);

    size_t Requests(const std::string& path) const;
    size_t Logins() const { return Requests("/Login.cgi"); }
    int StatusCount(int code) const;

    ScratchDir dir;
    std::shared_ptr<plat::RecordingMessageSink> sink = std::make_shared<plat::RecordingMessageSink>();
    std::shared_ptr<plat::MessageSink> previousSink;
    OffscreenRenderer ui;
    std::unique_ptr<simdevice::Device> device;
    std::unique_ptr<simdevice::VideoStream> stream;
    bool checkAbandonedThreads = false;
    uint32_t abandonedBefore = 0;
    Clock::duration shutdownTime{};
};
