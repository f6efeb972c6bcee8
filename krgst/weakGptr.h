// weak_gptr<T>: a weak reference to a GObject. It does not keep the object
// alive and reads as null once the object is finalised, on whatever thread
// drops the last reference. lock() gives a strong reference for one use.
//
// The GWeakRef lives on the heap: GObject records its address, so it must
// not move while the holder does.
#pragma once

#include <glib-object.h>

#include <memory>

#include "krgst/refGptr.h"

namespace kestrel {
namespace gst {

template <class T>
class weak_gptr {
public:
    weak_gptr() = default;
    // Does not take a reference; `object` may be null.
    explicit weak_gptr(T* object) : m_ref(new GWeakRef, SClear()) { g_weak_ref_init(m_ref.get(), object); }
    weak_gptr(const weak_gptr& other) : weak_gptr(other.lock().get()) {}
    weak_gptr(weak_gptr&&) noexcept = default;
    weak_gptr& operator=(const weak_gptr& other) {
        if (this != &other)
            *this = weak_gptr(other);
        return *this;
    }
    weak_gptr& operator=(weak_gptr&&) noexcept = default;

    // A new strong reference, or null when the object is gone.
    ref_gptr<T> lock() const {
        if (!m_ref)
            return nullptr;
        return ref_gptr<T>::adopt(static_cast<T*>(g_weak_ref_get(m_ref.get())));
    }
    bool expired() const { return !lock(); }

private:
    struct SClear {
        void operator()(GWeakRef* ref) const {
            g_weak_ref_clear(ref);
            delete ref;
        }
    };
    std::unique_ptr<GWeakRef, SClear> m_ref;
};

} // namespace gst
} // namespace kestrel
