/*
 * Tests the trace logs. TraceLog opens trace.log in a folder with a line limit, TraceLogWrite
 * appends CRLF-ended lines and drops the oldest once the limit is reached, and TraceLogClose stops
 * further writes. DebugTraceLog empties its file on each Open.
 */
#include <gtest/gtest.h>

#include "kernel/trace_log.h"
#include "support/scratch_dir.h"

namespace {
std::string numbered(int n)
{
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\r\n";
    return s;
}
}  // namespace

TEST(TraceLog, FirstLineCreatesTheFile)
{
    ScratchDir dir;
    TraceLog(300, dir.Path());
    TraceLogWrite("login success");
    EXPECT_EQ(dir.Read("trace.log"), "login success\r\n");
    TraceLogClose();
}

TEST(TraceLog, FullFileDropsItsOldestLineAndLeavesNoRemains)
{
    ScratchDir dir;
    dir.Write("trace.log", numbered(300));
    TraceLog(300, dir.Path());
    TraceLogWrite("x");
    std::string text = dir.Read("trace.log");
    EXPECT_EQ(text, numbered(300).substr(std::string("line 1\r\n").size()) + "x\r\n");
    TraceLogWrite("login failed");
    text = dir.Read("trace.log");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 300);
    EXPECT_EQ(text.rfind("line 3\r\n", 0), 0u);
    // 17 is the 3 bytes of "x\r\n" plus the 14 of "login failed\r\n".
    EXPECT_EQ(text.substr(text.size() - 17), "x\r\nlogin failed\r\n");
    TraceLogClose();
}

TEST(TraceLog, ManyWritersNeverExceedTheLimit)
{
    ScratchDir dir;
    TraceLog(300, dir.Path());
    for (int i = 0; i < 310; ++i) TraceLogWrite(("entry " + std::to_string(i)).c_str());
    std::string text = dir.Read("trace.log");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 300);
    // 310 writes against a limit of 300 drop entries 0 to 9.
    EXPECT_EQ(text.rfind("entry 10\r\n", 0), 0u);
    TraceLogClose();
    TraceLogWrite("after close");  // forgotten path: nothing is written
    EXPECT_EQ(dir.Read("trace.log"), text);
}

TEST(DebugTraceLogFile, IsEmptyAfterEveryOpen)
{
    ScratchDir dir;
    dir.Write("DebugTrace.log", "old text\r\n");
    DebugTraceLog log;
    EXPECT_EQ(log.Open(dir.Path()), 1);
    EXPECT_EQ(dir.Read("DebugTrace.log"), "");
    EXPECT_EQ(log.Write("one"), 1);
    log.Close();
    EXPECT_EQ(dir.Read("DebugTrace.log"), "one\r\n");
    EXPECT_EQ(log.Write("closed"), 0);
}
