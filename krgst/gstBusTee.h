// IGstBusTee: hands every message posted on one bus (a pipeline's) on to
// any number of branch buses, so that several readers of one pipeline each
// read a bus of their own and each sees every message.
//
// - The tee installs itself as the source bus's sync handler (the bus must
//   have none) and answers GST_BUS_DROP: the source bus queues nothing and
//   nobody reads it. It holds one reference to the source bus and removes
//   its sync handler when it is deleted.
// - Each message reaches every live branch, and every branch sees the
//   messages in the same order. A message is handed on by the thread that
//   posted it (a streaming thread included), so a branch's sync handler runs
//   on that thread, as it would on the source bus. Posts from several
//   threads take turns; a post that waits longer than kTurnWait for its turn
//   (a branch's sync handler that blocks) is left to the thread whose turn
//   it is, which hands it on after its own, in order. A message posted on
//   the source bus from a branch's sync handler is handed on after the one
//   in hand.
// - Branches are held weakly: a branch its reader dropped is freed at once,
//   costs nothing afterwards, and is never written after it is freed.
// - A branch receives the messages posted after createBus() returned. When
//   the source bus is flushing (a pipeline in NULL), its posts are dropped
//   by the bus before the tee sees them.
//
// Threads: createBus() and the destructor may be called from any thread,
// also from a branch's sync handler.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <memory>

namespace kestrel {
namespace gst {

class IGstBusTee {
public:
    // How long a post waits for its turn before it leaves its message to
    // the thread whose turn it is.
    static constexpr std::chrono::milliseconds kTurnWait{500};

    // A tee on `bus` (transfer none: the tee takes a reference of its own).
    static std::unique_ptr<IGstBusTee> Create(GstBus* bus);

    virtual ~IGstBusTee() = default;
    // A new branch bus (transfer full: the caller owns the one reference).
    virtual GstBus* createBus() = 0;
};

} // namespace gst
} // namespace kestrel
