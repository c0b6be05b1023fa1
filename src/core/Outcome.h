#pragma once
// How an operation tells its caller that it failed and why: a status with its reason, returned
// by value as one object.
//
// The rule: an operation whose failure has a reason beyond its status (the system's error text
// when a disk or a file refused, a broker's answer) returns Outcome<ItsStatus>. The status
// decides (code branches on it, a window picks its language key by it); the reason explains
// (English text for messages and logs, shown as it stands). There is no reason out-parameter
// beside a status, no reason pointer in an options struct, and no lastError() to read after a
// Boolean. Where the status alone says everything, the status enum with its text function
// (and language key) is the whole answer and no Outcome is needed.
//
// Contract: the status's first enumerator (value 0: Ok, Started) means success. On success the
// reason is empty; on any other status the operation fills the reason (its status text when
// nothing more specific is known), so a caller never shows an empty reason. Reason is
// std::string (UTF-8) in core; a Qt Core module may use QString for it.

#include <string>
#include <utility>

template <class Status, class Reason = std::string> struct Outcome
{
    Status status{};
    Reason reason; // empty on success

    bool ok() const { return status == Status{}; }
    explicit operator bool() const { return ok(); }

    static Outcome success() { return {}; }
    static Outcome failure(Status FailedStatus, Reason Why) { return {FailedStatus, std::move(Why)}; }
};
