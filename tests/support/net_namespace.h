#pragma once
// Runs a test body inside a network namespace of its own, so that a
// broadcast (LAN search, set IP, reset) never reaches the machine's network.
//
// A child process is forked; it leaves the machine's network (unshare of the
// network namespace), brings up loopback and one virtual interface with the
// address 10.99.0.1/24 and a default route through it (a dummy, ifb or veth
// device, whichever the kernel offers), then runs the body and reports back.
// Where no namespace can be made (no privilege, no `ip` tool, no virtual
// device), the run is Skipped with the reason and nothing is sent at all.
#include <functional>
#include <stdexcept>
#include <string>

namespace testsupport {

struct NamespaceRun {
    enum Kind { Passed, Failed, Skipped } kind = Failed;
    std::string message;  // the body's message, the failure or the reason for skipping
};

inline constexpr const char* kNamespaceAddress = "10.99.0.1";

// Thrown by a body that finds it cannot set up what it needs inside the
// namespace (a mount namespace, say): the run is Skipped with the text.
struct NamespaceSkip : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// `body` runs in a child process of its own (which may enter namespaces
// nothing else sees); it returns true for a pass and may fill `message`, and
// throws NamespaceSkip to skip. The child is ended after `timeoutSeconds`.
NamespaceRun RunInChild(const std::function<bool(std::string& message)>& body, int timeoutSeconds = 60);

// As RunInChild, inside the network namespace described above.
NamespaceRun RunInNetworkNamespace(const std::function<bool(std::string& message)>& body, int timeoutSeconds = 60);

// In a child: a mount namespace of its own (as the owner of a new user
// namespace where the user may not make one), every mount private to it, so
// what it mounts is seen by nobody else. Throws NamespaceSkip where it cannot.
void EnterPrivateMountNamespace();

}  // namespace testsupport

// In a gtest body: passes, fails or skips with a child's run.
#define HV_EXPECT_CHILD_RUN(runExpression)                                                       \
    do {                                                                                         \
        const ::testsupport::NamespaceRun run_ = (runExpression);                                \
        if (run_.kind == ::testsupport::NamespaceRun::Skipped) GTEST_SKIP() << run_.message;     \
        EXPECT_EQ(run_.kind, ::testsupport::NamespaceRun::Passed) << run_.message;               \
    } while (0)

// In a gtest body: runs `body` in a namespace and passes, fails or skips with it.
#define HV_RUN_IN_NETWORK_NAMESPACE(body) HV_EXPECT_CHILD_RUN(::testsupport::RunInNetworkNamespace(body))
