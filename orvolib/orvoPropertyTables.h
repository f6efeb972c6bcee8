// Tables of properties for the controller's property groups: a readable
// property names the camera call that answers it and the shape of the
// answer; a writable one names the camera setter. Used by the lens, image
// adjustment and PTZ groups, whose properties take one index and, when
// written, one value. Stateless; any thread.
#pragma once

#include <cstddef>

#include "orvolib/orvoCamera.h"
#include "orvolib/orvoPropertyShapes.h"

namespace kestrel {
namespace orvo_controller {

using ListReader = CError (orvo_camera_base::COrvoCamera::*)(int, CStringList&);
using ValueWriter = CError (orvo_camera_base::COrvoCamera::*)(int, CString);

// A readable property: the camera call, the shape of its answer and the
// information text of a successful response (null for none).
struct SListProperty {
    orvo_handler_base::EP_PROPERTY_ID id;
    ListReader read;
    EListShape shape;
    const char* info;
};

struct SWritableProperty {
    orvo_handler_base::EP_PROPERTY_ID id;
    ValueWriter write;
};

// The row of `id`, or null.
template <class Row, std::size_t N>
const Row* rowOf(const Row (&table)[N], orvo_handler_base::EP_PROPERTY_ID id) {
    for (const Row& row : table)
        if (row.id == id)
            return &row;
    return nullptr;
}

// The row's camera call for input `index`, answered in the row's shape.
inline CPropertyResponse answerRow(orvo_camera_base::COrvoCamera& camera, const CProperty& property,
                                   const SListProperty& row, int index) {
    CStringList list;
    const CError asked = (camera.*row.read)(index, list);
    return withInfo(listResponse(row.shape, property, asked, list), row.info);
}

// The row's setter for input `index` with `value`.
inline CPropertyResponse writeRow(orvo_camera_base::COrvoCamera& camera, const CValueProperty& property,
                                  const SWritableProperty& row, int index, const CString& value) {
    return writeResponse(property, (camera.*row.write)(index, value));
}

} // namespace orvo_controller
} // namespace kestrel
