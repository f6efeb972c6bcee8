// CStreamTable<Key>: what a device controller remembers of the streams it
// handed to the host, by stream key (a video or audio stream identifier, an
// event input): weak references to the source elements of their pipelines.
// A reference never keeps a pipeline alive; one whose element was finalised
// is dropped when the table next walks its key.
//
// Asking streams to go (invalidate) posts the host's no-longer-valid
// message on each live element with no table mutex held: the host's bus
// sync handler runs inside the post and may destroy the stream there or
// create another (which adds to this table). The strong references taken
// under the mutex are dropped after it, so an element whose last reference
// is one of them is never finalised under the lock.
//
// Threads: every member may be called from any thread; one mutex per table.
#pragma once

#include <gst/gst.h>

#include <list>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "krgst/refGptr.h"
#include "krgst/weakGptr.h"

namespace kestrel {
namespace orvo_controller {

// A weak reference to a pipeline's element: it does not keep the element
// alive and reads as null once the element is finalised (on whatever thread
// drops the last reference).
using CElementRef = gst::weak_gptr<GstElement>;

// Posts the host's no-longer-valid message on a live element, stamped with
// the current wall-clock time.
void postNoLongerValid(GstElement* element);

using LiveElements = std::vector<gst::ref_gptr<GstElement>>;

// Posts the no-longer-valid message on each of `live`, then drops the
// references. Call with no table mutex held.
void postEachNoLongerValid(LiveElements& live);

template <class Key>
class CStreamTable {
public:
    // One more stream of `key` (video and audio: a host may run several
    // pipelines of one identifier while an old one winds down).
    void add(const Key& key, GstElement* element) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_entries[key].emplace_back(element);
    }

    // The one stream of `key` from now on (event inputs).
    void replace(const Key& key, GstElement* element) {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::list<CElementRef>& refs = m_entries[key];
        refs.clear();
        refs.emplace_back(element);
    }

    // A strong reference to the first live element of `key`, null when
    // none is alive. The caller drops it outside any table mutex.
    gst::ref_gptr<GstElement> live(const Key& key) {
        // Declared before the lock, so released after it.
        LiveElements found;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            collect(key, found, true);
        }
        return found.empty() ? nullptr : found.front();
    }

    // Asks every live stream of `key` to go; forgets the dead ones, and
    // the key itself when none is left alive.
    void invalidate(const Key& key) {
        LiveElements live;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            collect(key, live, false);
        }
        postEachNoLongerValid(live);
    }

    // The keys the table remembers now (live or not yet walked).
    std::vector<Key> keys() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<Key> result;
        for (const auto& entry : m_entries)
            result.push_back(entry.first);
        return result;
    }

    // The table's mutex, for tests that check who holds it.
    std::mutex& mutex() { return m_mutex; }

private:
    // With the mutex held: drops the dead references of `key` and collects
    // the live elements (only the first with `firstOnly`); removes the key
    // when none is left.
    void collect(const Key& key, LiveElements& live, bool firstOnly) {
        auto entry = m_entries.find(key);
        if (entry == m_entries.end())
            return;
        std::list<CElementRef>& refs = entry->second;
        for (auto it = refs.begin(); it != refs.end();) {
            gst::ref_gptr<GstElement> element = it->lock();
            if (!element) {
                it = refs.erase(it);
                continue;
            }
            live.push_back(std::move(element));
            if (firstOnly)
                return;
            ++it;
        }
        if (refs.empty())
            m_entries.erase(entry);
    }

    mutable std::mutex m_mutex;
    std::map<Key, std::list<CElementRef>> m_entries;
};

} // namespace orvo_controller
} // namespace kestrel
