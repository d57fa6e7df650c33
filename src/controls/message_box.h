#pragma once
// The message boxes of the running client: every plat::MessageBoxId/Text ends
// here. A box is modal over the window that raised it and carries the error
// icon for failures, the warning icon for requests to correct an entry, the
// question icon for yes/no questions, and the information icon otherwise.
#include <QMessageBox>

#include "platform/messages.h"

class QWidget;

// The icon of a message.
QMessageBox::Icon MessageBoxIcon(const plat::MessageRecord& m);
// The window a box opens over: the window that raised it when it still
// exists, else the active modal dialog, else the active window, else the
// first visible top-level window; null when there is none.
QWidget* MessageBoxParent(const plat::MessageRecord& m);

// Modal boxes on the GUI thread; a worker thread's message is shown by the
// GUI thread without making the worker wait for the user (it is answered
// with OK, or No for a question).
class GuiMessageSink : public plat::MessageSink {
public:
    int Show(const plat::MessageRecord& m) override;
};
