#pragma once
// "trace.log": a rolling log of at most N lines (CR LF, oldest line out first)
// beside the program; and "DebugTrace.log", created empty at every start.
#include <cstdio>
#include <string>

#include "platform/sync.h"

void TraceLog(int maxLines, const std::string& folder);
void TraceLogWrite(const char* text);
void TraceLogClose();

// Diagnostic trace points; they produce no output.
inline void DebugPrint(const char*, ...) {}

class DebugTraceLog {
public:
    ~DebugTraceLog();
    int Open(const std::string& folder);
    int Write(const std::string& text);
    int Close();
    int Delete();
    const std::string& Path() const { return m_strFilePath; }

private:
    plat::EventHandle m_hEvent;
    std::FILE* m_hFile = nullptr;
    std::string m_strFilePath;
    int m_nCount = 0;
};
