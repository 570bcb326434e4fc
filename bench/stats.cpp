#include "stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

namespace bench {

Options parseOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--short") == 0)
            options.shortRun = true;
        else if (std::strcmp(argv[i], "--transactions") == 0)
            options.transactionsPane = true;
        else if (std::strcmp(argv[i], "--probe") == 0)
            options.probe = true;
    }
    // ./bench pipes the output; each figure should appear as soon as it is known.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return options;
}

Summary summarize(std::vector<double> values)
{
    Summary summary;
    summary.count = values.size();
    if (values.empty())
        return summary;
    std::sort(values.begin(), values.end());
    auto rank = [&](double p) {
        const auto n = static_cast<double>(values.size());
        const auto index = static_cast<std::size_t>(std::ceil(p * n));
        return values[std::clamp<std::size_t>(index, 1, values.size()) - 1];
    };
    summary.median = rank(0.5);
    summary.p99 = rank(0.99);
    summary.max = values.back();
    summary.mean
        = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    return summary;
}

Verdict atMost(double value, double limit)
{
    return value <= limit ? Verdict::Within : Verdict::Missed;
}

Verdict atLeast(double value, double limit)
{
    return value >= limit ? Verdict::Within : Verdict::Missed;
}

std::string formatNumber(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

namespace {

const char *verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Within:
        return "  within";
    case Verdict::Missed:
        return "  MISSED";
    case Verdict::None:
        break;
    }
    return "";
}

std::string str(std::string_view view)
{
    return std::string(view);
}

} // namespace

void printTitle(std::string_view title)
{
    std::printf("\n== %s\n", str(title).c_str());
}

void printNote(std::string_view note)
{
    std::printf("   %s\n", str(note).c_str());
}

void printFigure(std::string_view label, double value, std::string_view unit,
                 std::string_view budget, Verdict verdict, int decimals)
{
    const std::string number = formatNumber(value, decimals) + " " + str(unit);
    if (budget.empty())
        std::printf("   %-34s %16s\n", str(label).c_str(), number.c_str());
    else
        std::printf("   %-34s %16s    budget %-16s%s\n", str(label).c_str(), number.c_str(),
                    str(budget).c_str(), verdictText(verdict));
}

void printDistribution(std::string_view label, const Summary &summary, std::string_view unit,
                       std::string_view budgetOn, std::string_view budget, Verdict verdict,
                       int decimals)
{
    std::printf("   %s (%zu samples)\n", str(label).c_str(), summary.count);
    const struct
    {
        const char *name;
        double value;
    } rows[] = {{"median", summary.median}, {"p99", summary.p99}, {"max", summary.max}};
    for (const auto &row : rows) {
        const bool budgeted = !budget.empty() && budgetOn == row.name;
        printFigure(std::string("  ") + row.name, row.value, unit, budgeted ? budget : "",
                    budgeted ? verdict : Verdict::None, decimals);
    }
}

} // namespace bench
