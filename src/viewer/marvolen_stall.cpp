// The main window's stall watch: a picture that is no longer live is shown
// dimmed and labelled, and the status line says that no pictures come, even
// though nothing new is drawn.
#include <QPainter>
#include <QTimer>

#include "kernel/app_globals.h"
#include "platform/clock.h"
#include "viewer/marvolen_dlg.h"

void CMarvolenDlg::startStallWatch()
{
    m_stallTimer = new QTimer(this);
    m_stallTimer->setSingleShot(true);
    connect(m_stallTimer, &QTimer::timeout, this, [this] { checkStall(); });
    m_stallTimer->start(int(render::StallWatch::kStaleMs));
}

// On its timer, set each time for the moment the answer can change next, and
// at once for the first picture after a stall.
void CMarvolenDlg::checkStall()
{
    ++m_stallChecks;
    const DWORD now = plat::GetTickCount();
    if (!g_lpApp) {
        m_stallTimer->start(int(render::StallWatch::kStaleMs));
        return;
    }
    std::string status;
    const bool changed = m_stallWatch.Check(*g_lpApp, now, &status);
    m_stallTimer->start(int(m_stallWatch.NextCheckMs(now)));
    if (!status.empty()) showStallRate(status);
    if (!changed) return;
    if (FullScreenShown()) update();
    else {
        const LayoutRect v = LayoutRow(g_lpApp->w_LayoutMode).VideoRect();
        update(QRect(v.left, v.top, v.Width(), v.Height()));
    }
}

void CMarvolenDlg::showStallRate(const std::string& text)
{
    if (FullScreenShown()) return;  // dropped, as every status text in full screen
    {
        // Another message (a re-login failure, the network backup notice) stays.
        std::lock_guard<std::mutex> g(m_textLock);
        if (!render::StallWatch::IsRateLine(m_strStatusText)) return;
        m_strStatusText = text;
    }
    relayStatusRepaint();
}

void CMarvolenDlg::drawStaleMark(QPainter& p, const QRect& area) const
{
    if (!m_stallWatch.IsStale() || area.isEmpty()) return;
    p.save();
    p.fillRect(area, QColor(0, 0, 0, 150));
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(16);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(255, 255, 0));
    p.drawText(area, Qt::AlignCenter, QStringLiteral("No live video"));
    p.restore();
}
