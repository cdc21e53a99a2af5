// Ties the callbacks that leave a component (answers of requests, workers' reports, teardowns) to the
// component's life. A callback holds a token, a weak reference: while the owner lives, a call enters, runs and
// leaves; once the owner has ended its lifetime, a call returns without running. end() waits for the calls inside,
// except the calling thread's own, however long they take (logging while they do): the owner frees nothing a
// call still uses.
//
//   Lifetime lifetime_;                                     // a member, ended first by the owner's destructor
//   request(lifetime_.bind([this](int answer) { onAnswer(answer); }));
//   ~Owner() { lifetime_.end(); ... }
#pragma once
#include <chrono>
#include <memory>
#include <utility>

namespace Kestrion {

class Lifetime {
    struct Visits;

public:
    // A call in progress; false when the owner has ended. Leaves on destruction.
    class Visit {
    public:
        Visit() = default;
        explicit Visit(std::shared_ptr<Visits> visits);
        ~Visit();
        Visit(Visit&& other) noexcept : visits_(std::move(other.visits_)) {}
        Visit(const Visit&) = delete;
        Visit& operator=(const Visit&) = delete;
        Visit& operator=(Visit&&) = delete;
        explicit operator bool() const { return visits_ != nullptr; }

    private:
        std::shared_ptr<Visits> visits_;
    };

    class Token {
    public:
        Token() = default;
        explicit Token(std::weak_ptr<Visits> visits) : visits_(std::move(visits)) {}
        // Enters the owner when it lives.
        Visit enter() const;

    private:
        std::weak_ptr<Visits> visits_;
    };

    Lifetime();
    // Ends the lifetime unless the owner has (then it does not wait again).
    ~Lifetime();
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    Token token() const { return Token(visits_); }

    // The function, run only while the owner lives; its result is dropped.
    template <class F>
    auto bind(F function) const
    {
        return [token = token(), function = std::move(function)](auto&&... arguments) {
            if (const Visit visit = token.enter()) function(std::forward<decltype(arguments)>(arguments)...);
        };
    }

    // From now on no call enters; waits until the calls inside have left (the calling thread's own excepted, and
    // never while a lock is held), logging an error each report interval while one stays. `what` names the wait.
    void end(const char* what = "the end of a component");
    // The same with a bound: false when a call was still inside at the bound. Only for an owner that keeps alive
    // what its calls use (a bound of 0 just closes the door).
    bool end(std::chrono::milliseconds bound);
    bool ended() const;

    // How often a wait for callbacks or workers that have not ended reports it: 10 s unless a test set another.
    static std::chrono::milliseconds ReportInterval();
    static void SetReportInterval(std::chrono::milliseconds interval);

private:
    std::shared_ptr<Visits> visits_;
};

} // namespace Kestrion
