/*
 * Sends every message box through one replaceable sink. Each public call builds a MessageRecord
 * and passes it to show. The text comes from the string table or the caller, the kind from the
 * wording or the caller, and the owner from the thread's innermost owner scope. show either
 * appends the record to the thread's collect vector or hands it to the current sink. The sink
 * pointer is shared under a lock, while the owner and collect pointers are per thread. Each scope
 * restores the pointer it replaced, so scopes must end in the reverse order of their creation.
 */
#include "platform/messages.h"

#include <cctype>
#include <cstdio>

#include "resources/string_table.h"

namespace plat {

namespace {
class StderrSink : public MessageSink {
public:
    int Show(const MessageRecord& m) override
    {
        // An id of 0 prints as "[message] text"; id 12 prints as "[message 12] text".
        std::fprintf(stderr, "[message%s%s] %s\n", m.id ? " " : "", m.id ? std::to_string(m.id).c_str() : "",
                     m.text.c_str());
        // With no one to ask, a yes/no question is answered yes and every other message OK.
        return m.buttons == MB_YESNO ? IDYES : IDOK;
    }
};

thread_local const void* t_owner = nullptr;
thread_local std::vector<MessageRecord>* t_collect = nullptr;

std::mutex g_sinkLock;
std::shared_ptr<MessageSink>& sinkRef()
{
    // Built on first use, so a sink exists before any SetMessageSink call.
    static std::shared_ptr<MessageSink> sink = std::make_shared<StderrSink>();
    return sink;
}

int show(MessageRecord m)
{
    if (t_collect) {
        // The answer is worked out before the record is moved into the vector.
        const int answer = m.buttons == MB_YESNO ? IDNO : IDOK;
        t_collect->push_back(std::move(m));
        return answer;
    }
    std::shared_ptr<MessageSink> sink;
    {
        std::lock_guard<std::mutex> g(g_sinkLock);
        // The sink is copied out under the lock and called after the lock is released. A slow sink
        // therefore does not block other threads, and a SetMessageSink during Show cannot destroy
        // the sink still in use.
        sink = sinkRef();
    }
    return sink->Show(m);
}
}  // namespace

std::shared_ptr<MessageSink> SetMessageSink(std::shared_ptr<MessageSink> sink)
{
    std::lock_guard<std::mutex> g(g_sinkLock);
    auto old = sinkRef();
    // Passing nullptr installs a fresh standard-error sink, so show always has a sink to call.
    sinkRef() = sink ? std::move(sink) : std::make_shared<StderrSink>();
    return old;
}

MessageKind MessageKindOf(const std::string& text)
{
    std::string t = text;
    // The lower-cased copy makes matching ignore case: "Connect ERROR" matches "error".
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    auto has = [&](const char* word) { return t.find(word) != std::string::npos; };
    // Error words are tested before warning words, so "Please retry, connect failed" is an Error.
    for (const char* word : {"fail", "error", "wrong", "couldn't", "can't", "cann't", "cant ", "timeout",
                             "not valid", "invalid", "not correct", "not exist", "doesn't", "don't support",
                             "not enough", "out of range", "too busy", "too many"})
        if (has(word)) return MessageKind::Error;
    for (const char* word : {"should", "please", "need ", "is limited", "not contain", "is not static"})
        if (has(word)) return MessageKind::Warning;
    return MessageKind::Information;
}

MessageOwnerScope::MessageOwnerScope(const void* owner) : m_previous(t_owner) { t_owner = owner; }
MessageOwnerScope::~MessageOwnerScope() { t_owner = m_previous; }

MessageCollectScope::MessageCollectScope(std::vector<MessageRecord>& into) : m_previous(t_collect)
{
    t_collect = &into;
}
MessageCollectScope::~MessageCollectScope() { t_collect = m_previous; }

bool CollectingMessages() { return t_collect != nullptr; }

void ShowMessages(const std::vector<MessageRecord>& messages)
{
    // Each record is copied so its owner can be set to this thread's current owner without
    // changing the caller's vector.
    for (MessageRecord m : messages) {
        m.owner = t_owner;
        show(std::move(m));
    }
}

int MessageBoxId(int id, int buttons, const std::string& caption)
{
    const std::string text = res::LoadString(id);
    return show({id, text, caption, buttons, MessageKindOf(text), t_owner});
}

int MessageBoxIdDetail(int id, const std::string& detail, int buttons, const std::string& caption)
{
    const std::string headline = res::LoadString(id);
    const std::string text = detail.empty() ? headline : headline + "\n" + detail;
    // The headline alone tells the kind: a detail may read like news.
    return show({id, text, caption, buttons, MessageKindOf(headline), t_owner});
}

int MessageBoxText(const std::string& text, int buttons, const std::string& caption)
{
    return show({0, text, caption, buttons, MessageKindOf(text), t_owner});
}

int MessageBoxText(const std::string& text, MessageKind kind, int buttons, const std::string& caption)
{
    return show({0, text, caption, buttons, kind, t_owner});
}

int MessageBoxId(int id, MessageKind kind, int buttons, const std::string& caption)
{
    const std::string text = res::LoadString(id);
    return show({id, text, caption, buttons, kind, t_owner});
}

int RecordingMessageSink::Show(const MessageRecord& message)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_messages.push_back(message);
    return m_answer;
}

std::vector<MessageRecord> RecordingMessageSink::Messages() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_messages;
}

std::vector<int> RecordingMessageSink::Ids() const
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<int> ids;
    for (auto& m : m_messages) ids.push_back(m.id);
    return ids;
}

void RecordingMessageSink::Clear()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_messages.clear();
}

}  // namespace plat
