// Pictures of the configuration sheet for the documentation, written when
// HV_SCREENSHOT_DIR names a folder; skipped otherwise.
#include <QDir>
#include <QImage>
#include <QPainter>

#include "support/sheet_env.h"

namespace {

using testsupport::SheetPageTest;

class ConfigScreenshots : public SheetPageTest {};

TEST_F(ConfigScreenshots, DocumentationScreenshots)
{
    // An unset or empty variable skips the test, so ordinary runs write no pictures.
    const QByteArray dir = qgetenv("HV_SCREENSHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "HV_SCREENSHOT_DIR not set";
    // Each row is one picture: output file name, simulated model, multi-channel flag and page
    // index; adding a row adds a picture.
    const struct Shot {
        const char* file;
        const char* model;
        bool multi;
        int page;  // 0 general, 1 mail, 2 account, 3 online users, 4 network
    } shots[] = {
        {"configuration-sheet.png", "ZK40", false, 1},
    };
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.file);
        simdevice::DeviceOptions o;
        o.model = s.model;
        o.multiCh = s.multi;
        Start(o);
        // The application flag is set to match the device option before Open, so the sheet is
        // built for the same channel mode as the device.
        env.app->b_MultiCh = s.multi ? 1 : 0;
        Open();
        // Any page value other than 0 to 3 falls through to the network page.
        switch (s.page) {
        case 0: Show(&MySystemDialog::m_GeneralPage); break;
        case 1: Show(&MySystemDialog::m_MailPage); break;
        case 2: Show(&MySystemDialog::m_AccountPage); break;
        case 3: Show(&MySystemDialog::m_OnlineUserPage); break;
        default: Show(&MySystemDialog::m_NetworkPage); break;
        }
        sheet->show();
        // The condition is never true, so this only waits out its 200 limit as a fixed pause
        // before the grab.
        WaitUntil([] { return false; }, 200);
        const QString path = QString::fromLocal8Bit(dir) + "/" + s.file;
        // A failed save is reported with its path, but the loop goes on to the next shot.
        EXPECT_TRUE(sheet->grab().save(path, "PNG")) << path.toStdString();
        // The dialog is deleted and the pointer cleared before the device stops, so the next
        // round's Start and Open begin from nothing.
        DeleteSystemDialog();
        sheet = nullptr;
        dev->Stop();
    }
}

}  // namespace
