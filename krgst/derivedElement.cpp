// Registers run-time subclasses of 1.x elements. The subclass has the
// parent's class and instance sizes (GObject copies the parent's class
// structure, so every virtual function stays the parent's) plus private
// fields of its own.
#include "krgst/derivedElement.h"

GST_DEBUG_CATEGORY_STATIC(kr_derived_debug);
#define GST_CAT_DEFAULT kr_derived_debug

namespace kestrel {
namespace gst {

namespace {

// Kept as qdata on each derived GType: a copy of the caller's description (its pointers are not
// copied deeply) and the private-data offset of the type's own fields.
struct SDerivedType {
    SDerivedElement element;
    gint privateOffset = 0;
};

GQuark derivedQuark() {
    // One quark keys both the per-type record and the table attached to each stored property's
    // param spec.
    static const GQuark quark = g_quark_from_static_string("kr-derived-element");
    return quark;
}

// GClassInitFunc of every derived type: places its fields, then lets the
// subclass add what it adds.
void derivedClassInit(gpointer klass, gpointer data) {
    auto* derived = static_cast<SDerivedType*>(data);
    // Runs on the first class reference, after RegisterDerivedElement has added the private data,
    // and turns the offset it stored into the one instances use.
    g_type_class_adjust_private_offset(klass, &derived->privateOffset);
    if (derived->element.classInit)
        derived->element.classInit(klass, const_cast<gpointer>(derived->element.classData));
}

GType parentType(const char* factoryName) {
    GstElementFactory* factory = gst_element_factory_find(factoryName);
    if (!factory)
        return G_TYPE_INVALID;
    // A factory can exist before its plug-in is loaded, and only loading registers the element
    // type; both references are dropped once the type is read.
    auto* loaded = GST_ELEMENT_FACTORY(gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory)));
    gst_object_unref(factory);
    if (!loaded)
        return G_TYPE_INVALID;
    const GType type = gst_element_factory_get_element_type(loaded);
    gst_object_unref(loaded);
    return type;
}

} // namespace

GType RegisterDerivedElement(GstPlugin* plugin, const SDerivedElement& element) {
    GST_DEBUG_CATEGORY_INIT(kr_derived_debug, "kr_derived", 0, "run-time subclasses of 1.x elements");
    // A name already registered returns its type without registering anything again, so a second
    // call neither leaks a record nor registers the factory again.
    if (GType existing = g_type_from_name(element.typeName))
        return existing;
    const GType parent = parentType(element.parentFactory);
    if (parent == G_TYPE_INVALID) {
        GST_WARNING("no element \"%s\" to derive %s from", element.parentFactory, element.typeName);
        return G_TYPE_INVALID;
    }
    GTypeQuery query;
    // The subclass uses the parent's class and instance sizes (GTypeInfo holds them as guint16),
    // and its own fields live in private data instead.
    g_type_query(parent, &query);
    // Lives as long as the type: types are never unregistered.
    auto* derived = new SDerivedType{element};
    GTypeInfo info{};
    info.class_size = static_cast<guint16>(query.class_size);
    info.class_init = derivedClassInit;
    info.class_data = derived;
    info.instance_size = static_cast<guint16>(query.instance_size);
    info.instance_init = element.instanceInit;
    const GType type = g_type_register_static(parent, element.typeName, &info, GTypeFlags(0));
    if (element.fieldsSize > 0)
        derived->privateOffset = g_type_add_instance_private(type, element.fieldsSize);
    g_type_set_qdata(type, derivedQuark(), derived);
    // When this fails the GType stays registered; only the factory is missing.
    if (!gst_element_register(plugin, element.factoryName, GST_RANK_NONE, type)) {
        GST_WARNING("could not register %s", element.factoryName);
        return G_TYPE_INVALID;
    }
    return type;
}

gpointer DerivedFields(gpointer instance, GType type) {
    auto* derived = static_cast<SDerivedType*>(g_type_get_qdata(type, derivedQuark()));
    // Adds the offset adjusted at class init to the instance address; `type` must be the type that
    // carries the record.
    return G_STRUCT_MEMBER_P(instance, derived->privateOffset);
}

namespace {

gint* storedValues(gpointer instance, GType type) { return static_cast<gint*>(DerivedFields(instance, type)); }

const SStoredProperties* storedTable(GParamSpec* pspec) {
    return static_cast<const SStoredProperties*>(g_param_spec_get_qdata(pspec, derivedQuark()));
}

void setStoredProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    const SStoredProperties* table = storedTable(pspec);
    // Property ids start at 1, so entry id - 1 of the table holds the value.
    if (!table || id == 0 || id > table->count) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    const gint stored = G_VALUE_HOLDS_BOOLEAN(value) ? g_value_get_boolean(value) : g_value_get_int(value);
    // owner_type is the class that installed the property, i.e. the derived type whose record
    // holds the offset; atomic so StoredProperty can read from other threads.
    g_atomic_int_set(&storedValues(object, pspec->owner_type)[id - 1], stored);
}

void getStoredProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    const SStoredProperties* table = storedTable(pspec);
    if (!table || id == 0 || id > table->count) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    const gint stored = g_atomic_int_get(&storedValues(object, pspec->owner_type)[id - 1]);
    if (G_VALUE_HOLDS_BOOLEAN(value))
        g_value_set_boolean(value, stored);
    else
        g_value_set_int(value, stored);
}

} // namespace

void InstallStoredProperties(gpointer klass, gpointer data) {
    const auto* table = static_cast<const SStoredProperties*>(data);
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    // Property calls are dispatched to the class that installed the
    // property, so the parent's own properties keep the parent's handlers.
    objectClass->set_property = setStoredProperty;
    objectClass->get_property = getStoredProperty;
    // Static strings: the table's names and blurbs must outlive the class.
    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    for (guint i = 0; i < table->count; ++i) {
        const SStoredProperty& item = table->items[i];
        GParamSpec* pspec =
            item.type == G_TYPE_BOOLEAN
                ? g_param_spec_boolean(item.name, item.name, item.blurb, item.defaultValue != 0, flags)
                : g_param_spec_int(item.name, item.name, item.blurb, item.minimum, item.maximum, item.defaultValue,
                                   flags);
        g_param_spec_set_qdata(pspec, derivedQuark(), const_cast<SStoredProperties*>(table));
        // Ids are i + 1 because GObject does not accept a property id of 0.
        g_object_class_install_property(objectClass, i + 1, pspec);
    }
}

gsize StoredPropertiesSize(const SStoredProperties& table) { return sizeof(gint) * table.count; }

void ResetStoredProperties(gpointer instance, GType type, const SStoredProperties& table) {
    gint* values = storedValues(instance, type);
    // Plain writes, since the instance is still being created.
    for (guint i = 0; i < table.count; ++i)
        values[i] = table.items[i].defaultValue;
}

void InitStoredProperties(GTypeInstance* instance, gpointer klass) {
    const GType type = G_TYPE_FROM_CLASS(klass);
    auto* derived = static_cast<SDerivedType*>(g_type_get_qdata(type, derivedQuark()));
    // Takes the record's classData to be the SStoredProperties table, as
    // RegisterStoredPropertyElement passes it.
    ResetStoredProperties(instance, type, *static_cast<const SStoredProperties*>(derived->element.classData));
}

GType RegisterStoredPropertyElement(GstPlugin* plugin, const char* parentFactory, const char* typeName,
                                    const char* factoryName, const SStoredProperties& table) {
    // The table is passed by address as classData, so it must live as long as the process.
    return RegisterDerivedElement(plugin, {parentFactory, typeName, factoryName, StoredPropertiesSize(table),
                                           InstallStoredProperties, InitStoredProperties, &table});
}

gint StoredProperty(gpointer instance, GType type, guint index) {
    // `index` counts from 0, one less than the property id.
    return g_atomic_int_get(&storedValues(instance, type)[index]);
}

} // namespace gst
} // namespace kestrel
