// Host containers. CVector and COptional keep their elements in storage made
// by the host library (IRawVector, IRawOptional), so that either side of the
// plug-in boundary may free what the other allocated. CVector stores one heap
// object per element; COptional stores its value in place.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrel {
namespace device_handler {
inline namespace v1_0 {

// Type-erased list of element pointers. The typed wrapper owns the elements.
class IRawVector {
public:
    static IRawVector* Create(std::size_t reserve);
    virtual ~IRawVector() = default;
    virtual std::size_t size() const = 0;
    virtual void* get(std::size_t index) const = 0;
    virtual void append(void* element) = 0;
    virtual void* take(std::size_t index) = 0;  // removes and returns the slot
};

template <class T>
class CVector {
public:
    using value_type = T;

    template <class Ref, class Owner>
    class Iter {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = std::remove_reference_t<Ref>*;
        using reference = Ref;
        Iter(Owner* v, std::size_t i) : m_v(v), m_i(i) {}
        Ref operator*() const { return (*m_v)[m_i]; }
        pointer operator->() const { return &(*m_v)[m_i]; }
        Iter& operator++() { ++m_i; return *this; }
        Iter operator++(int) { Iter t = *this; ++m_i; return t; }
        Iter& operator--() { --m_i; return *this; }
        Iter operator+(difference_type n) const { return Iter(m_v, m_i + n); }
        Iter& operator+=(difference_type n) { m_i += n; return *this; }
        difference_type operator-(const Iter& o) const { return difference_type(m_i) - difference_type(o.m_i); }
        bool operator==(const Iter& o) const { return m_i == o.m_i; }
        bool operator!=(const Iter& o) const { return m_i != o.m_i; }
        bool operator<(const Iter& o) const { return m_i < o.m_i; }
    private:
        Owner* m_v;
        std::size_t m_i;
    };
    using iterator = Iter<T&, CVector>;
    using const_iterator = Iter<const T&, const CVector>;

    // No storage is made until the first element arrives: an empty vector,
    // and one whose contents were moved away, own nothing, so responses and
    // properties (four vectors each, mostly empty) move and die without
    // allocating or freeing.
    CVector() = default;
    explicit CVector(std::size_t n) { reserve(n); for (std::size_t i = 0; i < n; ++i) push_back(T()); }
    CVector(std::initializer_list<T> items) { reserve(items.size()); for (const T& t : items) push_back(t); }
    CVector(const std::vector<T>& items) { reserve(items.size()); for (const T& t : items) push_back(t); }
    CVector(const CVector& o) { reserve(o.size()); for (const T& t : o) push_back(t); }
    CVector(CVector&& o) noexcept : m_raw(std::move(o.m_raw)) {}
    CVector& operator=(const CVector& o) {
        if (this != &o) { CVector copy(o); swap(copy); }
        return *this;
    }
    CVector& operator=(CVector&& o) noexcept { CVector taken(std::move(o)); swap(taken); return *this; }
    ~CVector() { clear(); }

    void swap(CVector& o) noexcept { m_raw.swap(o.m_raw); }
    std::size_t size() const { return m_raw ? m_raw->size() : 0; }
    bool empty() const { return size() == 0; }
    // Out of range throws std::out_of_range, also on a vector without storage.
    T& operator[](std::size_t i) { return *static_cast<T*>(storage().get(i)); }
    const T& operator[](std::size_t i) const { return *static_cast<const T*>(storage().get(i)); }
    T& at(std::size_t i) { check(i); return (*this)[i]; }
    const T& at(std::size_t i) const { check(i); return (*this)[i]; }
    T& front() { return at(0); }
    T& back() { return at(size() - 1); }
    const T& front() const { return at(0); }
    const T& back() const { return at(size() - 1); }

    void push_back(const T& v) { append(new T(v)); }
    void push_back(T&& v) { append(new T(std::move(v))); }
    template <class... A> T& emplace_back(A&&... a) { T* p = new T(std::forward<A>(a)...); append(p); return *p; }
    void erase(std::size_t i) { delete static_cast<T*>(storage().take(i)); }
    void clear() {
        if (!m_raw) return;
        for (std::size_t n = m_raw->size(); n > 0; --n) delete static_cast<T*>(m_raw->take(n - 1));
    }

    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, size()); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    std::vector<T> toStd() const { return std::vector<T>(begin(), end()); }

private:
    // Makes the storage, for at least `n` elements, when there is none yet.
    void reserve(std::size_t n) {
        if (!m_raw && n > 0) m_raw.reset(IRawVector::Create(n));
    }
    void append(T* p) {
        try {
            reserve(1);
            m_raw->append(p);
        } catch (...) { delete p; throw; }
    }
    IRawVector& storage() const {
        if (!m_raw) throw std::out_of_range("CVector index out of range");
        return *m_raw;
    }
    void check(std::size_t i) const { if (i >= size()) throw std::out_of_range("CVector index out of range"); }
    std::unique_ptr<IRawVector> m_raw;
};

// Aligned in-place storage of a fixed size plus an "engaged" flag.
class IRawOptional {
public:
    static IRawOptional* Create(std::size_t size);
    virtual ~IRawOptional() = default;
    virtual void* storage() = 0;
    virtual bool engaged() const = 0;
    virtual void setEngaged(bool engaged) = 0;
};

template <class T>
class COptional {
public:
    COptional() : m_raw(IRawOptional::Create(sizeof(T))) {}
    COptional(const T& v) : COptional() { set(v); }
    COptional(const COptional& o) : COptional() { if (o) set(*o); }
    COptional& operator=(const COptional& o) {
        if (this == &o) return *this;
        if (o) set(*o); else reset();
        return *this;
    }
    COptional& operator=(const T& v) { set(v); return *this; }
    ~COptional() { reset(); }

    bool isSet() const { return m_raw->engaged(); }
    bool has_value() const { return isSet(); }
    explicit operator bool() const { return isSet(); }
    T& get() { need(); return *ptr(); }
    const T& get() const { need(); return *ptr(); }
    T& operator*() { return get(); }
    const T& operator*() const { return get(); }
    T* operator->() { return &get(); }
    const T* operator->() const { return &get(); }

    void set(const T& v) {
        if (isSet()) { *ptr() = v; return; }
        new (m_raw->storage()) T(v);
        m_raw->setEngaged(true);
    }
    void reset() {
        if (!isSet()) return;
        ptr()->~T();
        m_raw->setEngaged(false);
    }

private:
    T* ptr() const { return std::launder(static_cast<T*>(m_raw->storage())); }
    void need() const { if (!isSet()) throw std::logic_error("COptional has no value"); }
    std::unique_ptr<IRawOptional> m_raw;
};

} // namespace v1_0
} // namespace device_handler
} // namespace kestrel
