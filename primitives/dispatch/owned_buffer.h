#pragma once
// A uniquely owning pointer whose release routine is part of its type, and
// the release routines of the blocks the program hands out. Header only and
// in the lowest folder of the primitives, so every stage and the records
// that carry images between them use the same owner.
// (Float images from prim_image_alloc_f32 are released by
// kv::release_with_prim_image_free, primitives/image/prim_image_memory.h.)
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "primitives/dispatch/prim_memory.h"

namespace kv {

struct release_with_free {
    void operator()(void* p) const { std::free(p); }
};
struct release_with_prim_free {
    void operator()(void* p) const { prim_free(p); }
};

// reset() sets the handle to null before releasing the old block, so a
// release that looks back at the owning record never sees a dangling
// pointer.
template <typename T, typename Release>
class owned_buffer {
public:
    owned_buffer() = default;
    explicit owned_buffer(T* p) : ptr_(p) { }
    owned_buffer(const owned_buffer&) = delete;
    owned_buffer& operator=(const owned_buffer&) = delete;
    owned_buffer(owned_buffer&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)) { }
    owned_buffer& operator=(owned_buffer&& o) noexcept
    {
        if (this != &o)
            reset(o.release());
        return *this;
    }
    ~owned_buffer() { reset(); }

    void reset(T* p = nullptr)
    {
        T* old = std::exchange(ptr_, p);
        if (old && old != p)
            Release{}(static_cast<void*>(old));
    }
    T* release() { return std::exchange(ptr_, nullptr); }
    T* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    T& operator[](size_t i) const { return ptr_[i]; }
    T* operator->() const { return ptr_; }

private:
    T* ptr_ = nullptr;
};

} // namespace kv
