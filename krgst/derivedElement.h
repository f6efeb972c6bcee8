// Run-time subclasses of 1.x elements: a new element type derived from the
// type behind an existing factory, with room for fields of its own, so a
// derived element can add the properties and signals callers expect.
#pragma once

#include <gst/gst.h>

namespace kestrel {
namespace gst {

struct SDerivedElement {
    const char* parentFactory;  // e.g. "rtspsrc"
    const char* typeName;       // GType name of the subclass
    const char* factoryName;    // name it is registered under
    gsize fieldsSize;           // bytes of the subclass's own fields
    GClassInitFunc classInit;   // adds properties and signals
    GInstanceInitFunc instanceInit;
    gconstpointer classData = nullptr;  // handed to classInit
};

// Registers the subclass in `plugin` (rank NONE) and returns its type, or
// G_TYPE_INVALID when the parent factory is missing. Once per process.
GType RegisterDerivedElement(GstPlugin* plugin, const SDerivedElement& element);

// The subclass's own fields of `instance` (zeroed at creation).
gpointer DerivedFields(gpointer instance, GType type);

// Integer and boolean properties a subclass only stores: the caller reads
// them back with StoredProperty. Pass an SStoredProperties as classData with
// InstallStoredProperties as classInit, and fields of
// StoredPropertiesSize(table) bytes.
struct SStoredProperty {
    const char* name;
    const char* blurb;
    GType type;  // G_TYPE_BOOLEAN or G_TYPE_INT
    gint defaultValue;
    gint minimum;
    gint maximum;
};
struct SStoredProperties {
    const SStoredProperty* items;
    guint count;
};
void InstallStoredProperties(gpointer klass, gpointer table);
gsize StoredPropertiesSize(const SStoredProperties& table);
// Sets every stored property of `instance` to its default.
void ResetStoredProperties(gpointer instance, GType type, const SStoredProperties& table);
// GInstanceInitFunc of a subclass that only adds stored properties: resets
// them from the table given as classData.
void InitStoredProperties(GTypeInstance* instance, gpointer klass);
// Registers a subclass of `parentFactory` that only adds the stored
// properties of `table` (which must live as long as the process).
GType RegisterStoredPropertyElement(GstPlugin* plugin, const char* parentFactory, const char* typeName,
                                    const char* factoryName, const SStoredProperties& table);
// The value of the table's entry `index`; safe from any thread.
gint StoredProperty(gpointer instance, GType type, guint index);

} // namespace gst
} // namespace kestrel
