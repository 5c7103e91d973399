#pragma once

// The baseline of the quote benchmarks: the one-second timer tick that runs the quote drains,
// on a real event loop (a Qt application must exist).

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTimer>

inline void BM_OneSecondTick(benchmark::State& state)
{
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// Registers the tick, two runs of a second, after the benchmarks the program declares itself,
// so that it runs last. Called by main before the benchmarks run.
inline void RegisterOneSecondTick()
{
    benchmark::RegisterBenchmark("BM_OneSecondTick", BM_OneSecondTick)->Iterations(2)->Unit(benchmark::kMillisecond);
}
