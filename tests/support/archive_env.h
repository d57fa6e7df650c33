#pragma once
// A logged-in command client against the simulated device with its record
// archive (event log, disks, recordings, network backup), on loopback.
#include <gtest/gtest.h>

#include <QTableWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <string>

#include "config/event_page.h"
#include "device/sim_archive.h"
#include "device/sim_device.h"
#include "kernel/session/login_exchange.h"
#include "support/cgi_test_env.h"

namespace testsupport {

struct ArchiveEnv {
    CgiTestEnv env;
    std::unique_ptr<simdevice::Device> dev;
    std::unique_ptr<simdevice::RecordArchive> archive;

    explicit ArchiveEnv(simdevice::ArchiveOptions archiveOptions = {}, std::string model = "ZK10")
    {
        simdevice::DeviceOptions o;
        o.model = std::move(model);
        o.accounts = {{"admin", "1234", simdevice::kSupervisor}, {"guest", "5678", simdevice::kGuest}};
        dev = std::make_unique<simdevice::Device>(std::move(o));
        archive = std::make_unique<simdevice::RecordArchive>(std::move(archiveOptions));
        archive->Install(*dev);
        std::string error;
        started = dev->Start(&error);
        EXPECT_TRUE(started) << error;
        env.app->m_Setting.m_strServerName = "127.0.0.1";
        env.app->m_Setting.m_wWebPort = dev->Port();
    }
    ~ArchiveEnv()
    {
        if (dev) dev->Stop();
    }
    bool Login(const std::string& user = "admin", const std::string& password = "1234")
    {
        env.app->m_Setting.m_strUsername = user;
        env.app->m_Setting.m_strPassword = password;
        return PerformLogin().Ok();
    }
    // Requests to a path, in order. The device logs a request after its
    // reply has gone out, so first let the log settle (no new entry for a
    // while, bounded).
    std::vector<simdevice::RequestRecord> RequestsTo(const std::string& path) const
    {
        std::size_t last = dev->Requests().size(), same = 0;
        for (int i = 0; i < 150 && same < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::size_t now = dev->Requests().size();
            same = now == last ? same + 1 : 0;
            last = now;
        }
        std::vector<simdevice::RequestRecord> out;
        for (auto& r : dev->Requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    bool started = false;
};

// A hook for CEventPage::onFullList: once the Full List runs, it picks the
// first row and Download (the recording is handed to the Network Backup page).
inline std::function<void(QDialog*)> DownloadFirstListedRecording()
{
    return [](QDialog* d) {
        auto* full = static_cast<CFullListDialog*>(d);
        QMetaObject::invokeMethod(
            d, [full] {
                full->List()->selectRow(0);
                full->OnDownload(true);
            },
            Qt::QueuedConnection);
    };
}

}  // namespace testsupport
