#pragma once

namespace velk::backend {

/** How far the current transfer of a download has come: the fraction of its bytes received so
    far, 0 to 1 (1 when the answer declares no length). A plain value. */
struct TaskProgress {
    double value = 0.0;

    friend bool operator==(const TaskProgress&, const TaskProgress&) = default;
};

} // namespace velk::backend
