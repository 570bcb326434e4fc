#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Figures and their printing. A benchmark prints what it measured next to the budget the
// design sets; a missed budget is reported, never turned into a failure.
namespace bench {

struct Options
{
    bool shortRun = false;
    bool transactionsPane = false;
    bool probe = false;
};

// Understands --short (a few seconds per benchmark instead of the full durations) and
// --transactions (the window's transactions pane shown throughout) and --probe (where the GUI
// thread's long stalls go, see ProbedApplication).
Options parseOptions(int argc, char **argv);

struct Summary
{
    std::size_t count = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
    double mean = 0;
};

// Nearest-rank percentiles over `values` (taken by value: it is sorted).
Summary summarize(std::vector<double> values);

enum class Verdict { None, Within, Missed };

Verdict atMost(double value, double limit);
Verdict atLeast(double value, double limit);

void printTitle(std::string_view title);
void printNote(std::string_view note);
// One figure: label, value with its unit, and the budget beside it with the verdict.
void printFigure(std::string_view label, double value, std::string_view unit,
                 std::string_view budget = {}, Verdict verdict = Verdict::None, int decimals = 3);
// Median, p99 and max of a distribution; `budget` and `verdict` stand beside the figure the
// budget is about (`budgetOn`: "median", "p99" or "max").
void printDistribution(std::string_view label, const Summary &summary, std::string_view unit,
                       std::string_view budgetOn = {}, std::string_view budget = {},
                       Verdict verdict = Verdict::None, int decimals = 3);

std::string formatNumber(double value, int decimals);

} // namespace bench
