#pragma once
// Widget tests: one QApplication per test program, and waiting with the
// event loop running.
#include <functional>

// Creates the test program's QApplication once.
void EnsureApp();
// Processes events until `done` holds or about `ms` have passed.
bool WaitUntil(const std::function<bool()>& done, int ms);
// Processes events until every window's device request started
// (WindowRequests) has ended and handed its outcome back, or about `ms`.
bool WaitForWindowRequests(int ms = 20000);
