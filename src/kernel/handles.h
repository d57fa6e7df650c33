#pragma once
// Handle members of AppGlobals are read by worker threads while the release
// steps reset them; these helpers make each read and each reset one atomic step.
#include <memory>

template <class T>
std::shared_ptr<T> Grab(const std::shared_ptr<T>& h)
{
    return std::atomic_load(&h);
}

template <class T>
std::shared_ptr<T> Take(std::shared_ptr<T>& h)
{
    return std::atomic_exchange(&h, std::shared_ptr<T>());
}

template <class T>
void Put(std::shared_ptr<T>& h, std::shared_ptr<T> value)
{
    std::atomic_store(&h, std::move(value));
}
