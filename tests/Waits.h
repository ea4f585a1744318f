#pragma once

// How long a test waits for what a program does before it calls it a hang,
// and a wait on a condition bounded by that.

#include <QTest>

// What is waited for comes within seconds even on a loaded machine; the
// bound is only there so that a fault ends its case, not the whole run.
inline constexpr int HangGuard = 60000;

// Waits until the condition holds, for HangGuard at most. Unlike
// QTRY_VERIFY's, a wait that fails is not waited out twice more, which would
// take a case with two of them past its time limit.
#define AWAIT(...)                                                                                             \
    QVERIFY2(QTest::qWaitFor([&] { return bool(__VA_ARGS__); }, HangGuard), "never came true: " #__VA_ARGS__)
