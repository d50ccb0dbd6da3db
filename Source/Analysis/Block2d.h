#pragma once

#include "Analysis/ReusedPages.h"

#include <cstddef>
#include <vector>

/** Dense row-major matrix: the value of row r, column c is values[r * cols + c]. */
template <typename T>
struct Block2d
{
    Block2d() = default;

    /** Allocates rows x cols zero values; negative sizes count as 0. */
    Block2d (int numRows, int numCols)
        : rows (numRows > 0 ? numRows : 0), cols (numCols > 0 ? numCols : 0)
    {
        if (rows > 0 && cols > 0)
            values.assign (static_cast<size_t> (rows) * static_cast<size_t> (cols), T {});
    }

    T& at (int r, int c) noexcept { return values[index (r, c)]; }
    const T& at (int r, int c) const noexcept { return values[index (r, c)]; }

    T* row (int r) noexcept { return values.data() + index (r, 0); }
    const T* row (int r) const noexcept { return values.data() + index (r, 0); }

    size_t size() const noexcept { return values.size(); }

    int rows = 0;
    int cols = 0;
    std::vector<T, reusedpages::Allocator<T>> values; ///< large: from pages given back as soon as it is freed

private:
    size_t index (int r, int c) const noexcept
    {
        return static_cast<size_t> (r) * static_cast<size_t> (cols) + static_cast<size_t> (c);
    }
};
