// SimDevice: the simulated device on loopback.
//
//   SimDevice [--address A] [--port N] [--model ZK10] [--firmware 1052]
//             [--user NAME] [--password PW] [--account NAME:PW:LEVEL[:MINUTES]]...
//             [--max-users N] [--mac HEX12] [--host-name NAME] [--pal] [--multich]
//             [--online-tail full|entries|none] [--lenient] [--io-timeout MS]
//             [--fault TEXT] [--refuse SECTION[,SECTION...]] [--quiet] [--discovery-port N]
//             [--video WxH] [--fps N] [--alarm-every N] [--motion-every N] [--no-picture-every N]
//             [--pictures DIR]
//
// Without --video the stream follows the client: the model's picture for the
// resolution asked for ("/Setresolution.cgi"), the quality ("/Setquality.cgi")
// and the channel ("/SetChannel.cgi"); --video WxH sends that size always;
// --pictures DIR sends the JPEGs of a folder in turn, as they are.
// Prints "listening on ADDRESS:PORT" once ready and runs until SIGINT/SIGTERM.
// It also answers the LAN search (and set IP / reset) on UDP port 7777
// (--discovery-port; 0 turns the responder off).
// The password may also come from the environment variable SIMDEVICE_PASSWORD.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/sim_archive.h"
#include "device/sim_color.h"
#include "device/sim_time.h"
#include "device/sim_device.h"
#include "device/sim_discovery.h"
#include "device/sim_sensor.h"
#include "device/sim_serial.h"
#include "device/sim_stream.h"
#include "device/sim_upgrade.h"

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: SimDevice [--address A] [--port N] [--model ZK10|ZK20|ZK30|ZK40|ZK50|ZK60|ZK70|ZK80]\n"
                 "                 [--firmware NNNN] [--user NAME] [--password PW]\n"
                 "                 [--account NAME:PW:LEVEL[:MINUTES]] [--max-users 1..5]\n"
                 "                 [--mac HEX12] [--host-name NAME] [--pal] [--multich]\n"
                 "                 [--online-tail full|entries|none] [--lenient] [--io-timeout MS]\n"
                 "                 [--fault TEXT] [--refuse SECTION[,SECTION...]] [--quiet]\n"
                 "                 [--discovery-port N (0 = off)]\n"
                 "                 [--video WxH] [--fps N (0 = no pacing)] [--alarm-every N]\n"
                 "                 [--motion-every N] [--no-picture-every N] [--pictures DIR]\n"
                 "fault TEXT: split[:MAX[:MS]] | close-head | close-body | stall | big-head[:N] |\n"
                 "            big-body[:N] | status:CODE, then optionally @COUNT (-1 = always) and /PATH\n");
}

bool ParseAccount(const std::string& text, simdevice::Account& a)
{
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (true) {
        std::size_t c = text.find(':', pos);
        parts.push_back(text.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
        if (c == std::string::npos)
            break;
        pos = c + 1;
    }
    if (parts.size() < 3 || parts.size() > 4)
        return false;
    a.name = parts[0];
    a.password = parts[1];
    if (!simdevice::ParseUserLevel(parts[2], a.level))
        return false;
    a.lifeTimeMinutes = simdevice::kLifeTimeUnlimited;
    if (parts.size() == 4) {
        std::uint64_t m = 0;
        if (!simdevice::ParseDecimal(parts[3], 0xFFFFFFFEu, m))
            return false;
        a.lifeTimeMinutes = static_cast<std::uint32_t>(m);
    }
    return true;
}

// The LAN search responder; the device runs on without it when its port is taken.
std::unique_ptr<simdevice::DiscoveryResponder> StartDiscovery(const simdevice::Device& device,
                                                              const simdevice::DeviceOptions& o,
                                                              const std::string& user, const std::string& password,
                                                              std::uint16_t port)
{
    simdevice::DeviceDiscoverySettings d;
    d.webAddress = device.Address();
    d.webPort = device.Port();
    d.model = device.Model().code;
    d.macHex = o.macAddress;
    d.userName = user;
    d.password = password;
    d.listenPort = port;
    d.logSink = o.logSink;
    simdevice::DiscoveryResponderOptions ro;
    std::string error;
    std::unique_ptr<simdevice::DiscoveryResponder> r;
    if (simdevice::MakeDeviceDiscoveryOptions(d, ro, &error)) {
        r = std::make_unique<simdevice::DiscoveryResponder>(std::move(ro));
        if (!r->Start(&error)) r.reset();
    }
    if (r)
        std::fprintf(stderr, "SimDevice: LAN search answered on UDP port %u\n", static_cast<unsigned>(r->Port()));
    else
        std::fprintf(stderr, "SimDevice: LAN search not answered (%s)\n", error.c_str());
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    simdevice::DeviceOptions o;
    o.port = 8080;
    std::string user = "admin";
    std::string password = "1234";
    if (const char* env = std::getenv("SIMDEVICE_PASSWORD"))
        password = env;
    std::vector<simdevice::Account> extra;
    bool quiet = false;
    std::optional<simdevice::FaultPlan> fault;
    simdevice::StreamOptions so;
    bool videoGiven = false;
    std::uint16_t discoveryPort = 7777;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "SimDevice: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            out = argv[++i];
        };
        auto number = [&](std::uint64_t max) {
            std::string v;
            value(v);
            std::uint64_t n = 0;
            if (!simdevice::ParseDecimal(v, max, n)) {
                std::fprintf(stderr, "SimDevice: bad value for %s\n", a.c_str());
                std::exit(2);
            }
            return n;
        };
        std::string v;
        if (a == "--address") value(o.bindAddress);
        else if (a == "--port") o.port = static_cast<std::uint16_t>(number(65535));
        else if (a == "--model") value(o.model);
        else if (a == "--firmware") value(o.firmware);
        else if (a == "--user") value(user);
        else if (a == "--password") value(password);
        else if (a == "--account") {
            value(v);
            simdevice::Account acc;
            if (!ParseAccount(v, acc)) {
                std::fprintf(stderr, "SimDevice: --account wants NAME:PW:LEVEL[:MINUTES]\n");
                return 2;
            }
            extra.push_back(acc);
        }
        else if (a == "--max-users") o.maxUsers = static_cast<int>(number(5));
        else if (a == "--mac") value(o.macAddress);
        else if (a == "--host-name") value(o.hostName);
        else if (a == "--pal") o.videoMode = 1;
        else if (a == "--multich") o.multiCh = true;
        else if (a == "--lenient") o.strict = false;
        else if (a == "--io-timeout") o.ioTimeoutMs = static_cast<unsigned>(number(600000));
        else if (a == "--quiet") quiet = true;
        else if (a == "--discovery-port") discoveryPort = static_cast<std::uint16_t>(number(65535));
        else if (a == "--video") {
            value(v);
            int w = 0, h = 0;
            if (std::sscanf(v.c_str(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w > 2048 || h > 2048) {
                Usage();
                return 2;
            }
            so.width = w;
            so.height = h;
            videoGiven = true;
        }
        else if (a == "--pictures") {
            value(v);
            std::string error;
            if (!simdevice::LoadPictureFolder(v, so.pictures, error)) {
                std::fprintf(stderr, "SimDevice: --pictures: %s\n", error.c_str());
                return 2;
            }
            videoGiven = true;
        }
        else if (a == "--fps") so.fps = static_cast<unsigned>(number(1000));
        else if (a == "--alarm-every") so.alarmEvery = static_cast<unsigned>(number(1000000));
        else if (a == "--motion-every") so.motionEvery = static_cast<unsigned>(number(1000000));
        else if (a == "--no-picture-every") so.noPictureEvery = static_cast<unsigned>(number(1000000));
        else if (a == "--online-tail") {
            value(v);
            if (v == "full") o.onlineTail = simdevice::OnlineTail::Full;
            else if (v == "entries") o.onlineTail = simdevice::OnlineTail::Entries;
            else if (v == "none") o.onlineTail = simdevice::OnlineTail::None;
            else { Usage(); return 2; }
        }
        else if (a == "--refuse") {
            // "/SetSysCfg.cgi" of these sections is answered 500 and not stored.
            std::string names;
            value(names);
            std::size_t pos = 0;
            while (pos <= names.size()) {
                std::size_t comma = names.find(',', pos);
                const std::string name = names.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
                const int option = simdevice::FindSection(name);
                if (option < 0 || option == simdevice::kAll) {
                    std::fprintf(stderr, "SimDevice: --refuse: unknown section \"%s\"\n", name.c_str());
                    return 2;
                }
                o.refusedSections.push_back(option);
                if (comma == std::string::npos) break;
                pos = comma + 1;
            }
        }
        else if (a == "--fault") {
            value(v);
            simdevice::FaultPlan plan;
            std::string err;
            if (!simdevice::ParseFaultText(v, plan, err)) {
                std::fprintf(stderr, "SimDevice: --fault: %s\n", err.c_str());
                return 2;
            }
            fault = plan;
        }
        else if (a == "--help" || a == "-h") { Usage(); return 0; }
        else {
            std::fprintf(stderr, "SimDevice: unknown argument %s\n", a.c_str());
            Usage();
            return 2;
        }
    }

    std::vector<simdevice::Account> accounts;
    accounts.push_back({user, password, simdevice::kSupervisor, simdevice::kLifeTimeUnlimited});
    accounts.insert(accounts.end(), extra.begin(), extra.end());
    o.accounts = accounts;
    if (!quiet)
        o.logSink = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

    // Block the stop signals before any thread starts, then wait for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Without --video the stream has the model's large picture and follows
    // what the client asks for (picture size, quality and channel).
    if (!videoGiven) {
        simdevice::ModelPictureSize(o.model, o.videoMode, 0, &so.width, &so.height);
        so.followSession = true;
        so.model = o.model;
        so.videoMode = o.videoMode;
    }

    simdevice::Device device(o);
    simdevice::VideoStream video(so);
    video.Install(device);
    simdevice::InstallSensorCommands(device);
    // Serial commands and the PTZ slave list; the colour commands of the
    // colour side are installed after it and take precedence.
    simdevice::SerialSideOptions serial;
    serial.slaves = o.slaves;
    auto serialSide = simdevice::InstallSerialSide(device, serial);
    simdevice::InstallColourCommands(device);
    simdevice::InstallTimeCommand(device);
    std::string error;
    if (!device.Start(&error)) {
        std::fprintf(stderr, "SimDevice: %s\n", error.c_str());
        return 1;
    }
    // The event log, disks, recordings and backups, the firmware version and
    // the upgrade: every page of the client's configuration sheet works.
    simdevice::ArchiveOptions archiveOptions;
    archiveOptions.dvrLogLayout = !simdevice::IsVideoServerGroup(device.Model());
    archiveOptions.backupBytesPerMb = 1u << 20;
    simdevice::RecordArchive archive(archiveOptions);
    archive.Install(device);
    simdevice::UpgradeOptions upgradeOptions;
    const std::string& fw = device.Firmware();  // "/GetVersion.cgi" tells the same firmware
    if (fw.size() == 4)
        upgradeOptions.versionText = std::string("DVR ") + fw[0] + "." + fw[1] + "." + fw[2] + "." + fw[3] + " Build 0815";
    auto upgrade = simdevice::UpgradeReceiver::Attach(device, upgradeOptions);
    if (fault)
        device.SetFault(*fault);
    std::fprintf(stderr, "SimDevice: model %s, firmware %s, %zu account(s), max users %d\n",
                 device.Model().code, device.Firmware().c_str(), accounts.size(), o.maxUsers);
    std::unique_ptr<simdevice::DiscoveryResponder> discovery;
    if (discoveryPort != 0) discovery = StartDiscovery(device, o, user, password, discoveryPort);
    std::printf("listening on %s:%u\n", device.Address().c_str(), static_cast<unsigned>(device.Port()));
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stopSignals, &sig);
    std::fprintf(stderr, "SimDevice: stopping (signal %d)\n", sig);
    if (discovery) discovery->Stop();
    device.Stop();
    return 0;
}
