// A few independent tasks run on OpenCV's threads, with their exceptions kept for the caller.
#pragma once

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace mocv {

// Runs task(0) .. task(n - 1) side by side on OpenCV's threads (one after another with one thread) and
// gives each task's exception, if it threw, at its index.
template <class Task> std::vector<std::exception_ptr> run_side_by_side_caught(int n, Task&& task) {
    std::vector<std::exception_ptr> failures(size_t(std::max(0, n)));
    cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i)
            try {
                task(i);
            } catch (...) {
                failures[size_t(i)] = std::current_exception();
            }
    });
    return failures;
}

// The same, rethrowing the first task's exception, by index, once all have ended.
template <class Task> void run_side_by_side(int n, Task&& task) {
    for (const auto& f : run_side_by_side_caught(n, std::forward<Task>(task)))
        if (f)
            std::rethrow_exception(f);
}

} // namespace mocv
