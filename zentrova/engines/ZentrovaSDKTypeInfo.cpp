// The type information of the SDK root object (ZentrovaSDK::getObjectTypeInfo), kept apart from
// its behaviour because it is long and only descriptive.

#include <zentrova/engines/ZentrovaSDK.h>
#include <zentrova/objects/ObjectTypeSchema.h>
#include <zentrova/objects/TypeInfoEntry.h>

namespace zentrova {

namespace {

// A parameter entry; `named` adds the "name" key, which only some of the parameters carry.
ZVAny parameter(const char* name, bool named, const char* type, bool optional, const char* description) {
    // These three keys go into every parameter entry. The name is added afterwards, because a
    // brace list cannot leave out one of its elements on a condition.
    ZVAnyMap entry{
        {ACTION_PARAMETER_FIELD_TYPE, ZVAny(type)},
        {ACTION_PARAMETER_FIELD_IS_OPTIONAL, ZVAny(optional)},
        {ACTION_PARAMETER_FIELD_DESCRIPTION, ZVAny(description)},
    };
    // With `named` false the `name` argument is not used at all, and a reader learns the
    // parameter's name from the key under which the caller files the entry.
    if (named)
        entry.set(ACTION_PARAMETER_FIELD_NAME, ZVAny(name));
    // `entry` is a named variable, so without std::move the ZVAny would be built from a copy of
    // the map.
    return ZVAny(std::move(entry));
}

// The parameters are taken and moved in: each copy of a nested map copies all it holds.
ZVAny action(const char* description, const char* returnType = nullptr, const char* returnDescription = nullptr,
             ZVAnyMap parameters = ZVAnyMap()) {
    ZVAnyMap entry{{ACTION_FIELD_DESCRIPTION, ZVAny(description)}};
    // `returnDescription` is read only inside this branch, so callers pass both return arguments
    // or neither. An action without a return type has no return keys at all, rather than empty
    // ones.
    if (returnType != nullptr) {
        entry.set(ACTION_FIELD_RETURN_TYPE, ZVAny(returnType));
        entry.set(ACTION_FIELD_RETURN_DESCRIPTION, ZVAny(returnDescription));
    }
    // Set even when the map is empty, so a reader finds the parameters key on every action.
    // "deinitialize" therefore ends up with two keys, its description and an empty parameter map,
    // while "getEngineTypes" has four.
    entry.set(ACTION_FIELD_PARAMETERS, ZVAny(std::move(parameters)));
    return ZVAny(std::move(entry));
}

// Builds the parameter map for the actions whose single parameter is a required "path"; only the
// description differs between them. The map is returned by value and goes straight into the
// by-value argument of action(), so it is not copied on the way.
ZVAnyMap pathParameter(const char* description) {
    ZVAnyMap parameters;
    parameters.set("path", parameter("path", true, ACTION_PARAMETER_TYPE_STRING, false, description));
    return parameters;
}

} // namespace

// Builds the whole description afresh on each call and hands it over by value, so the caller owns
// what it gets. registerMembers looks up eight properties and twelve actions in it by name, and
// getValue and setValue compare against the same property names. A key renamed here therefore has
// to be renamed in those places too.
ZVAnyMap ZentrovaSDK::getObjectTypeInfo() {
    // The allowed values for "logLevel", in the order in which setValue's error message lists the
    // levels. A level that is added or removed has to change here, in that message and in what
    // logLevelFromString accepts.
    const ZVAnyVector logLevels{ZVAny(LOG_LEVEL_NONE),  ZVAny(LOG_LEVEL_ERROR), ZVAny(LOG_LEVEL_WARNING),
                                ZVAny(LOG_LEVEL_INFO),  ZVAny(LOG_LEVEL_DEBUG), ZVAny(LOG_LEVEL_TRACE)};
    // The entries are set one by one: a brace list would copy each nested map once more.
    ZVAnyMap properties;
    // The boolean is true for a property that is only read. It is false for exactly the three keys
    // that setValue has a branch for: "logLevel", "tempDirPath" and "hostAppVersion".
    properties.set("versionName", TypeInfoEntry::property(PROPERTY_TYPE_STRING, true,
                                                          "The version name of the Zentrova SDK."));
    properties.set("buildNumber",
                   TypeInfoEntry::property(PROPERTY_TYPE_INT, true, "The build number of the Zentrova SDK."));
    // Read-only as a property, because the identifier is supplied as a parameter of "initialize".
    // The "appSecret" given beside it is listed only as a parameter there and has no property
    // entry.
    properties.set("appID", TypeInfoEntry::property(PROPERTY_TYPE_STRING, true,
                                                    "The application identifier provided by Kalvoren."));
    // The last two arguments are the default and the list of allowed values. Both only describe:
    // getValue reports the level that Logger holds at that moment, and setValue does its own check
    // of the name.
    properties.set("logLevel",
                   TypeInfoEntry::property(PROPERTY_TYPE_STRING, false, "The logging level of the SDK.",
                                           ZVAny(LOG_LEVEL_INFO), ZVAny(logLevels)));
    properties.set("tempDirPath", TypeInfoEntry::property(
                                      PROPERTY_TYPE_STRING, false,
                                      "The path to the temporary directory used by the SDK.", ZVAny("")));
    properties.set("isInitialized",
                   TypeInfoEntry::property(PROPERTY_TYPE_BOOLEAN, true,
                                           "Indicates whether the SDK has been initialized."));
    properties.set(
        "androidNativeLibraryDir",
        TypeInfoEntry::property(
            PROPERTY_TYPE_STRING, true,
            "The path to the directory containing bundled libraries extracted by Android installer "
            "(requires extractNativeLibs flag in AndroidManifest and useLegacyPackaging in gradle config)."));
    // The string type holds for whatever is written, since setValue converts a value that is not
    // text before keeping it. A number written here is read back as text.
    properties.set("hostAppVersion",
                   TypeInfoEntry::property(PROPERTY_TYPE_STRING, false,
                                           "The version of the application integrating the SDK (set "
                                           "by the host app, e.g. zentrova-server).",
                                           ZVAny("")));

    // Seven parameters, of which only "appID" and "appSecret" are required. Each name is written
    // twice, as the map key and as an argument, but only "extensions" passes true for `named` and
    // so carries its name inside the entry as well.
    ZVAnyMap initializeParameters{
        {"appID", parameter("appID", false, ACTION_PARAMETER_TYPE_STRING, false, "The application identifier.")},
        {"appSecret", parameter("appSecret", false, ACTION_PARAMETER_TYPE_STRING, false, "The application secret.")},
        {"tempDirPath",
         parameter("tempDirPath", false, ACTION_PARAMETER_TYPE_STRING, true, "The path to the temporary directory.")},
        {"systemAssetsDirPath", parameter("systemAssetsDirPath", false, ACTION_PARAMETER_TYPE_STRING, true,
                                          "The path to the system assets directory.")},
        {"userAssetsDirPath", parameter("userAssetsDirPath", false, ACTION_PARAMETER_TYPE_STRING, true,
                                        "The path to the user assets directory.")},
        {"outputAssetsDirPath", parameter("outputAssetsDirPath", false, ACTION_PARAMETER_TYPE_STRING, true,
                                          "The path to the output assets directory.")},
        {"extensions", parameter("extensions", true, ACTION_PARAMETER_TYPE_OBJECT, true,
                                 "The list of extensions to load with their configurations.")},
    };

    ZVAnyMap actions;
    // `initializeParameters` is moved from here and must not be read afterwards. The declared
    // return value matches handleInitialize, which answers ROOT_OBJECT_ID on success and passes on
    // the error otherwise.
    actions.set("initialize",
                action("Initializes the Zentrova SDK with the provided configuration.",
                       ACTION_RETURN_TYPE_STRING, "Object ID of the SDK singleton, always `zentrova`.",
                       std::move(initializeParameters)));
    actions.set("deinitialize", action("Deinitializes the Zentrova SDK."));
    actions.set("getEngineTypes",
                action("Returns the list of all registered engine types.", ACTION_RETURN_TYPE_ARRAY,
                       "Fully-qualified engine type names, e.g. `Zentrova.Realtime`."));
    actions.set("getNodeTypes",
                action("Returns the list of all registered node types.", ACTION_RETURN_TYPE_ARRAY,
                       "Node type descriptors, one per registered node type."));
    // The handler tests whether "type" is present, not what it holds, so a request has to leave
    // the key out to get all types. Each descriptor is merged with its inherited type information
    // before it is returned.
    actions.set(
        "getObjectTypes",
        action("Returns the list of all registered object types, optionally filtered by object kind.",
               ACTION_RETURN_TYPE_ARRAY,
               "Object type descriptors, one per registered object type, filtered by `type` when given.",
               ZVAnyMap{{"type",
                         parameter("type", true, ACTION_PARAMETER_TYPE_STRING, true,
                                   "Optional object kind filter (e.g. \"zentrova\", \"engine\", \"graph\", "
                                   "\"node\", \"extension\"). If omitted, returns all registered object "
                                   "types.")}}));
    actions.set("createEngine",
                action("Creates a new audio engine with the provided configuration.",
                       ACTION_RETURN_TYPE_STRING, "Object ID of the created engine, for use in later calls.",
                       ZVAnyMap{{"config", parameter("config", true, ACTION_PARAMETER_TYPE_OBJECT, false,
                                                     "The configuration for the engine.")}}));
    // The two null pointers only hold the places of the return arguments so that the parameters
    // can follow; the entry gets no return keys.
    actions.set("destroyEngine",
                action("Destroys the audio engine with the given ObjectID.", nullptr, nullptr,
                       ZVAnyMap{{"engineID", parameter("engineID", true, ACTION_PARAMETER_TYPE_STRING, false,
                                                       "The ObjectID of the engine to destroy.")}}));
    // The handler checks for "path" before it looks for the asset manager, so a call without it is
    // told about the missing parameter even when the SDK is not initialized.
    actions.set("resolveFilePath",
                action("Resolves a file path using the asset manager.", ACTION_RETURN_TYPE_STRING,
                       "Absolute path the given path resolves to.",
                       pathParameter("The path of the file to resolve.")));
    actions.set("listAssetFiles",
                action("Returns a list of all asset files available in the assets directory.",
                       ACTION_RETURN_TYPE_ARRAY, "Names of the files in the assets directory.",
                       pathParameter("The path of the file to download.")));
    actions.set("downloadFile", action("Downloads a file.", ACTION_RETURN_TYPE_OBJECT,
                                       "File info: contents plus the metadata describing them.",
                                       pathParameter("The path of the file to download.")));
    // Needs its own map because it takes more than a path. By these descriptions "size" counts the
    // bytes of the file, not the characters of "data": base 64 writes 3 bytes as 4 characters, so
    // a file of 300 bytes has size 300 and 400 characters of data.
    actions.set("uploadFile",
                action("Uploads a file.", nullptr, nullptr,
                       ZVAnyMap{
                           {"path", parameter("path", true, ACTION_PARAMETER_TYPE_STRING, false,
                                              "The path of the file to upload.")},
                           {"size", parameter("size", true, ACTION_PARAMETER_TYPE_INT, false,
                                              "The size of the file to upload in bytes.")},
                           {"data", parameter("data", true, ACTION_PARAMETER_TYPE_STRING, false,
                                              "The base 64 encoded data of the file to upload.")},
                       }));
    actions.set("deleteFile", action("Deletes a file.", nullptr, nullptr,
                                     pathParameter("The path of the file to delete.")));
    // Description only: an action gets its handler from a row in registerMembers' table, and this
    // name has none there.
    actions.set(
        "loadExtension",
        action(
            "Dynamically loads an extension library at runtime and initializes the extension with the "
            "supplied "
            "config. Returns the name the extension was initialized under, or an empty string if it was "
            "already "
            "registered. Supported on macOS and Linux.",
            ACTION_RETURN_TYPE_STRING, "Name of the extension that was loaded and initialized.",
            ZVAnyMap{
                {"libraryPath", parameter("libraryPath", true, ACTION_PARAMETER_TYPE_STRING, false,
                                          "The path to the extension shared library.")},
                {"name", parameter("name", true, ACTION_PARAMETER_TYPE_STRING, true,
                                   "The registered name of the extension to initialize. Omit for an unknown "
                                   "library: whichever extension it registers is initialized by its own "
                                   "getName(), so the caller does not need to know the name in advance.")},
                {"config", parameter("config", true, ACTION_PARAMETER_TYPE_OBJECT, true,
                                     "Configuration passed to the extension's initialization.")},
            }));

    // Moved in rather than listed: a brace list copies each nested map once more.
    ZVAnyMap info{
        {OBJECT_TYPE_FIELD_TYPE, ZVAny(ROOT_OBJECT_TYPE)},
        {OBJECT_TYPE_FIELD_SUBTYPE, ZVAny(OBJECT_SUBTYPE)},
        {OBJECT_TYPE_FIELD_DESCRIPTION,
         ZVAny("The top-level Zentrova SDK singleton; parent of all engines, graphs, and extensions.")},
    };
    // Both maps are moved from in these two lines, so a property or action has to be added above
    // them; one set on the local maps later would not reach `info`.
    info.set(OBJECT_TYPE_FIELD_PROPERTIES, ZVAny(std::move(properties)));
    info.set(OBJECT_TYPE_FIELD_ACTIONS, ZVAny(std::move(actions)));
    return info;
}

} // namespace zentrova
