#pragma once
// Points the client at a running simulated device, logs in with the given
// account and fetches every configuration section, as the main window does
// before it opens the configuration sheet. Fails the test (fatally) when a
// step fails; returns the number of requests the device has logged then.
#include <cstddef>
#include <string>

#include "device/sim_device.h"
#include "kernel/app_globals.h"

size_t LoginAndFetchConfiguration(simdevice::Device& dev, AppGlobals& app, const std::string& user = "admin",
                                  const std::string& password = "1234");
