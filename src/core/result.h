/*
 * Carries either a value or an Error text in one object, so a failure is returned instead of
 * thrown. Result<T> keeps the two in a variant whose index tells which one is held; Result<void>
 * keeps an Error beside a flag. Callers test ok() or the bool conversion before reading value() or
 * error(), and take_error() moves the error out to return it as a Result of another type.
 */
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillon {

// The one way an operation fails: a human-readable text that reaches the page unchanged.
struct Error {
    std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

// A value or an error text. Errors never cross module boundaries as exceptions.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    // Lets any type that builds a T convert implicitly, such as a string literal for
    // Result<std::string>. Error and Result itself are excluded so that they reach their own
    // constructor or the copy.
    template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Error> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>) Result(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // On an error, std::get throws std::bad_variant_access, so check ok() first.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(state_).text; }
    Error take_error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    // On success this is the empty text of a default Error.
    const std::string& error() const { return error_.text; }
    Error take_error() && { return std::move(error_); }

private:
    Error error_;
    bool failed_ = false;
};

}  // namespace quillon
