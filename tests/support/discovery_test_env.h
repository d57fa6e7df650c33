#pragma once
// Discovery tests on loopback only: the responder listens on the loopback
// broadcast address 127.255.255.255, the client sends from 127.0.0.1 and reads
// replies on a free 127.0.0.1 port. Nothing ever leaves the machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "device/sim_discovery.h"
#include "login/core/discovery.h"

// A UDP port that is free on 127.0.0.1 right now.
inline uint16_t FreeLoopbackUdpPort()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

struct DiscoveryTestEnv {
    uint16_t replyPort = FreeLoopbackUdpPort();
    std::unique_ptr<simdevice::DiscoveryResponder> device;

    explicit DiscoveryTestEnv(simdevice::DiscoveryResponderOptions o = {})
    {
        o.listenAddress = "127.255.255.255";
        o.listenPort = 0;
        o.replyAddress.clear();
        o.replyPort = replyPort;
        device = std::make_unique<simdevice::DiscoveryResponder>(std::move(o));
    }
    bool Start() { return device->Start(); }

    DiscoveryOptions Options() const
    {
        DiscoveryOptions o;
        o.broadcastAddress = "127.255.255.255";
        o.devicePort = device->Port();
        o.sourceAddress = "127.0.0.1";
        o.sourcePort = 0;
        o.replyBindAddress = "127.0.0.1";
        o.replyPort = replyPort;
        o.searchWaitSeconds = 1;
        o.searchTotalMs = 3000;
        o.setIpWaitSeconds = 2;
        o.resetWaitSeconds = 2;
        return o;
    }
};
