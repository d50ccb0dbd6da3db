/*
 * Times named operations and prints a table of them, one row a name. `time` runs the operation in
 * place and adds its milliseconds to that name's list, telling the stack sampler, if there is one,
 * when it begins and ends; `print` sorts copies, so the lists keep the order of the runs.
 */
#pragma once

#include "StackSampler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace soak
{
/** How long each operation of a tool held the message thread, by operation, with the thread's stacks over the slow
    ones when `stacks` is made. Message thread only. */
struct OperationFigures
{
    std::map<std::string, std::vector<double>> ms;
    std::optional<StackSampler> stacks;

    template <typename Fn>
    void time (const std::string& name, Fn&& fn)
    {
        if (stacks.has_value())
            stacks->begin (name);
        const auto start = std::chrono::steady_clock::now();
        fn();
        // Added only after `fn` returns; an operation that throws leaves no figure.
        ms[name].push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
        if (stacks.has_value())
            stacks->end();
    }

    static void printHeader()
    {
        std::printf ("%-22s %6s %9s %9s %9s %6s %6s\n", "operation", "count", "p50 ms", "p99 ms", "max ms", ">250", ">1000");
    }

    static void printRow (const std::string& name, std::vector<double> values)
    {
        if (values.empty())
            return;
        std::sort (values.begin(), values.end());
        // The value at index q * n, rounded down: of 10 values p50 is the sixth smallest. Up to
        // 100 values, p99 is the largest.
        const auto at = [&values] (double q) { return values[std::min (values.size() - 1, (size_t) (q * (double) values.size()))]; };
        const auto over = [&values] (double limit) { return (long) std::count_if (values.begin(), values.end(), [limit] (double v) { return v > limit; }); };
        std::printf ("%-22s %6zu %9.1f %9.1f %9.1f %6ld %6ld\n", name.c_str(), values.size(), at (0.5), at (0.99),
                     values.back(), over (250.0), over (1000.0));
    }

    void print() const
    {
        printHeader();
        for (const auto& [name, values] : ms)
            printRow (name, values);
    }
};
} // namespace soak
