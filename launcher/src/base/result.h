// A value or the text of what went wrong. The launcher reports failures as texts that
// travel unchanged up to the page, so the error side is a plain string.
#pragma once

#include <optional>
#include <string>
#include <utility>

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    static Result failure(std::string text) {
        Result r;
        r.error_ = std::move(text);
        return r;
    }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const std::string& error() const { return error_; }

private:
    Result() = default;
    std::optional<T> value_;
    std::string error_;
};

// Failure that converts to any Result<T>: `return Failure{"text"};`
struct Failure {
    std::string text;
    template <class T>
    operator Result<T>() const { return Result<T>::failure(text); }
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }
