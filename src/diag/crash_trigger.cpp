/*
 * Crashes the program on purpose in a chosen way, in builds that allow it. RequestedTestCrash maps
 * an environment variable to a kind, and CrashForTest carries that kind out. The environment
 * readers first ask TestCrashesBuiltIn, so in other builds they ignore the variables. CrashForTest
 * makes no such check itself and relies on being handed None.
 */
#include "diag/crash_trigger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#ifndef QUORVEX_TEST_CRASHES
#define QUORVEX_TEST_CRASHES 0
#endif

// The crash functions keep their own frames, so that a stack names each of them.
__attribute__((noinline)) void CrashByNullWrite()
{
    // Both volatiles matter: the compiler may neither assume that the pointer is null nor drop the
    // store, so a real fault happens here.
    volatile int* volatile target = nullptr;
    *target = 1;
}

__attribute__((noinline)) void CrashByAbort()
{
    std::abort();
}

__attribute__((noinline)) void ThrowForTest()
{
    throw std::runtime_error("test crash");
}

// No exception may leave this function: the one thrown below ends the program right here.
__attribute__((noinline)) void CrashByUncaughtException() noexcept
{
    ThrowForTest();
}

__attribute__((noinline)) void CrashOnSeveralThreads()
{
    constexpr int kThreads = 4;
    // Holds all four threads until the last has started, so that they fault close together.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&start] {
            start.arrive_and_wait();
            CrashByNullWrite();
        });
    for (std::thread& t : threads)
        t.join();
}

bool TestCrashesBuiltIn()
{
    return QUORVEX_TEST_CRASHES != 0;
}

TestCrash RequestedTestCrash()
{
    if (!TestCrashesBuiltIn())
        return TestCrash::None;
    const char* v = std::getenv("QUORVEX_TEST_CRASH");
    if (v == nullptr)
        return TestCrash::None;
    static const struct {
        const char* name;
        TestCrash kind;
    } kKinds[] = {{"gui-null", TestCrash::GuiNull}, {"link-null", TestCrash::LinkNull}, {"abort", TestCrash::Abort},
                  {"exception", TestCrash::Exception}, {"threads", TestCrash::Threads}};
    for (const auto& k : kKinds)
        if (std::strcmp(v, k.name) == 0)
            return k.kind;
    return TestCrash::None;
}

std::string TestReporterOverride()
{
    if (!TestCrashesBuiltIn())
        return {};
    const char* v = std::getenv("QUORVEX_TEST_CRASH_REPORTER");
    return v != nullptr ? v : "";
}

bool TestCrashTimes(int* beginSeconds, int* questionSeconds, int* afterQuestionSeconds)
{
    if (!TestCrashesBuiltIn())
        return false;
    const char* v = std::getenv("QUORVEX_TEST_CRASH_TIMES");
    int b = 0, q = 0, a = 0;
    // All three numbers must parse: "5,10" gives 2 and is refused. The outputs are written after
    // this, so a refusal leaves them untouched.
    if (v == nullptr || std::sscanf(v, "%d,%d,%d", &b, &q, &a) != 3 || b < 1 || q < 1 || a < 1)
        return false;
    *beginSeconds = b;
    *questionSeconds = q;
    *afterQuestionSeconds = a;
    return true;
}

void CrashForTest(TestCrash kind)
{
    switch (kind) {
    case TestCrash::None:
        return;
    // The same crash for both: which thread it hits depends on where the caller calls this.
    case TestCrash::GuiNull:
    case TestCrash::LinkNull:
        CrashByNullWrite();
        break;
    case TestCrash::Abort:
        CrashByAbort();
        break;
    case TestCrash::Exception:
        CrashByUncaughtException();
        break;
    case TestCrash::Threads:
        CrashOnSeveralThreads();
        break;
    }
}
