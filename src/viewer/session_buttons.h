#pragma once
// The main window's session buttons, device keys and PTZ handlers: what each
// command does on the window (button images, tooltips, status, dialogs). The
// work itself is in viewer/core/session_commands.h and ptz_control.h.
#include <QDialog>
#include <cstdint>
#include <functional>

#include "viewer/core/ptz_control.h"
#include "viewer/core/session_commands.h"

class CMarvolenDlg;
class QLabel;
class QLineEdit;
class QPushButton;

// Runs the command of control or menu id `id`; false when it is none of the
// session buttons, toggles or keys.
bool HandleSessionCommand(CMarvolenDlg& dlg, int id);
// WM_HOTPOINT: the last click over the picture.
int HandleHotPointClick(CMarvolenDlg& dlg);
// WM_SHOWSTATUS from the re-login thread.
void HandleShowStatus(CMarvolenDlg& dlg, int code, uintptr_t value);
// WM_POSTALARMAUDIO.
int HandleAlarmAudio(CMarvolenDlg& dlg, int lParam);
// WM_SLAVELISTRESET: back to the control centre without a request.
int HandleSlaveListReset(CMarvolenDlg& dlg);

// "Select PTZ device" (dialog 290).
class CSelectPtzDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kEscapeResult = 20;
    explicit CSelectPtzDlg(QWidget* parent = nullptr);
    // Places the controls (a master has no ESC, CANCEL takes its room) and
    // puts the current ordinal + 1 into the edit.
    void OnInitDialog();
    int m_nSelectNo = 0;
    QPushButton* m_hEscButton = nullptr;

public slots:
    void accept() override;  // OK reads the edit

private:
    // Places the controls for a master (no ESC) or a slave.
    void layOut(bool master);
    QLabel* m_label = nullptr;
    QLabel* m_ptz = nullptr;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

// How the PTZ dialog is run; tests answer it without a window.
using PtzDialogRunner = std::function<PtzDialogEnd(QWidget* parent, int* number)>;
void SetPtzDialogRunner(PtzDialogRunner runner);
// Tests take the fetched colour values here instead of running the colour dialog.
void SetColourDialogRunner(std::function<void(QWidget* parent, const ColourValues&)> runner);
