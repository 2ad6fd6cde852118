#pragma once
// Time limits for the steps of a connection that the system gives none:
// a name lookup, and a list of addresses tried in turn. Internal to the
// network port; both systems' netsocket files use it.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tav::netsocket {

using SteadyClock = std::chrono::steady_clock;

// Runs `call` (a blocking call such as getaddrinfo) on a thread of its own
// and returns its result, or nothing when `deadline` passes first. Then the
// thread is left to finish alone and its result is destroyed with it, so
// `T` frees what it holds in its destructor.
template <class T, class Call>
std::optional<T> callWithin(SteadyClock::time_point deadline, Call call)
{
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> result;
    };
    auto state = std::make_shared<State>();
    std::thread([state, call = std::move(call)]() mutable {
        T r = call();
        const std::lock_guard lock(state->mutex);
        state->result.emplace(std::move(r));
        state->done.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    if (!state->done.wait_until(lock, deadline, [&] { return state->result.has_value(); }))
        return std::nullopt;
    return std::move(state->result);
}

enum class InTurn { Connected, AllFailed, OutOfTime };

// Tries the addresses of a list in turn, `attempt(address, ms)` connecting
// one within `ms` milliseconds and returning whether it did, until one does
// or `deadline` passes. Each address left gets an equal share of the time
// left, so one that swallows its connection requests cannot use up the
// time of the next. `next(address)` walks the list (null at its end).
template <class Address, class Next, class Attempt>
InTurn tryInTurn(Address* first, Next next, SteadyClock::time_point deadline, Attempt attempt)
{
    int count = 0;
    for (Address* a = first; a; a = next(a))
        ++count;
    for (Address* a = first; a; a = next(a), --count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0)
            return InTurn::OutOfTime;
        if (attempt(*a, static_cast<int>(left.count() / count) + 1))
            return InTurn::Connected;
    }
    return InTurn::AllFailed;
}

} // namespace tav::netsocket
