#pragma once
// Camera-model prefixes: each name is compared with the start of the model
// over the name's own length, ignoring case ("X-T1" matches "X-T10").
#include <cstddef>
#include <initializer_list>
#include <strings.h>

namespace kv::demosaic {

inline bool model_starts_with(const char* model, const char* prefix)
{
    size_t n = __builtin_strlen(prefix);
    for (size_t i = 0; i < n; ++i)
        if (model[i] == '\0')
            return false;
    return strncasecmp(model, prefix, n) == 0;
}

inline bool model_starts_with_any(const char* model, std::initializer_list<const char*> prefixes)
{
    for (const char* p : prefixes)
        if (model_starts_with(model, p))
            return true;
    return false;
}

} // namespace kv::demosaic
