// The configuration sheet shows no cut and no empty texts: the header band's
// text fits the band and names the channel count only for a multi-channel
// device, version captions without values are hidden, list columns are as
// wide as their texts, and the mail recipient list shows several rows.
#include <QCoreApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QImage>
#include <QLabel>
#include <QTreeWidget>

#include "config/page_mail.h"
#include "config/page_online_user.h"
#include "support/sheet_env.h"

namespace {

using testsupport::SheetPageTest;

class ConfigTexts : public SheetPageTest {};

// Columns of the band that hold text pixels (yellow on blue).
std::pair<int, int> TextColumns(const QImage& shot, const QRect& band)
{
    // Both stay -1 when no column holds a text pixel, which the caller treats as "no text drawn".
    int first = -1, last = -1;
    // Rows start two pixels below the band's top and stop two above its bottom, so the band's edge
    // pixels are never counted as text.
    for (int x = band.left(); x <= band.right(); ++x)
        for (int y = band.top() + 2; y < band.bottom() - 1; ++y) {
            const QColor c = shot.pixelColor(x, y);
            // A pixel counts as text when red and green are above 150 and blue is below 120, which
            // matches yellow and excludes the blue background.
            if (c.red() > 150 && c.green() > 150 && c.blue() < 120) {
                if (first < 0) first = x;
                last = x;
                // One hit is enough to mark the column, so the scan moves on to the next x.
                break;
            }
        }
    return {first, last};
}

TEST_F(ConfigTexts, HeaderBandTextFitsAndNamesTheDevice)
{
    const struct {
        const char* model;
        bool multi;
        const char* text;
    } cases[] = {{"ZK40", false, "Video Server"}, {"ZK50", false, "Video Server"}, {"ZK10", true, "16CH DVR"},
                 {"ZK10", false, "DVR"}, {"ZK20", true, "8CH DVR"}, {"ZK30", false, "DVR"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.multi ? " multi-channel" : ""));
        simdevice::DeviceOptions o;
        o.model = c.model;
        o.multiCh = c.multi;
        Start(o);
        env.app->b_MultiCh = c.multi ? 1 : 0;
        Open();
        sheet->show();
        // Pending events are processed so the band's rectangle and its painted pixels exist before
        // they are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(sheet->HeaderText().toStdString(), c.text);
        const QRect band = sheet->HeaderRect();
        ASSERT_TRUE(band.isValid());
        const QImage shot = sheet->grab().toImage();
        const auto [first, last] = TextColumns(shot, band);
        ASSERT_GE(first, 0) << "no text drawn";
        // The text must keep at least three pixels clear of each side of the band.
        EXPECT_GE(first, band.left() + 3);
        EXPECT_LE(last, band.right() - 3);
        DeleteSystemDialog();
        sheet = nullptr;
        dev->Stop();
    }
}

TEST_F(ConfigTexts, GeneralPageShowsNoCaptionWithoutAValue)
{
    // A ZK10 device is used because it has no boot, FPGA or codec version values, while firmware
    // and MAC values are present.
    Start("ZK10");
    auto& page = Show(&MySystemDialog::m_GeneralPage);
    sheet->show();
    for (QLabel* label : page.findChildren<QLabel*>()) {
        const QString t = label->text();
        if (t == "Boot Version:" || t == "FPGA Version:" || t == "Codec Version:") {
            // isVisibleTo is taken relative to the page, so the result does not depend on which
            // page of the sheet is current.
            EXPECT_FALSE(label->isVisibleTo(&page)) << t.toStdString();
        }
        if (t == "Firmware Version:" || t == "Mac address :") {
            EXPECT_TRUE(label->isVisibleTo(&page)) << t.toStdString();
        }
    }
}

TEST_F(ConfigTexts, OnlineUserColumnsAreAsWideAsTheirTexts)
{
    simdevice::DeviceOptions o;
    o.model = "ZK10";
    o.multiCh = true;
    Start(o);
    env.app->b_MultiCh = 1;
    auto& page = Show(&MySystemDialog::m_OnlineUserPage);
    sheet->show();
    QCoreApplication::processEvents();
    auto* list = qobject_cast<QTreeWidget*>(page.Control(IDC_ONLINE_LIST));
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->topLevelItemCount(), 0);
    const QFontMetrics fm(list->font());
    for (int c = 0; c < list->columnCount(); ++c) {
        SCOPED_TRACE(list->headerItem()->text(c).toStdString());
        // Each column must be at least eight pixels wider than the widest header or cell text; for
        // example, a 60-pixel text needs a 68-pixel column.
        EXPECT_GE(list->columnWidth(c), fm.horizontalAdvance(list->headerItem()->text(c)) + 8);
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            EXPECT_GE(list->columnWidth(c), fm.horizontalAdvance(list->topLevelItem(r)->text(c)) + 8)
                << list->topLevelItem(r)->text(c).toStdString();
    }
}

TEST_F(ConfigTexts, MailRecipientListShowsSeveralRows)
{
    Start("ZK40");
    auto& page = Show(&MySystemDialog::m_MailPage);
    sheet->show();
    QCoreApplication::processEvents();
    auto* list = qobject_cast<QTreeWidget*>(page.Control(IDC_MAIL_LIST));
    ASSERT_NE(list, nullptr);
    // One row is taken as the font height plus two; with a 14-pixel font, the viewport needs at
    // least 48 pixels.
    const int row = list->fontMetrics().height() + 2;
    EXPECT_GE(list->viewport()->height(), 3 * row);
    // No horizontal scroll bar means the columns fit the list's width.
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
}

}  // namespace
