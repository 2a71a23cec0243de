#pragma once
#include <functional>

// Runs a real event loop until the condition holds or the time is up; false when it did not
// hold. Unlike QTest::qWait, nothing sleeps between the checks, so a poll tick and a reply
// that come meanwhile are handled in the order the loop gets them, as in the program.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);
