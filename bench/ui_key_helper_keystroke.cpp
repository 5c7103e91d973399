// Keystroke to results shown in the keyboard helper with a 12,000-entry code table: a
// character typed into the edit field, the search, the new result model, the first row
// selected and the list painted. The goal is under 16 ms (one frame at 60 Hz), the baseline
// the same keystroke into the same field with nothing searched, measured in the same run.

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>

#include "../tests/support/code_table_data.h"
#include "../tests/support/test_paths.h"
#include "market/code_table.h"
#include "median.h"
#include "platform/gbk.h"
#include "ui/quotes/key_helper_dlg.h"
#include "ui_bench_support.h"

namespace {

constexpr size_t kEntries = 12000;

// What replaces the whole field: each gives a different number of results.
const std::vector<std::string> kTyped = {"6", "0", "3", "z", "s", "银", "60", "000001"};

struct Fixture {
    TempDir dir;
    std::string error;
    bool ok = false;

    Fixture()
    {
        const std::string csv = SharesCsvPath();
        if (csv.empty()) {
            error = "a_shares.csv not found (set QUORVEX_SHARED_DATA)";
            return;
        }
        std::vector<SecurityRow> rows = SharesToppedUp(csv, kEntries);
        if (dir.path().empty()) {
            error = "no temporary folder";
            return;
        }
        CCodeTable& table = CCodeTable::GetInstance();
        if (!FillCodeTable(table, dir.File("cod.db"), rows)) {
            error = "cannot fill the code table";
            return;
        }
        std::printf("code table: %zu records\n", rows.size());

        // The helper as the views open it, but shown without its modal loop so that the
        // benchmark keeps the thread.
        CKeyHelperDlg& helper = CKeyHelperDlg::Instance();
        helper.AppendTyped(QStringLiteral("6"));
        helper.setModal(false);
        helper.show();
        ok = helper.isVisible();
        if (!ok)
            error = "the helper did not open";
    }
};

std::unique_ptr<Fixture> g_fixture;

void Type(QWidget* target, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

struct Figures {
    double cpu = 0, wall = 0, baseline = 0;
    int results = 0;
};
std::map<int, Figures> g_figures;

// One text typed over the whole field. Each iteration also types the same text into a plain
// line edit beside it (the baseline: a keystroke and its repaint, no search), so both see the
// same load; the medians are compared.
void BM_Keystroke(benchmark::State& state)
{
    if (!g_fixture->ok) {
        state.SkipWithError(g_fixture->error.c_str());
        return;
    }
    const size_t index = static_cast<size_t>(state.range(0));
    const QString text = QString::fromStdString(kTyped[index]);
    CKeyHelperDlg& helper = CKeyHelperDlg::Instance();
    QLineEdit* edit = helper.Edit();
    QListView* list = helper.List();
    PaintCounter listPaints(list->viewport());
    QLineEdit plain;
    plain.show();
    PaintCounter plainPaints(&plain);
    listPaints.WaitPast(-1);
    plainPaints.WaitPast(0);

    std::vector<double> cpu, wall, baseline;
    for (auto _ : state) {
        // Different text first, so that the keystroke always brings new results.
        edit->setText(QStringLiteral("x"));
        edit->selectAll();
        plain.setText(QStringLiteral("x"));
        plain.selectAll();
        QCoreApplication::processEvents();

        int before = listPaints.Count();
        const double w0 = WallSeconds();
        double c0 = ThreadCpuSeconds();
        Type(edit, text);
        if (!listPaints.WaitPast(before)) {
            state.SkipWithError("the result list did not repaint");
            return;
        }
        cpu.push_back(ThreadCpuSeconds() - c0);
        wall.push_back(WallSeconds() - w0);
        state.SetIterationTime(cpu.back());

        before = plainPaints.Count();
        c0 = ThreadCpuSeconds();
        Type(&plain, text);
        if (!plainPaints.WaitPast(before)) {
            state.SkipWithError("the line edit did not repaint");
            return;
        }
        baseline.push_back(ThreadCpuSeconds() - c0);
    }
    if (helper.SelectedRow() != (helper.Model()->rowCount() > 0 ? 0 : -1))
        state.SkipWithError("the first result is not selected");
    Figures& fig = g_figures[static_cast<int>(index)];
    fig = {Median(cpu), Median(wall), Median(baseline), helper.Model()->rowCount()};
    state.counters["results"] = fig.results;
    state.counters["wall_ms"] = fig.wall * 1e3;
    state.counters["plain_edit_ms"] = fig.baseline * 1e3;
    state.SetLabel(kTyped[index]);
}
BENCHMARK(BM_Keystroke)
    ->DenseRange(0, static_cast<int>(kTyped.size()) - 1)
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchApplication app(argc, argv);
    g_fixture = std::make_unique<Fixture>();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    double worst = 0, worstWall = 0;
    std::printf("\n%-8s %8s %10s %10s %12s %8s  (medians)\n", "typed", "results", "CPU ms", "wall ms",
                "plain ms", "ratio");
    for (const auto& [index, fig] : g_figures) {
        if (fig.cpu <= 0)
            continue;
        std::printf("%-8s %8d %10.2f %10.2f %12.2f %8.1f\n", kTyped[static_cast<size_t>(index)].c_str(), fig.results,
                    fig.cpu * 1e3, fig.wall * 1e3, fig.baseline * 1e3, fig.baseline > 0 ? fig.cpu / fig.baseline : 0);
        worst = std::max(worst, fig.cpu);
        worstWall = std::max(worstWall, fig.wall);
    }
    if (worst > 0)
        std::printf("keystroke to results shown, slowest text: %.2f ms CPU = %.0f %% of the 16 ms goal "
                    "(wall clock %.2f ms)\n",
                    worst * 1e3, worst / 0.016 * 100.0, worstWall * 1e3);
    CKeyHelperDlg::Instance().hide();
    g_fixture.reset();
    return 0;
}
