#include "platform/messages.h"

#include <cstdio>

#include "resources/string_table.h"

namespace plat {

namespace {
class StderrSink : public MessageSink {
public:
    int Show(const MessageRecord& m) override
    {
        std::fprintf(stderr, "[message%s%s] %s\n", m.id ? " " : "", m.id ? std::to_string(m.id).c_str() : "",
                     m.text.c_str());
        return m.buttons == MB_YESNO ? IDYES : IDOK;
    }
};

std::mutex g_sinkLock;
std::shared_ptr<MessageSink>& sinkRef()
{
    static std::shared_ptr<MessageSink> sink = std::make_shared<StderrSink>();
    return sink;
}

int show(MessageRecord m)
{
    std::shared_ptr<MessageSink> sink;
    {
        std::lock_guard<std::mutex> g(g_sinkLock);
        sink = sinkRef();
    }
    return sink->Show(m);
}
}  // namespace

std::shared_ptr<MessageSink> SetMessageSink(std::shared_ptr<MessageSink> sink)
{
    std::lock_guard<std::mutex> g(g_sinkLock);
    auto old = sinkRef();
    sinkRef() = sink ? std::move(sink) : std::make_shared<StderrSink>();
    return old;
}

int MessageBoxId(int id, int buttons, const std::string& caption)
{
    return show({id, res::LoadString(id), caption, buttons});
}

int MessageBoxText(const std::string& text, int buttons, const std::string& caption)
{
    return show({0, text, caption, buttons});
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
