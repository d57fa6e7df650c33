#pragma once
// Login routines that no window calls: the automatic connect (a login
// without the login window), the test connect, and the ARP cache clearing.
#include <cstdint>
#include <string>

#include "login/core/discovery.h"

// Where AutoConnect looks for the device. The defaults are the client's: the
// discovery broadcast of DiscoveryOptions (255.255.255.255:7777 from the PC's
// address and port 3333, answers on port 3332), a 7-s wait, and
// "192.168.1.10" without an answer. Tests point everything at loopback.
struct AutoConnectOptions {
    std::string commandLine;  // the program's command line
    DiscoveryOptions discovery;
    int waitSeconds = 7;
    std::string fallbackAddress = "192.168.1.10";

    AutoConnectOptions();  // takes the discovery options in force
};

// What AutoConnect came to (the routine itself has no result).
enum class AutoConnectOutcome {
    LoggedIn,          // w_LoginResult = 30
    UnsupportedModel,  // the model is none of ZK10..ZK40, ZK60..ZK80: no login result
    LoginFailed,
};
struct AutoConnectReport {
    AutoConnectOutcome outcome = AutoConnectOutcome::LoginFailed;
    std::string address;  // the device address used
    bool searched = false;
    bool answered = false;  // a search answer gave the address
};

// Connects without the login window: the default user name and password of
// the settings, the address from the command line when it begins with a
// digit, else from the first answer to one LAN search ("SendBroadCast is
// wrong" when the search cannot be sent), then the login exchange.
AutoConnectReport AutoConnect(const AutoConnectOptions& options);
void AutoConnect();

// The model codes AutoConnect accepts.
bool AutoConnectAcceptsModel(const std::string& productId);

// Opens a TCP connection to the settings' device address and web port (a
// dotted address or a resolved host name, within the connect bound) and
// closes it. 1 when it connected, 0 when it failed or the address is empty.
int DectectSocketConnection();

// Starts "arp -d" by argument vector (never a shell) without waiting for it;
// 1 when the process started. Clearing the cache needs privileges the client
// does not have, so the command itself fails on an ordinary account.
int ClearArpCache();
// The program ClearArpCache starts ("/usr/sbin/arp" by default; tests point it elsewhere).
void SetArpProgram(const std::string& program);
std::string GetArpProgram();
