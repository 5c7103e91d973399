#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "core/base_thread.h"
#include "core/data_handle.h"
#include "core/hq_manager.h"
#include "core/owner.h"
#include "core/qv_thread.h"
#include "platform/diag_log.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A one-way gate; held through shared_ptr where a worker may outlive the test's objects.
class Gate {
public:
    void Open()
    {
        {
            std::lock_guard lock(m_lock);
            m_open = true;
        }
        m_cv.notify_all();
    }
    bool WaitOpen(std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock lock(m_lock);
        return m_cv.wait_for(lock, limit, [&] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_open = false;
};

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 5s)
{
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class DiagCapture {
public:
    DiagCapture()
    {
        SetDiagLogSink([this](std::string_view line) {
            std::lock_guard lock(m_lock);
            m_lines.emplace_back(line);
        });
    }
    ~DiagCapture() { SetDiagLogSink({}); }
    bool Has(const std::string& line) const
    {
        std::lock_guard lock(m_lock);
        for (const auto& l : m_lines)
            if (l == line)
                return true;
        return false;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// A data thread that records what reaches its hooks. `onData` runs on the worker before the
// item is recorded and may block or throw.
class RecordingThread : public QV_Data_Thread {
public:
    struct Got {
        int32_t kind;
        std::string bytes;
        bool terminated;
    };

    ~RecordingThread() override { Stop(); }

    std::vector<Got> Items() const
    {
        std::lock_guard lock(m_lock);
        return m_items;
    }
    size_t Count() const
    {
        std::lock_guard lock(m_lock);
        return m_items.size();
    }
    int Idles() const { return m_idles.load(); }
    int Starts() const { return m_starts.load(); }
    int StartNice() const { return m_startNice.load(); }
    bool AskedToStop(int32_t ms) const { return StopRequested(ms); }
    using QV_Thread::SetStopLimit;

    std::function<void(RecordingThread&, const std::string&)> onData;
    bool startResult = true;
    enum class BeforeStart { Go, Refuse, Throw } beforeStart = BeforeStart::Go;

protected:
    bool OnBeforeStart() override
    {
        if (beforeStart == BeforeStart::Throw)
            throw std::runtime_error("cannot prepare");
        return beforeStart == BeforeStart::Go && QV_Data_Thread::OnBeforeStart();
    }
    bool OnThreadStart() override
    {
        m_startNice.store(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
        ++m_starts;
        return startResult;
    }
    void OnIdle() override { ++m_idles; }
    void OnThreadData(int32_t kind, int32_t length, const char* bytes) override
    {
        Got got{kind, std::string(bytes, static_cast<size_t>(length)), bytes[length] == '\0'};
        if (onData)
            onData(*this, got.bytes);
        std::lock_guard lock(m_lock);
        m_items.push_back(std::move(got));
    }

private:
    mutable std::mutex m_lock;
    std::vector<Got> m_items;
    std::atomic<int> m_idles{0};
    std::atomic<int> m_starts{0};
    std::atomic<int> m_startNice{-100};
};

} // namespace

// ---- QV_Data_Thread

TEST(DataThread, RefusesDataUntilStartedDeliversInOrderAndStartsOnce)
{
    RecordingThread t;
    EXPECT_EQ(t.SendThreadData(2, "early", 5), 0);
    EXPECT_EQ(t.Wait(0), -1);
    EXPECT_EQ(t.ThreadId(), 0u);

    ASSERT_TRUE(t.Start(60000));
    ASSERT_TRUE(WaitUntil([&] { return t.Starts() == 1; }));
    const uint32_t tid = t.ThreadId();
    EXPECT_NE(tid, 0u);
    EXPECT_TRUE(t.Start(60000)); // already running: no second thread
    EXPECT_EQ(t.ThreadId(), tid);
    EXPECT_EQ(t.Wait(20), 0);

    const std::string withNul("a\0b", 3);
    EXPECT_EQ(t.SendThreadData(2, "first", 5), 1);
    EXPECT_EQ(t.SendThreadData(3, "ignored", 0), 1); // zero length: delivered empty
    EXPECT_EQ(t.SendThreadData(2, nullptr, 4), 1);    // no data: zeros, never stray memory
    EXPECT_EQ(t.SendThreadData(3, withNul.data(), 3), 1);
    EXPECT_EQ(t.SendThreadData(2, "x", -1), 0);
    ASSERT_TRUE(WaitUntil([&] { return t.Count() == 4; }));

    const auto items = t.Items();
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {2, "first"}, {3, ""}, {2, std::string(4, '\0')}, {3, withNul}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(items[i].kind, expected[i].first) << i;
        EXPECT_EQ(items[i].bytes, expected[i].second) << i;
        EXPECT_TRUE(items[i].terminated) << i;
    }
    EXPECT_EQ(t.Starts(), 1);

    EXPECT_EQ(t.Stop(), 1);
    EXPECT_EQ(t.Stop(), 0);
    EXPECT_EQ(t.Wait(0), -1);
    EXPECT_EQ(t.SendThreadData(2, "late", 4), 0);

    // a stopped object starts again
    ASSERT_TRUE(t.Start(60000));
    EXPECT_EQ(t.SendThreadData(2, "again", 5), 1);
    ASSERT_TRUE(WaitUntil([&] { return t.Count() == 5; }));
    EXPECT_EQ(t.Items().back().bytes, "again");
    EXPECT_EQ(t.Starts(), 2);
}

TEST(DataThread, ItemsFromManyThreadsAllArriveInEachSendersOrder)
{
    // The worker alternates between busy (no wake-up is sent then), looking again for more (none
    // either) and blocked (one is); with an idle period of a minute, a lost wake-up would leave
    // items waiting and fail the wait.
    for (const auto lookAgain : {0us, 50us}) {
        SCOPED_TRACE(lookAgain.count());
        RecordingThread t;
        t.SetLookAgainBeforeWait(lookAgain);
        std::atomic<int> handled{0};
        t.onData = [&](RecordingThread&, const std::string&) {
            if (++handled % 97 == 0)
                std::this_thread::sleep_for(200us);
        };
        ASSERT_TRUE(t.Start(60000));
        constexpr int kSenders = 4;
        constexpr int kEach = 2000;
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.emplace_back([&t, s] {
                for (int i = 0; i < kEach; ++i) {
                    const std::string bytes = std::to_string(s) + ":" + std::to_string(i);
                    if (i % 2 == 0)
                        ASSERT_EQ(t.SendThreadData(s, bytes.data(), static_cast<int32_t>(bytes.size())), 1);
                    else
                        ASSERT_EQ(t.SendThreadData(s, std::string(bytes)), 1);
                    if (i % 16 == 0)
                        std::this_thread::sleep_for(100us); // lets the worker go back to waiting
                }
            });
        }
        for (auto& sender : senders)
            sender.join();
        ASSERT_TRUE(WaitUntil([&] { return t.Count() == size_t(kSenders) * kEach; }));
        int next[kSenders] = {};
        for (const auto& got : t.Items()) {
            ASSERT_EQ(got.bytes, std::to_string(got.kind) + ":" + std::to_string(next[got.kind]));
            ++next[got.kind];
        }
        EXPECT_EQ(t.Stop(), 1);
    }
}

TEST(DataThread, ItemsHandedInJustBeforeStopAreFreedNotHandled)
{
    RecordingThread t;
    Gate entered;
    std::atomic<bool> sawStop{false};
    t.onData = [&](RecordingThread& self, const std::string& bytes) {
        if (bytes != "a")
            return;
        entered.Open();
        sawStop = self.AskedToStop(5000); // holds the worker until Stop has been asked for
    };
    ASSERT_TRUE(t.Start(60000));
    ASSERT_EQ(t.SendThreadData(2, "a", 1), 1);
    ASSERT_TRUE(entered.WaitOpen());
    ASSERT_EQ(t.SendThreadData(2, "b", 1), 1);
    ASSERT_EQ(t.SendThreadData(2, "c", 1), 1);

    const auto start = Clock::now();
    EXPECT_EQ(t.Stop(), 1);
    EXPECT_LT(MsSince(start), 4000);
    EXPECT_TRUE(sawStop);
    const auto items = t.Items();
    ASSERT_EQ(items.size(), 1u); // b and c were freed by the stop (the leak check sees the rest)
    EXPECT_EQ(items[0].bytes, "a");
}

TEST(DataThread, HandlerExceptionCostsOneItemOtherExceptionsEndTheLoop)
{
    DiagCapture diag;
    RecordingThread t;
    t.onData = [](RecordingThread&, const std::string& bytes) {
        if (bytes == "bad")
            throw std::runtime_error("bad item");
        if (bytes == "fatal")
            throw 42;
    };
    ASSERT_TRUE(t.Start(60000));
    for (const char* s : {"one", "bad", "two"})
        ASSERT_EQ(t.SendThreadData(2, s, static_cast<int32_t>(strlen(s))), 1);
    ASSERT_TRUE(WaitUntil([&] { return t.Count() == 2; }));
    EXPECT_EQ(t.Items()[1].bytes, "two");
    EXPECT_EQ(t.Wait(0), 0);

    ASSERT_EQ(t.SendThreadData(2, "fatal", 5), 1);
    EXPECT_EQ(t.Wait(5000), 1); // the loop ended
    EXPECT_TRUE(diag.Has("error QV_Data_Thread::Run."));
    // still counted as running until stopped: later items are accepted, then freed by Stop
    EXPECT_TRUE(t.IsRunning());
    EXPECT_EQ(t.SendThreadData(2, "after", 5), 1);
    EXPECT_TRUE(t.Start(60000));
    EXPECT_EQ(t.Stop(), 1);
    EXPECT_EQ(t.Count(), 2u);
}

TEST(DataThread, StartFailsWhenThePreparationFails)
{
    DiagCapture diag;
    RecordingThread t;
    t.beforeStart = RecordingThread::BeforeStart::Refuse;
    EXPECT_FALSE(t.Start(60000));
    EXPECT_FALSE(diag.Has("error CDataThread::Start."));
    t.beforeStart = RecordingThread::BeforeStart::Throw;
    EXPECT_FALSE(t.Start(60000));
    EXPECT_TRUE(diag.Has("error CDataThread::Start."));
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.Wait(0), -1);
    EXPECT_EQ(t.SendThreadData(2, "x", 1), 0);
    EXPECT_EQ(t.Starts(), 0);
}

TEST(DataThread, IdleHookStartHookAndPriority)
{
    {
        RecordingThread t;
        t.SetPriority(-2); // lowest
        const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        ASSERT_TRUE(t.Start(10));
        EXPECT_TRUE(WaitUntil([&] { return t.Idles() >= 3; }, 3s));
        if (before <= 10) {
            EXPECT_EQ(t.StartNice(), 10);
        }
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), before);
    }
    {
        RecordingThread t;
        t.startResult = false;
        ASSERT_TRUE(t.Start(10));
        EXPECT_EQ(t.Wait(5000), 1); // ended by itself before any idle call
        EXPECT_EQ(t.Starts(), 1);
        EXPECT_EQ(t.Idles(), 0);
        EXPECT_EQ(t.Stop(), 1);
    }
}

namespace {

// A data thread whose handler blocks on "block" until the gate opens, touching only the state
// it shares with the test once it has started waiting: the object may be gone by then.
class StubbornThread : public QV_Data_Thread {
public:
    struct Shared {
        Gate hold, entered, release, returned;
        std::atomic<int> handled{0};
    };
    explicit StubbornThread(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    ~StubbornThread() override { Stop(); }
    using QV_Thread::SetStopLimit;

protected:
    void OnIdle() override {}
    void OnThreadData(int32_t, int32_t length, const char* bytes) override
    {
        const std::shared_ptr<Shared> shared = m_shared;
        const std::string text(bytes, static_cast<size_t>(length));
        if (text == "hold") {
            shared->hold.WaitOpen();
            return;
        }
        if (text == "block") {
            shared->entered.Open();
            shared->release.WaitOpen(10s);
            shared->returned.Open();
            return;
        }
        ++shared->handled;
    }

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace

TEST(DataThread, StopLeavesBehindAWorkerThatDoesNotReact)
{
    auto shared = std::make_shared<StubbornThread::Shared>();
    {
        StubbornThread t(shared);
        t.SetStopLimit(150);
        ASSERT_TRUE(t.Start(60000));
        // "block" and "after" are taken out together while the worker is held on "hold"
        ASSERT_EQ(t.SendThreadData(2, "hold", 4), 1);
        ASSERT_EQ(t.SendThreadData(2, "block", 5), 1);
        ASSERT_EQ(t.SendThreadData(2, "after", 5), 1);
        shared->hold.Open();
        ASSERT_TRUE(shared->entered.WaitOpen());
        ASSERT_EQ(t.SendThreadData(2, "queued", 6), 1);

        const auto start = Clock::now();
        EXPECT_EQ(t.Stop(), 1);
        const auto waited = MsSince(start);
        EXPECT_GE(waited, 140);
        EXPECT_LT(waited, 3000);
        EXPECT_EQ(t.Wait(0), -1);

        // The object works on with a new worker while the old one is still stuck.
        ASSERT_TRUE(t.Start(60000));
        ASSERT_EQ(t.SendThreadData(2, "fresh", 5), 1);
        EXPECT_TRUE(WaitUntil([&] { return shared->handled.load() == 1; }));
        EXPECT_EQ(t.Stop(), 1);
    } // destroyed while the first worker is still inside its handler
    shared->release.Open();
    EXPECT_TRUE(shared->returned.WaitOpen());
    // The left-behind worker now ends without handling "after", which would call into the
    // destroyed object (the sanitizer build reports any such touch).
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(shared->handled.load(), 1);
}

// ---- CHQManager

namespace {

// Counts the blocks the hub has taken from its queue, so tests know when the fan-out is done.
class CountingHub : public CHQManager {
public:
    ~CountingHub() override { Stop(); }
    int Processed() const { return m_processed.load(); }

protected:
    void OnThreadItem(ThreadItem& item) override
    {
        CHQManager::OnThreadItem(item);
        ++m_processed;
    }

private:
    std::atomic<int> m_processed{0};
};

std::string Block(char seed, size_t records)
{
    std::string b(records * 71, '\0');
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<char>(seed + i % 53);
    return b;
}

constexpr int32_t kRpt = 2;  // NODE_RPT
constexpr int32_t kSrpt = 3; // NODE_SRPT

} // namespace

TEST(Hub, CopiesEveryBlockIntoEachSubscriberInOrder)
{
    CountingHub hub;
    CDataHandle a;
    CDataHandle b;
    hub.Subscribe(a);
    hub.Subscribe(b);
    EXPECT_EQ(a.Key(), 1);
    EXPECT_EQ(b.Key(), 2);

    const std::string early = Block('e', 2);
    EXPECT_EQ(hub.SendThreadData(kRpt, early.data(), static_cast<int32_t>(early.size())), 0);

    ASSERT_TRUE(hub.Start(6000));
    std::string report = Block('r', 5000);
    ASSERT_EQ(hub.SendThreadData(kRpt, report.data(), static_cast<int32_t>(report.size())), 1);
    ASSERT_EQ(hub.SendThreadData(kSrpt, report.data(), 0), 1);
    report.assign(report.size(), 'X'); // the hub owns its own copy once handed in
    ASSERT_TRUE(WaitUntil([&] { return hub.Processed() == 2; }));

    for (CDataHandle* inbox : {&a, &b}) {
        const auto items = inbox->TakeAll();
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].kind, kRpt);
        EXPECT_EQ(items[0].bytes, Block('r', 5000));
        EXPECT_EQ(items[1].kind, kSrpt);
        EXPECT_EQ(items[1].bytes, "");
    }
}

TEST(Hub, BuiltBlockIsHandedOverWithoutACopyAndKeepsItsPlaceInOrder)
{
    CountingHub hub;
    CDataHandle a;
    CDataHandle b;
    hub.Subscribe(a);
    hub.Subscribe(b);

    std::string built = Block('m', 3000);
    EXPECT_EQ(hub.SendThreadData(kSrpt, std::move(built)), 0); // not running
    EXPECT_EQ(built, Block('m', 3000));                         // and the bytes untouched

    ASSERT_TRUE(hub.Start(6000));
    const std::string copied = Block('c', 10);
    const char* storage = built.data();
    ASSERT_EQ(hub.SendThreadData(kRpt, copied.data(), static_cast<int32_t>(copied.size())), 1);
    ASSERT_EQ(hub.SendThreadData(kSrpt, std::move(built)), 1);
    ASSERT_EQ(hub.SendThreadData(kSrpt, std::string()), 1);
    ASSERT_TRUE(WaitUntil([&] { return hub.Processed() == 3; }));

    const auto first = a.TakeAll();
    const auto last = b.TakeAll();
    for (const auto* items : {&first, &last}) {
        ASSERT_EQ(items->size(), 3u);
        EXPECT_EQ((*items)[0].kind, kRpt);
        EXPECT_EQ((*items)[0].bytes, copied);
        EXPECT_EQ((*items)[1].kind, kSrpt);
        EXPECT_EQ((*items)[1].bytes, Block('m', 3000));
        EXPECT_EQ((*items)[2].bytes, "");
    }
    // The last inbox holds the very allocation that was handed in; the other one its own copy.
    EXPECT_EQ(last[1].bytes.data(), storage);
    EXPECT_NE(first[1].bytes.data(), storage);
}

TEST(Hub, DropsBlocksWithoutSubscribersAndNothingReachesAnUnsubscribedInbox)
{
    CountingHub hub;
    CDataHandle inbox;
    ASSERT_TRUE(hub.Start(6000));

    ASSERT_EQ(hub.SendThreadData(kRpt, "nobody", 6), 1);
    ASSERT_TRUE(WaitUntil([&] { return hub.Processed() == 1; }));

    hub.Subscribe(inbox);
    ASSERT_EQ(hub.SendThreadData(kRpt, "one", 3), 1);
    ASSERT_TRUE(WaitUntil([&] { return hub.Processed() == 2; }));
    hub.Unsubscribe(inbox);
    EXPECT_EQ(inbox.Key(), 0);
    ASSERT_EQ(hub.SendThreadData(kRpt, "two", 3), 1);
    ASSERT_TRUE(WaitUntil([&] { return hub.Processed() == 3; }));

    auto items = inbox.TakeAll();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].bytes, "one");

    hub.Subscribe(inbox);
    EXPECT_EQ(inbox.Key(), 1);
    ASSERT_EQ(hub.SendThreadData(kRpt, "three", 5), 1);
    ASSERT_TRUE(WaitUntil([&] { return hub.Processed() == 4; }));
    items = inbox.TakeAll();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].bytes, "three");
}

TEST(Hub, SubscribeTakesCountPlusOneAndSkipsATakenKey)
{
    CountingHub hub;
    CDataHandle a, b, c;
    hub.Subscribe(a);
    hub.Subscribe(b);
    hub.Subscribe(a); // already registered: no second entry
    EXPECT_EQ(a.Key(), 1);
    EXPECT_EQ(b.Key(), 2);

    hub.Unsubscribe(a);
    hub.Subscribe(c); // one subscriber left, so key 2, which b holds: nothing registered
    EXPECT_EQ(c.Key(), 0);
    hub.Unsubscribe(c); // not registered: b stays

    ASSERT_TRUE(hub.Start(6000));
    ASSERT_EQ(hub.SendThreadData(kRpt, "first", 5), 1);
    ASSERT_TRUE(WaitUntil([&] { return hub.Processed() == 1; }));
    EXPECT_EQ(a.Pending(), 0u);
    EXPECT_EQ(b.Pending(), 1u);
    EXPECT_EQ(c.Pending(), 0u);

    hub.Unsubscribe(b);
    hub.Subscribe(c);
    EXPECT_EQ(c.Key(), 1);
    a.SetKey(1); // a stale key names c's entry; unsubscribing a must not remove c
    hub.Unsubscribe(a);
    ASSERT_EQ(hub.SendThreadData(kRpt, "second", 6), 1);
    ASSERT_TRUE(WaitUntil([&] { return hub.Processed() == 2; }));
    EXPECT_EQ(b.Pending(), 1u);
    const auto items = c.TakeAll();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].bytes, "second");
}

TEST(Hub, InstanceIsMadeOnceAndNotStartedByItself)
{
    CHQManager& hub = CHQManager::GetInstance();
    EXPECT_EQ(&hub, &CHQManager::GetInstance());
    EXPECT_FALSE(hub.IsRunning());
    EXPECT_EQ(hub.SendThreadData(kRpt, "x", 1), 0);
}

// ---- CBaseThread

namespace {

class WorkThread : public CBaseThread {
public:
    explicit WorkThread(std::function<uint32_t(WorkThread&)> work) : m_work(std::move(work)) {}
    ~WorkThread() override { Stop(3000); }

protected:
    uint32_t Run() override { return m_work(*this); }

private:
    std::function<uint32_t(WorkThread&)> m_work;
};

} // namespace

TEST(BaseThread, WorkThatEndsByItselfReportsItsExitCode)
{
    std::atomic<int> runs{0};
    WorkThread t([&](WorkThread&) -> uint32_t {
        ++runs;
        return 7;
    });
    EXPECT_EQ(t.Stop(100), 0u); // never started
    EXPECT_FALSE(t.Wait(0));
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.WaitStop(0));
    EXPECT_FALSE(CBaseThread::WaitStopOfCurrent(0)); // not on a work thread

    ASSERT_TRUE(t.Start());
    EXPECT_TRUE(t.Wait(5000));
    EXPECT_TRUE(t.WaitStop(0)); // the event also says the work is finished
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.Stop(1000), 7u);
    EXPECT_EQ(t.Stop(0), 7u); // it has ended, so no still-active answer

    ASSERT_TRUE(t.Start()); // a finished run may be followed by another
    EXPECT_TRUE(t.Wait(5000));
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(t.Stop(1000), 7u);
}

TEST(BaseThread, StopZeroAnswersStillActiveAndLeavesTheRequestSignalled)
{
    Gate release;
    std::atomic<bool> second{false};
    WorkThread t([&](WorkThread& self) -> uint32_t {
        release.WaitOpen();
        return self.WaitStop(0) ? 5 : 6;
    });
    ASSERT_TRUE(t.Start());
    EXPECT_FALSE(t.Start()); // still running: no second thread
    const auto start = Clock::now();
    EXPECT_EQ(t.Stop(0), CBaseThread::kStillActive);
    EXPECT_EQ(t.Stop(0), 259u);
    EXPECT_LT(MsSince(start), 100);
    EXPECT_TRUE(t.IsRunning());
    EXPECT_FALSE(t.Wait(0));
    EXPECT_TRUE(t.WaitStop(0));
    release.Open();
    EXPECT_EQ(t.Stop(5000), 5u); // the work saw the request
}

TEST(BaseThread, StopAfterTheLimitLeavesTheWorkBehind)
{
    struct StuckState {
        Gate entered, release;
        std::atomic<int> sawStop{-1};
    };
    class Stuck : public CBaseThread {
    public:
        explicit Stuck(std::shared_ptr<StuckState> s) : m_s(std::move(s)) {}
        ~Stuck() override { Stop(3000); }

    protected:
        uint32_t Run() override
        {
            const std::shared_ptr<StuckState> s = m_s;
            s->entered.Open();
            s->release.WaitOpen(10s);
            // The object may be gone now: only the thread's own stop request is looked at.
            s->sawStop = CBaseThread::WaitStopOfCurrent(0) ? 1 : 0;
            return 3;
        }

    private:
        std::shared_ptr<StuckState> m_s;
    };

    auto shared = std::make_shared<StuckState>();
    {
        Stuck t(shared);
        ASSERT_TRUE(t.Start());
        ASSERT_TRUE(shared->entered.WaitOpen());
        const auto start = Clock::now();
        EXPECT_EQ(t.Stop(150), CBaseThread::kForcedExitCode);
        const auto waited = MsSince(start);
        EXPECT_GE(waited, 140);
        EXPECT_LT(waited, 3000);
        EXPECT_EQ(t.Stop(0), CBaseThread::kForcedExitCode);
        // The left-behind work still uses the object: no second run beside it.
        EXPECT_FALSE(t.Start());
    } // destroyed while the work is still stuck
    shared->release.Open();
    EXPECT_TRUE(WaitUntil([&] { return shared->sawStop.load() != -1; }));
    EXPECT_EQ(shared->sawStop.load(), 1);
    std::this_thread::sleep_for(20ms);
}

TEST(BaseThread, DestroyingStopsCooperativeWork)
{
    // The base destructor's Stop(3000) is the one that runs: this class has none of its own.
    class Polling : public CBaseThread {
    public:
        explicit Polling(std::shared_ptr<std::atomic<int>> loops) : m_loops(std::move(loops)) {}

    protected:
        uint32_t Run() override
        {
            const auto loops = m_loops;
            while (!WaitStop(5))
                ++*loops;
            return 0;
        }

    private:
        std::shared_ptr<std::atomic<int>> m_loops;
    };

    auto loops = std::make_shared<std::atomic<int>>(0);
    const auto start = Clock::now();
    {
        auto t = std::make_unique<Polling>(loops);
        ASSERT_TRUE(t->Start());
        ASSERT_TRUE(WaitUntil([&] { return loops->load() >= 2; }));
        t.reset();
    }
    EXPECT_LT(MsSince(start), 2500);
    const int after = loops->load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(loops->load(), after); // the work has ended
}

// ---- COwner

TEST(Owner, UnlocksOnlyWhatItStillHolds)
{
    struct CountingLock {
        int locks = 0, unlocks = 0;
        void lock() { ++locks; }
        void unlock() { ++unlocks; }
    } l;
    {
        COwner<CountingLock> owner(l);
        EXPECT_TRUE(owner.Owns());
        EXPECT_EQ(l.locks, 1);
        owner.Unlock();
        owner.Unlock();
        EXPECT_EQ(l.unlocks, 1);
        EXPECT_FALSE(owner.Owns());
        owner.Lock();
        owner.Lock();
        EXPECT_EQ(l.locks, 2);
    }
    EXPECT_EQ(l.unlocks, 2);
    {
        COwner<CountingLock> owner(l);
        owner.Unlock();
    }
    EXPECT_EQ(l.locks, 3);
    EXPECT_EQ(l.unlocks, 3);

    std::mutex m;
    {
        COwner owner(m);
        std::thread other([&] { EXPECT_FALSE(m.try_lock()); });
        other.join();
    }
    EXPECT_TRUE(m.try_lock());
    m.unlock();
}
