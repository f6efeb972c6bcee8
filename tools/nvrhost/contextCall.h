// Runs a function on the thread that iterates a GLib main context: at once
// when the caller is that thread (it owns the context), else queued for it.
// libsoup objects are touched only from their server's thread; everything
// that reaches them from other threads comes through here.
#pragma once

#include <glib.h>

#include <functional>
#include <utility>

namespace kestrel {
namespace nvrhost {

inline void CallOnContext(GMainContext* context, std::function<void()> work) {
    auto* held = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace nvrhost
} // namespace kestrel
