// The main window's stall watch: a picture that is no longer live is shown
// dimmed and labelled, and the status line says that no pictures come, even
// though nothing new is drawn.
#include <QPainter>
#include <QTimer>

#include "kernel/app_globals.h"
#include "platform/clock.h"
#include "viewer/marvolen_dlg.h"

namespace {
constexpr int kStallCheckMs = 250;
}

void CMarvolenDlg::startStallWatch()
{
    auto* timer = new QTimer(this);
    timer->setInterval(kStallCheckMs);
    connect(timer, &QTimer::timeout, this, [this] { checkStall(); });
    timer->start();
}

void CMarvolenDlg::checkStall()
{
    if (!g_lpApp) return;
    std::string status;
    const bool changed = m_stallWatch.Check(*g_lpApp, plat::GetTickCount(), &status);
    if (!status.empty()) showStallRate(status);
    if (!changed) return;
    if (m_bFullScreen) update();
    else {
        const LayoutRect v = LayoutRow(g_lpApp->w_LayoutMode).VideoRect();
        update(QRect(v.left, v.top, v.Width(), v.Height()));
    }
}

void CMarvolenDlg::showStallRate(const std::string& text)
{
    if (m_bFullScreen) return;  // dropped, as every status text in full screen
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
