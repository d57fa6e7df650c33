/*
 * Keeps two text logs. The free functions share a path and a line limit under one mutex. TraceLog
 * sets them, each TraceLogWrite rereads the whole file, trims it to the limit and rewrites it, and
 * TraceLogClose clears the path so that later writes do nothing. DebugTraceLog appends CR LF lines
 * to its own file, passing each write through a platform event. It truncates the file after a
 * fixed number of writes, and Write does nothing until Open has produced both a file and an event.
 */
#include "kernel/trace_log.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/paths.h"

namespace {
std::mutex g_traceLock;  // serialises the writers
// Limit used until TraceLog sets another.
int g_maxLines = 300;
// Empty means logging is off: writes before TraceLog or after TraceLogClose are dropped.
std::string g_tracePath;
}  // namespace

void TraceLog(int maxLines, const std::string& folder)
{
    std::lock_guard<std::mutex> g(g_traceLock);
    g_maxLines = maxLines;
    g_tracePath = plat::ToNativePath(folder) + "trace.log";
}

void TraceLogWrite(const char* text)
{
    std::lock_guard<std::mutex> g(g_traceLock);
    if (g_tracePath.empty() || !text) return;
    std::vector<std::string> lines;
    {
        std::ifstream in(g_tracePath, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            // Lines are kept without their CR so that the rewrite, which adds CR LF to each, does
            // not double it.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
        }
    }
    std::string add(text);
    for (char& c : add)
        if (c == '\r' || c == '\n') c = ' ';  // one call, one line
    while (!lines.empty() && int(lines.size()) >= g_maxLines) lines.erase(lines.begin());
    lines.push_back(std::move(add));
    std::string content;
    for (auto& l : lines) {
        content += l;
        content += "\r\n";
    }
    // The whole content is rewritten in one call rather than appended.
    plat::WriteFileAtomically(g_tracePath, content);
}

void TraceLogClose()
{
    std::lock_guard<std::mutex> g(g_traceLock);
    g_tracePath.clear();
}

DebugTraceLog::~DebugTraceLog() { Close(); }

int DebugTraceLog::Open(const std::string& folder)
{
    m_strFilePath = plat::ToNativePath(folder) + "DebugTrace.log";
    // "w+b" truncates, so each successful first Open starts the file empty.
    if (!m_hFile) m_hFile = std::fopen(m_strFilePath.c_str(), "w+b");
    if (!m_hEvent) m_hEvent = plat::CreateEvent(false, true);
    m_nCount = 0;
    return (m_hFile && m_hEvent) ? 1 : 0;
}

int DebugTraceLog::Write(const std::string& text)
{
    if (!m_hFile || !m_hEvent) return 0;
    // Write returns 0 without writing when the wait does not report WAIT_OBJECT_0 within the 10000
    // time-out.
    if (plat::WaitForSingleObject(m_hEvent, 10000) != plat::WAIT_OBJECT_0) return 0;
    int ok = 1;
    // After 1048576 writes the file is reopened truncated, and the count restarts at 1 for the
    // line about to be written. If the reopen fails, the handle becomes null and every later Write
    // returns 0 at the first check.
    if (++m_nCount > 1048576) {
        m_hFile = std::freopen(m_strFilePath.c_str(), "w+b", m_hFile);
        m_nCount = 1;
        if (!m_hFile) ok = 0;
    }
    if (ok) {
        std::string line = text + "\r\n";
        std::fwrite(line.data(), 1, line.size(), m_hFile);
        std::fflush(m_hFile);
    }
    // The event is set whether or not the line was written.
    m_hEvent->Set();
    return ok;
}

int DebugTraceLog::Close()
{
    if (m_hFile) std::fclose(m_hFile);
    m_hFile = nullptr;
    m_hEvent.reset();
    return 1;
}

int DebugTraceLog::Delete()
{
    Close();
    // The path survives Close, so the file can be removed after it was closed.
    if (!m_strFilePath.empty()) std::remove(m_strFilePath.c_str());
    return 1;
}
