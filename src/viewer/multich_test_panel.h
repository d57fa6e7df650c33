#pragma once
// The multi-channel test panel: a caption-less dialog with one hidden check
// box. While the box is checked and pictures arrive, every 5 s it steps a
// multi-channel device to its next channel ("/SetChannel.cgi"). Nothing in the
// client creates it. The request runs on a worker thread of its own, never on
// the GUI thread; a step is skipped while the previous one is still going.
#include <QCheckBox>
#include <QDialog>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/thread.h"

class CgiCancelToken;

// User messages of the panel.
enum : int {
    WM_TESTPANEL_NOP0 = 0x1100,
    WM_TESTPANEL_NOP1 = 0x1101,
    WM_TESTPANEL_NOP2 = 0x1102,
    WM_TESTPANEL_SHOW = 0x1103,
    WM_TESTPANEL_HIDE = 0x1104,
    WM_TESTPANEL_STEP = 0x1105,
};

// Channels the panel steps through for a model: 16 ZK10, 8 ZK20, 4 ZK30, else 0.
int TestPanelChannelCount(const std::string& productId);
// The counter after a step: counter + 1 while below n, else 0.
uint8_t NextTestPanelChannel(uint8_t counter, int n);

// The 9-byte serial packet of the main window's message 0x409 (built, never sent).
std::array<uint8_t, 9> BuildLinkedDevicePacket(uint8_t positionAmongKind, uint8_t levelWeight);

class CMultiChTestPanel : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 339, IDC_TEST_MULTI_CH = 1468 };
    explicit CMultiChTestPanel(QWidget* parent = nullptr);
    ~CMultiChTestPanel() override;
    QWidget* Control(int id) const;

    // The message handler (0x1100 .. 0x1105); returns 0.
    int HandleMessage(int message);
    void OnTimer();
    void OnTestMultiCh();  // command 1468
    bool Checked() const { return m_bChecked != 0; }
    uint8_t Counter() const { return m_bCounter; }
    // Waits (at most ms) for a step's request to finish (tests).
    bool WaitIdle(uint32_t ms);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void step();

    std::array<std::array<char, 256>, 8> m_buffers{};
    int m_bChecked = 0;
    uint8_t m_bCounter = 0;
    QTimer m_timer;
    std::map<int, QWidget*> m_controls;
    plat::ThreadHandle m_hStepThread;
    // The cancel of the steps' requests: closing the panel wakes its own
    // request and no other.
    std::shared_ptr<CgiCancelToken> m_stepCancel;
};
