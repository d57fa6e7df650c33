/*
 * Handles the main window's own user messages and sets button pictures from image files.
 * HandleMarvolenUserMessage picks the work by message id: it flips the record button's image,
 * schedules a reconnect, ignores two ids, or builds the linked-device packet from the current
 * ordinal and user level. A reconnect runs the command given to SetReconnectCommand, or the
 * window's CONNECT command when none was given.
 */
#include "viewer/marvolen_user_messages.h"

#include <QAbstractButton>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include "controls/vtx_button.h"
#include "kernel/app_globals.h"
#include "kernel/device/linked_devices.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "kernel/device/layout_tables.h"
#include "viewer/core/session_commands.h"
#include "viewer/marvolen_dlg.h"
#include "viewer/multich_test_panel.h"

namespace {
std::function<void(CMarvolenDlg&)>& reconnectCommand()
{
    // Empty until SetReconnectCommand gives one.
    static std::function<void(CMarvolenDlg&)> command;
    return command;
}

bool loadImage(const std::string& file, QImage& out)
{
    const std::string path = plat::ToNativePath(file);
    // False when the file is missing, fails to load or loads empty.
    return plat::FileExists(path) && out.load(QString::fromStdString(path)) && !out.isNull();
}
}  // namespace

void SetReconnectCommand(std::function<void(CMarvolenDlg&)> command)
{
    reconnectCommand() = std::move(command);
}

int MarvolenReturnZero(CMarvolenDlg&)
{
    return 0;
}

bool MarvolenSetIcon(CMarvolenDlg& dlg, const std::string& iconFile, int controlId)
{
    QAbstractButton* button = dlg.Control(controlId);
    QImage image;
    if (!button || !loadImage(iconFile, image)) return false;
    // Always 16 by 16, aspect ratio ignored.
    button->setIcon(QIcon(QPixmap::fromImage(image.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))));
    button->setIconSize(QSize(16, 16));
    return true;
}

bool MarvolenSetBitmap(CMarvolenDlg& dlg, const std::string& bitmapFile, int controlId)
{
    QAbstractButton* button = dlg.Control(controlId);
    QImage image;
    if (!button || !loadImage(bitmapFile, image)) return false;
    button->setIcon(QIcon(QPixmap::fromImage(image)));
    // The bitmap keeps its own size.
    button->setIconSize(image.size());
    return true;
}

uint32_t ReconnectDelay(uint32_t tick)
{
    // Always below 2000 ms: tick 12345 gives 345 ms.
    return tick % 2000;
}

std::array<uint8_t, 9> CurrentLinkedDevicePacket()
{
    uint8_t position = 0, weight = 0;
    if (g_lpApp) {
        position = g_lpApp->C_ControlD.GetCurrentOrdinal();
        // Without g_lpApp both bytes stay 0.
        weight = UserLevelRowAt(g_lpApp->b_UserLevelIndex).bWeight;
    }
    return BuildLinkedDevicePacket(position, weight);
}

bool HandleMarvolenUserMessage(CMarvolenDlg& dlg, int message, std::array<uint8_t, 9>* packet)
{
    switch (message) {
    case WM_MAIN_RECORD_IMAGE:
        if (auto* record = dynamic_cast<CVtxButton*>(dlg.Control(IDC_RECORD))) record->SetImageIndex(1);
        return true;
    case WM_MAIN_RECONNECT: {
        // The wait runs on a timer so the window keeps serving its events.
        QPointer<CMarvolenDlg> target(&dlg);
        QTimer::singleShot(int(ReconnectDelay(plat::GetTickCount())), &dlg, [target] {
            // The window may have gone before the timer fires.
            if (!target) return;
            // The command is issued twice in a row.
            for (int i = 0; i < 2; ++i) {
                if (reconnectCommand())
                    reconnectCommand()(*target);
                else
                    target->OnCommand(IDC_CONNECT);
            }
        });
        return true;
    }
    case WM_MAIN_NOP_405:
    case WM_MAIN_NOP_408:
        return true;
    case WM_MAIN_LINKED_PACKET: {
        const auto built = CurrentLinkedDevicePacket();
        // With no packet pointer the one built is dropped, still handled.
        if (packet) *packet = built;
        return true;
    }
    default:
        // False: the message is left to the caller.
        return false;
    }
}
