#pragma once
// How a window shows that one of its device requests is out: a busy cursor
// over the window and the controls that would start another one disabled.
// For WindowRequests::SetBusyFace.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <initializer_list>
#include <vector>

inline std::function<void(bool)> BusyFace(QWidget* window, std::initializer_list<QWidget*> controls = {})
{
    QPointer<QWidget> w(window);
    std::vector<QPointer<QWidget>> list(controls.begin(), controls.end());
    return [w, list](bool waiting) {
        if (w) {
            if (waiting) w->setCursor(Qt::BusyCursor);
            else w->unsetCursor();
        }
        for (const auto& c : list)
            if (c) c->setEnabled(!waiting);
    };
}
