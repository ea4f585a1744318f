#pragma once

// Work started beside the caller's own: on a thread of its own when the
// system gives one, else where its result is asked for.

#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <type_traits>

// Runs work on a thread of its own, as std::async(std::launch::async) does.
// When no thread can be made (std::system_error: the memory for its stack or
// the process's thread limit ran out), the work is run instead on the thread
// that first waits for the future, as std::launch::deferred does: it takes
// longer, and it is done all the same. A deferred future that nobody waits
// for never runs its work.
template <typename Work>
auto StartBeside(Work work) -> std::future<std::invoke_result_t<Work &>>
{
    // Held apart from both tries: a try that fails must not take the work
    // (and what it owns) down with it.
    const auto held = std::make_shared<Work>(std::move(work));
    try {
        return std::async(std::launch::async, [held] { return std::invoke(*held); });
    } catch (const std::system_error &) {
        return std::async(std::launch::deferred, [held] { return std::invoke(*held); });
    }
}

// Whether the future's work waits for someone to run it (StartBeside could
// not make a thread).
template <typename Result>
bool IsDeferred(const std::future<Result> &future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::deferred;
}
