// ref_gptr<T>: owns one reference to a GObject (a GstElement, GstBus,
// GstPad, ...). Copies add a reference, destruction drops it. Not for
// mini-objects (caps, buffers, messages), which have their own counting.
//
// Threads: one holder is not shared between threads without a lock; the
// object it points to follows GObject's rules (references are atomic).
#pragma once

#include <glib-object.h>

#include <utility>

namespace kestrel {
namespace gst {

template <class T>
class ref_gptr {
public:
    ref_gptr() noexcept = default;
    ref_gptr(std::nullptr_t) noexcept {}
    // Takes over a reference the caller owns (transfer full), as returned by
    // gst_element_factory_make once sunk, gst_bin_get_by_name and the like.
    static ref_gptr adopt(T* object) noexcept { return ref_gptr(object); }
    // Takes a new reference of its own (the caller's stays with the caller).
    static ref_gptr share(T* object) noexcept {
        if (object)
            g_object_ref(object);
        return ref_gptr(object);
    }

    ref_gptr(const ref_gptr& other) noexcept : m_object(other.m_object) {
        if (m_object)
            g_object_ref(m_object);
    }
    ref_gptr(ref_gptr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ref_gptr& operator=(ref_gptr other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~ref_gptr() { reset(); }

    T* get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }
    // Hands the reference to the caller (transfer full).
    T* release() noexcept { return std::exchange(m_object, nullptr); }
    void reset() noexcept {
        if (T* object = std::exchange(m_object, nullptr))
            g_object_unref(object);
    }

    friend bool operator==(const ref_gptr& a, const ref_gptr& b) noexcept { return a.m_object == b.m_object; }
    friend bool operator!=(const ref_gptr& a, const ref_gptr& b) noexcept { return a.m_object != b.m_object; }

private:
    explicit ref_gptr(T* object) noexcept : m_object(object) {}
    T* m_object = nullptr;
};

} // namespace gst
} // namespace kestrel
