// A stack of shared object references; the interpreter keeps its open record loops on one,
// innermost on top.
#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

template <typename T> class CStack {
public:
    qsizetype Count() const { return static_cast<qsizetype>(items.size()); }
    bool IsEmpty() const { return items.empty(); }
    void Clear() { items.clear(); }
    void Push(std::shared_ptr<T> item) { items.push_back(std::move(item)); }
    // The top item, removed only when remove is true (so Pop(false) is a peek); an empty
    // reference on an empty stack.
    // The item at index, from 0 at the bottom of the stack.
    const std::shared_ptr<T>& At(qsizetype index) const
    {
        return items[static_cast<size_t>(index)];
    }
    std::shared_ptr<T> Pop(bool remove)
    {
        if (items.empty())
            return nullptr;
        std::shared_ptr<T> top = items.back();
        if (remove)
            items.pop_back();
        return top;
    }

private:
    std::vector<std::shared_ptr<T>> items; // front is the bottom of the stack
};
