// The simulated device as a user starts it (the SimDevice program with its
// everyday options): the client's server log, disk list, network backup and
// firmware version all get their answers, as every page of the
// configuration sheet needs.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <array>
#include <cstring>
#include <fstream>
#include <memory>

#include "config/core/network_backup.h"
#include "config/core/server_log.h"
#include "kernel/cgi_client.h"
#include "kernel/session/login_exchange.h"
#include "support/cgi_test_env.h"
#include "support/scratch_dir.h"

namespace {

class NoStatus : public DownloadObserver {
public:
    void Status(int, int) override {}
};

// Starts the SimDevice program on an ephemeral loopback port.
class RunningSimDevice {
public:
    explicit RunningSimDevice(const QString& model)
    {
        m_process.start(QString(HV_BIN_DIR) + "/SimDevice",
                        {"--port", "0", "--model", model, "--quiet"});
        if (!m_process.waitForStarted(10000)) return;
        QByteArray out;
        const QRegularExpression listening("listening on [0-9.]+:([0-9]+)");
        for (int i = 0; i < 100 && port == 0; ++i) {
            m_process.waitForReadyRead(100);
            out += m_process.readAllStandardOutput();
            const auto m = listening.match(QString::fromLatin1(out));
            if (m.hasMatch()) port = uint16_t(m.captured(1).toUInt());
        }
    }
    ~RunningSimDevice()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    uint16_t port = 0;

private:
    QProcess m_process;
};

struct NormalRunCase {
    const char* model;
    bool dvrPages;  // Network Backup and the version from "/GetVersion.cgi"
};

void PrintTo(const NormalRunCase& c, std::ostream* os) { *os << c.model; }

class SimDeviceNormalRun : public ::testing::TestWithParam<NormalRunCase> {};

TEST_P(SimDeviceNormalRun, EveryPageGetsItsAnswers)
{
    const NormalRunCase& c = GetParam();
    RunningSimDevice device(QString::fromLatin1(c.model));
    ASSERT_NE(device.port, 0) << "SimDevice did not start";
    testsupport::CgiTestEnv env;
    env.PointAt(device.port);
    env.app->m_Setting.m_strUsername = "admin";
    env.app->m_Setting.m_strPassword = "1234";
    ASSERT_TRUE(PerformLogin().Ok());
    ASSERT_TRUE(RequestDeviceInformation());

    // Server Log (General page).
    ServerLogBuffer log;
    EXPECT_EQ(FetchServerLog(log, nullptr), ServerLogReceived);
    EXPECT_GT(log.received.load(), 0);
    if (!c.dvrPages) return;

    // The firmware version of the Upgrade dialog.
    std::array<char, 1024> version{};
    UINT length = 0;
    CgiRequest request(CGI_GETVERSION);
    request.AddCookie();
    ASSERT_TRUE(OrvixSendCommand(CGI_GETVERSION, request.GetUrl(), nullptr, 0, nullptr, version.data(), &length,
                                 UINT(version.size() - 1), 15, 15, true));
    // The same firmware the login reported, as the dialog shows it.
    const std::string fw = env.app->str_FirmwareVersion;
    ASSERT_EQ(fw.size(), 4u);
    const std::string dotted = std::string() + fw[0] + "." + fw[1] + "." + fw[2] + "." + fw[3];
    EXPECT_NE(std::string(version.data()).find(dotted), std::string::npos) << version.data();

    // Network Backup: the disks, then a download of one megabyte.
    DvrHddReply disks;
    ASSERT_TRUE(RequestDvrHdd(disks));
    ASSERT_GT(BuildDiskList(disks).Count(), 0);
    ScratchDir dir;
    NetworkBackupDownload::Params p;
    p.server = "127.0.0.1";
    p.port = device.port;
    p.query = NetworkBkQuery{2024, 3, 5, 7, 8, 9, 0, 0, 1};
    p.filePath = dir.File("CH01_0001.dvr");
    p.hostText = "127.0.0.1";
    std::ofstream(p.filePath).close();
    NetworkBackupDownload job(p, std::make_shared<DownloadPlayer>(), nullptr, std::make_shared<NoStatus>(), nullptr);
    job.StartEvent()->Set();
    EXPECT_EQ(job.Run(), DownloadSuccess);
    std::ifstream file(p.filePath, std::ios::binary | std::ios::ate);
    EXPECT_EQ(uint64_t(file.tellg()), 1u << 20);  // one megabyte, as asked for
}

INSTANTIATE_TEST_SUITE_P(Models, SimDeviceNormalRun,
                         ::testing::Values(NormalRunCase{"ZK10", true}, NormalRunCase{"ZK40", false}),
                         [](const ::testing::TestParamInfo<NormalRunCase>& i) { return std::string(i.param.model); });

}  // namespace
