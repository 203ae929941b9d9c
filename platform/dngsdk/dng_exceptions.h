#pragma once
// Errors of the DNG layer. Every failure inside the layer (and inside the
// program's own subclasses of it) is a dng_exception carrying one of the
// codes below; the stages that drive the layer catch them at their boundary
// and turn them into their own result codes.
#include <cstdint>
#include <exception>
#include <string>

using dng_error_code = int32_t;

constexpr dng_error_code dng_error_none = 0;
constexpr dng_error_code dng_error_unknown = 100000; // program error, overflow of a rectangle
constexpr dng_error_code dng_error_not_yet_implemented = 100001;
constexpr dng_error_code dng_error_silent = 100002;
constexpr dng_error_code dng_error_user_canceled = 100003;
constexpr dng_error_code dng_error_host_insufficient = 100004;
constexpr dng_error_code dng_error_memory = 100005;
constexpr dng_error_code dng_error_bad_format = 100006;
constexpr dng_error_code dng_error_matrix_math = 100007;
constexpr dng_error_code dng_error_open_file = 100008;
constexpr dng_error_code dng_error_read_file = 100009;
constexpr dng_error_code dng_error_write_file = 100010;
constexpr dng_error_code dng_error_end_of_file = 100011;
constexpr dng_error_code dng_error_file_is_damaged = 100012;
constexpr dng_error_code dng_error_image_too_big_dng = 100013;
constexpr dng_error_code dng_error_image_too_big_tiff = 100014;
constexpr dng_error_code dng_error_unsupported_dng = 100015;
constexpr dng_error_code dng_error_overflow = 100016;

class dng_exception : public std::exception {
public:
    explicit dng_exception(dng_error_code code, const char* message = nullptr)
        : code_(code), message_(message ? message : "")
    { }

    dng_error_code error_code() const noexcept { return code_; }
    // The detail text; empty when the error has none.
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.empty() ? "dng_exception" : message_.c_str(); }

private:
    dng_error_code code_;
    std::string message_;
};

[[noreturn]] inline void dng_throw(dng_error_code code, const char* message = nullptr)
{
    throw dng_exception(code, message);
}
[[noreturn]] inline void dng_throw_program_error(const char* message = nullptr)
{
    dng_throw(dng_error_unknown, message);
}
[[noreturn]] inline void dng_throw_memory_full(const char* message = nullptr)
{
    dng_throw(dng_error_memory, message);
}
[[noreturn]] inline void dng_throw_overflow(const char* message)
{
    dng_throw(dng_error_overflow, message);
}
