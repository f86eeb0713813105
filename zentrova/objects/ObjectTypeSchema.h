#pragma once

// The words of the type-information schema. Every builder of type information, the object
// registries, the object-type registry and the merge write the schema through these names, so a
// key is spelt in exactly one place. Families may share a text ("type", "name", "description",
// "value" and the type names).
//
// The log-level names (LOG_LEVEL_NONE ... LOG_LEVEL_TRACE) belong to the same vocabulary; they
// are defined once beside the logger and reach every user of this header through it.

#include <zentrova/core/LogLevel.h>

namespace zentrova {

// Top-level keys of an object's type information.
inline constexpr const char* OBJECT_TYPE_FIELD_TYPE = "type";
inline constexpr const char* OBJECT_TYPE_FIELD_SUBTYPE = "subtype";
inline constexpr const char* OBJECT_TYPE_FIELD_DESCRIPTION = "description";
inline constexpr const char* OBJECT_TYPE_FIELD_DISPLAY_NAME = "displayName";
inline constexpr const char* OBJECT_TYPE_FIELD_CATEGORIES = "categories";
inline constexpr const char* OBJECT_TYPE_FIELD_CONFIGURATION = "configuration";
inline constexpr const char* OBJECT_TYPE_FIELD_PROPERTIES = "properties";
inline constexpr const char* OBJECT_TYPE_FIELD_ACTIONS = "actions";
inline constexpr const char* OBJECT_TYPE_FIELD_EVENTS = "events";

// Marks an entry that the merge copied from an ancestor; the value names the ancestor.
inline constexpr const char* INHERITED_FROM_FIELD = "inheritedFrom";

// Action entries.
inline constexpr const char* ACTION_FIELD_NAME = "name";
inline constexpr const char* ACTION_FIELD_DESCRIPTION = "description";
inline constexpr const char* ACTION_FIELD_PARAMETERS = "parameters";
inline constexpr const char* ACTION_FIELD_RETURN_TYPE = "returnType";
inline constexpr const char* ACTION_FIELD_RETURN_DESCRIPTION = "returnDescription";
inline constexpr const char* ACTION_FIELD_HANDLER = "handler";

// Parameter entries inside an action's "parameters".
inline constexpr const char* ACTION_PARAMETER_FIELD_NAME = "name";
inline constexpr const char* ACTION_PARAMETER_FIELD_DESCRIPTION = "description";
inline constexpr const char* ACTION_PARAMETER_FIELD_TYPE = "type";
inline constexpr const char* ACTION_PARAMETER_FIELD_IS_OPTIONAL = "isOptional";

inline constexpr const char* ACTION_PARAMETER_TYPE_BOOLEAN = "boolean";
inline constexpr const char* ACTION_PARAMETER_TYPE_FLOAT = "float";
inline constexpr const char* ACTION_PARAMETER_TYPE_INT = "int";
inline constexpr const char* ACTION_PARAMETER_TYPE_STRING = "string";
inline constexpr const char* ACTION_PARAMETER_TYPE_ARRAY = "array";
inline constexpr const char* ACTION_PARAMETER_TYPE_OBJECT = "object";

inline constexpr const char* ACTION_RETURN_TYPE_BOOLEAN = "boolean";
inline constexpr const char* ACTION_RETURN_TYPE_FLOAT = "float";
inline constexpr const char* ACTION_RETURN_TYPE_INT = "int";
inline constexpr const char* ACTION_RETURN_TYPE_STRING = "string";
inline constexpr const char* ACTION_RETURN_TYPE_ARRAY = "array";
inline constexpr const char* ACTION_RETURN_TYPE_OBJECT = "object";

// Configuration entries.
inline constexpr const char* CONFIGURATION_FIELD_TYPE = "type";
inline constexpr const char* CONFIGURATION_FIELD_NAME = "name";
inline constexpr const char* CONFIGURATION_FIELD_DESCRIPTION = "description";
inline constexpr const char* CONFIGURATION_FIELD_DEFAULT = "default";
inline constexpr const char* CONFIGURATION_FIELD_MIN_VALUE = "min";
inline constexpr const char* CONFIGURATION_FIELD_MAX_VALUE = "max";
inline constexpr const char* CONFIGURATION_FIELD_OPTIONS = "options";
inline constexpr const char* CONFIGURATION_FIELD_VALUE = "value";

inline constexpr const char* CONFIGURATION_TYPE_BOOLEAN = "boolean";
inline constexpr const char* CONFIGURATION_TYPE_FLOAT = "float";
inline constexpr const char* CONFIGURATION_TYPE_INT = "int";
inline constexpr const char* CONFIGURATION_TYPE_STRING = "string";
inline constexpr const char* CONFIGURATION_TYPE_ARRAY = "array";
inline constexpr const char* CONFIGURATION_TYPE_OBJECT = "object";

// Event entries and the fields of their "data".
inline constexpr const char* EVENT_FIELD_NAME = "name";
inline constexpr const char* EVENT_FIELD_DESCRIPTION = "description";
inline constexpr const char* EVENT_FIELD_DATA = "data";

inline constexpr const char* EVENT_DATA_FIELD_NAME = "name";
inline constexpr const char* EVENT_DATA_FIELD_DESCRIPTION = "description";
inline constexpr const char* EVENT_DATA_FIELD_TYPE = "type";

inline constexpr const char* EVENT_DATA_TYPE_BOOLEAN = "boolean";
inline constexpr const char* EVENT_DATA_TYPE_FLOAT = "float";
inline constexpr const char* EVENT_DATA_TYPE_INT = "int";
inline constexpr const char* EVENT_DATA_TYPE_STRING = "string";

// Property entries. "getter" and "setter" live only inside an object's registry and never appear
// in published type information.
inline constexpr const char* PROPERTY_FIELD_TYPE = "type";
inline constexpr const char* PROPERTY_FIELD_NAME = "name";
inline constexpr const char* PROPERTY_FIELD_DESCRIPTION = "description";
inline constexpr const char* PROPERTY_FIELD_DEFAULT_VALUE = "default";
inline constexpr const char* PROPERTY_FIELD_UNIT = "unit";
inline constexpr const char* PROPERTY_FIELD_MIN_VALUE = "min";
inline constexpr const char* PROPERTY_FIELD_MAX_VALUE = "max";
// What a key is usually given, in a node key's declared entry (NodeKeys) beside the "min" and "max"
// it takes: a value beyond it is taken, and warned of.
inline constexpr const char* PROPERTY_FIELD_USUAL_MIN_VALUE = "usualMin";
inline constexpr const char* PROPERTY_FIELD_USUAL_MAX_VALUE = "usualMax";
inline constexpr const char* PROPERTY_FIELD_OPTIONS = "options";
inline constexpr const char* PROPERTY_FIELD_READ_ONLY = "readOnly";
inline constexpr const char* PROPERTY_FIELD_VALUE = "value";
inline constexpr const char* PROPERTY_FIELD_GETTER = "getter";
inline constexpr const char* PROPERTY_FIELD_SETTER = "setter";

inline constexpr const char* PROPERTY_TYPE_BOOLEAN = "boolean";
inline constexpr const char* PROPERTY_TYPE_FLOAT = "float";
inline constexpr const char* PROPERTY_TYPE_INT = "int";
inline constexpr const char* PROPERTY_TYPE_STRING = "string";
inline constexpr const char* PROPERTY_TYPE_OBJECT = "object";

inline constexpr const char* PROPERTY_UNIT_MS = "ms";
inline constexpr const char* PROPERTY_UNIT_DB = "dB";
inline constexpr const char* PROPERTY_UNIT_PERCENT = "%";
inline constexpr const char* PROPERTY_UNIT_HZ = "Hz";
inline constexpr const char* PROPERTY_UNIT_SEMITONES = "semitones";
inline constexpr const char* PROPERTY_UNIT_BPM = "BPM";
inline constexpr const char* PROPERTY_UNIT_SAMPLES = "samples";
inline constexpr const char* PROPERTY_UNIT_FRAMES = "frames";
inline constexpr const char* PROPERTY_UNIT_CHANNELS = "channels";
inline constexpr const char* PROPERTY_UNIT_BYTES = "bytes";
inline constexpr const char* PROPERTY_UNIT_BITS = "bits";

// The namespace of the built-in node types ("Zentrova.Gain").
inline constexpr const char* ZENTROVA_NODE_NAMESPACE = "Zentrova";

// Node categories.
inline constexpr const char* NODE_CATEGORY_AUDIO_PROCESSING = "Audio Processing";
inline constexpr const char* NODE_CATEGORY_MIXING = "Mixing";
inline constexpr const char* NODE_CATEGORY_MUSIC = "Music";
inline constexpr const char* NODE_CATEGORY_VOICE = "Voice";
inline constexpr const char* NODE_CATEGORY_GENERATION = "Generation";
inline constexpr const char* NODE_CATEGORY_ANALYSIS = "Analysis";
inline constexpr const char* NODE_CATEGORY_EFFECTS = "Effects";
inline constexpr const char* NODE_CATEGORY_UTILITY = "Utility";
inline constexpr const char* NODE_CATEGORY_AI = "AI";
inline constexpr const char* NODE_CATEGORY_RTC = "RTC";

} // namespace zentrova
