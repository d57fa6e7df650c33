#pragma once
// Message boxes. Every user-facing message goes through one sink: the GUI
// installs one that shows a dialog, tests install a recorder, and the default
// writes to standard error, so nothing blocks without a screen.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plat {

enum MessageButtons { MB_OK = 0, MB_OKCANCEL = 1, MB_YESNO = 4 };
enum MessageResult { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// How a message reads: a failure, a request to correct something, or news.
enum class MessageKind { Information, Warning, Error };

struct MessageRecord {
    int id = 0;  // string-table id, 0 for a text of its own
    std::string text;
    std::string caption;
    int buttons = MB_OK;
    MessageKind kind = MessageKind::Information;
    // The window that raised the message (a QWidget* of the GUI layer), or
    // null when none is known (a worker thread's message).
    const void* owner = nullptr;
};

// The kind of a text, by its wording ("... is failed", "Connect error",
// "Send command timeout", "PTZ number is not valid." are errors; "You
// should ...", "Please ..." ask for a correction).
MessageKind MessageKindOf(const std::string& text);

// While a guard lives, messages raised on this thread name `owner` as the
// window that raised them (guards nest; the innermost wins).
class MessageOwnerScope {
public:
    explicit MessageOwnerScope(const void* owner);
    ~MessageOwnerScope();
    MessageOwnerScope(const MessageOwnerScope&) = delete;
    MessageOwnerScope& operator=(const MessageOwnerScope&) = delete;

private:
    const void* m_previous;
};

// While a scope lives on a thread, the messages raised there are kept in
// `into` (answered OK, or NO for a question) instead of shown; the thread that
// owns the window shows them later with ShowMessages. Scopes nest.
class MessageCollectScope {
public:
    explicit MessageCollectScope(std::vector<MessageRecord>& into);
    ~MessageCollectScope();
    MessageCollectScope(const MessageCollectScope&) = delete;
    MessageCollectScope& operator=(const MessageCollectScope&) = delete;

private:
    std::vector<MessageRecord>* m_previous;
};
// True while a MessageCollectScope lives on the calling thread.
bool CollectingMessages();
// Shows kept messages in order, as raised on the calling thread (its owner scope).
void ShowMessages(const std::vector<MessageRecord>& messages);

class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual int Show(const MessageRecord& message) = 0;
};

// Installs a sink (nullptr restores the default); returns the previous one.
std::shared_ptr<MessageSink> SetMessageSink(std::shared_ptr<MessageSink> sink);

// Shows the string-table text `id`.
int MessageBoxId(int id, int buttons = MB_OK, const std::string& caption = {});
// Shows the string-table text `id` as the headline with `detail` on the
// lines below it (the record keeps the id); only the headline for an empty detail.
int MessageBoxIdDetail(int id, const std::string& detail, int buttons = MB_OK, const std::string& caption = {});
// Shows a text of its own.
int MessageBoxText(const std::string& text, int buttons = MB_OK, const std::string& caption = {});
// Shows a text of its own as the kind the caller names (a refusal is a
// Warning, a failure an Error), whatever its wording.
int MessageBoxText(const std::string& text, MessageKind kind, int buttons = MB_OK, const std::string& caption = {});
// Shows the string-table text `id` as the kind the caller names.
int MessageBoxId(int id, MessageKind kind, int buttons = MB_OK, const std::string& caption = {});

// A sink that records every message and answers with a fixed result.
class RecordingMessageSink : public MessageSink {
public:
    explicit RecordingMessageSink(int answer = IDOK) : m_answer(answer) {}
    int Show(const MessageRecord& message) override;
    std::vector<MessageRecord> Messages() const;
    std::vector<int> Ids() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<MessageRecord> m_messages;
    int m_answer;
};

}  // namespace plat
