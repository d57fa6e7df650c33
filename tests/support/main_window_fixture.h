#pragma once
// The main window's tests against a simulated device with its serial side:
// a fresh AppGlobals, a recording message sink, no shut-down action, and
// every runner, hook and binding the tests set back to its default after
// each test. LogIn() logs in to the device and reads its information as the
// main window's set-up finds it; BindCtrlFile() loads the shipped
// CtrlFile.ini and binds its devices.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "device/sim_device.h"
#include "device/sim_serial.h"
#include "kernel/app_globals.h"
#include "platform/messages.h"

class MainWindowDeviceTest : public testing::Test {
protected:
    using Body = std::vector<uint8_t>;

    void SetUp() override;
    void TearDown() override;

    // Starts the device with its serial side (and what `install` adds before
    // it starts) and points the client's settings at it.
    void StartDevice(const simdevice::DeviceOptions& o, const simdevice::SerialSideOptions& so = {},
                     const std::function<void(simdevice::Device&)>& install = {});
    // StartDevice, then the login and the device information.
    void LogIn(const simdevice::DeviceOptions& o, const simdevice::SerialSideOptions& so = {},
               const std::function<void(simdevice::Device&)>& install = {});
    void BindCtrlFile();
    // The body of the last serial command the device received (empty: none).
    Body LastBody();

    std::unique_ptr<AppGlobals> app;
    std::shared_ptr<plat::RecordingMessageSink> messages;
    std::shared_ptr<plat::MessageSink> previousSink;
    std::unique_ptr<simdevice::Device> dev;
    std::shared_ptr<simdevice::SerialSide> serial;
};
