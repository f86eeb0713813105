/*
 * Builds the nested map that describes the "Zentrova.Realtime" engine type: its identity, its
 * configuration entries and its actions. Two small helpers give the entries and parameters a
 * uniform shape, and getObjectTypeInfo() assembles them into a new map on each call. It is
 * descriptive data only: nothing here reads or changes an engine, so it can be called without
 * creating one.
 */
#include <zentrova/platform/apple/audio/RealTimeGraphRenderer.h>

#include <zentrova/objects/ObjectTypeSchema.h>

namespace zentrova {

namespace {

// Makes the description of one configuration entry. Passing an empty ZVAny as the default means
// that the entry has none.
ZVAny configurationEntry(const char* name, const char* type, const ZVAny& defaultValue, const char* description) {
    ZVAnyMap entry{
        {CONFIGURATION_FIELD_NAME, ZVAny(name)},
        {CONFIGURATION_FIELD_TYPE, ZVAny(type)},
        {CONFIGURATION_FIELD_DESCRIPTION, ZVAny(description)},
    };
    // The default field is left out rather than stored as an empty value, so a reader can tell "no
    // default" from a real one. For example, "microphoneEnabled" passes false, which is not empty,
    // and so gets a default of false, while "defaultStreamParameters" gets no such field.
    if (defaultValue.type() != ZVAnyType::Empty)
        entry.set(CONFIGURATION_FIELD_DEFAULT, defaultValue);
    return ZVAny(entry);
}

// Makes the description of one action parameter. Each is marked as required, so an optional
// parameter would need this helper to take that flag as an argument.
ZVAny parameter(const char* name, const char* type, const char* description) {
    return ZVAny(ZVAnyMap{
        {ACTION_PARAMETER_FIELD_NAME, ZVAny(name)},
        {ACTION_PARAMETER_FIELD_TYPE, ZVAny(type)},
        {ACTION_PARAMETER_FIELD_IS_OPTIONAL, ZVAny(false)},
        {ACTION_PARAMETER_FIELD_DESCRIPTION, ZVAny(description)},
    });
}

} // namespace

ZVAnyMap RealTimeGraphRenderer::getObjectTypeInfo() {
    // The subtype text is the same literal that the constructor passes to setObjectSubtype, with
    // no shared constant between them, so a change to one has to be made in the other as well.
    ZVAnyMap info{
        {OBJECT_TYPE_FIELD_TYPE, ZVAny("engine")},
        {OBJECT_TYPE_FIELD_SUBTYPE, ZVAny("Zentrova.Realtime")},
        {OBJECT_TYPE_FIELD_DESCRIPTION,
         ZVAny("Real-time audio engine that uses the platform's audio I/O for live input and output.")},
    };
    // Each entry's name appears twice, as the key of this map and as the name field inside the
    // entry, and the two have to agree.
    info.set(OBJECT_TYPE_FIELD_CONFIGURATION,
             ZVAny(ZVAnyMap{
                 {"defaultStreamParameters",
                  configurationEntry("defaultStreamParameters", CONFIGURATION_TYPE_OBJECT, ZVAny(),
                                     "Requested characteristics of the system audio stream: selectedInputDevice, "
                                     "selectedOutputDevice, numberOfInputChannels, numberOfOutputChannels, "
                                     "preferredBufferSize and preferredSampleRate. Each field is a request that the "
                                     "platform may not honour, so read the values back after starting. Set "
                                     "numberOfOutputChannels to drive more than the device's default channel count.")},
                 {"microphoneEnabled",
                  configurationEntry("microphoneEnabled", CONFIGURATION_TYPE_BOOLEAN, ZVAny(false),
                                     "Android only. Opens the audio input stream. Ignored on every other platform.")},
             }));
    // Fields that do not apply are absent instead of empty: "removeSecondaryOutput" lists no
    // return type, and "clearSecondaryOutputs" lists no parameters. A reader of this map must
    // therefore check that a field exists before using it.
    info.set(OBJECT_TYPE_FIELD_ACTIONS,
             ZVAny(ZVAnyMap{
                 {"addSecondaryOutput",
                  ZVAny(ZVAnyMap{
                      {ACTION_FIELD_DESCRIPTION, ZVAny("Add a secondary output to the RealTimeGraphRenderer.")},
                      {ACTION_FIELD_RETURN_TYPE, ZVAny(ACTION_RETURN_TYPE_INT)},
                      {ACTION_FIELD_RETURN_DESCRIPTION,
                       ZVAny("Identifier of the secondary output, for use with `removeSecondaryOutput`.")},
                      {ACTION_FIELD_PARAMETERS,
                       ZVAny(ZVAnyMap{
                           {"device", parameter("device", ACTION_PARAMETER_TYPE_OBJECT,
                                                "The system audio device to add as secondary output.")},
                           {"numberOfChannels", parameter("numberOfChannels", ACTION_PARAMETER_TYPE_INT,
                                                          "The number of channels to use on the secondary output.")},
                       })},
                  })},
                 {"removeSecondaryOutput",
                  ZVAny(ZVAnyMap{
                      {ACTION_FIELD_DESCRIPTION, ZVAny("Remove a spe"
                                                      "cific secondary output of the RealTimeGraphRenderer.")},
                      {ACTION_FIELD_PARAMETERS,
                       ZVAny(ZVAnyMap{
                           {"id", parameter("id", ACTION_PARAMETER_TYPE_INT,
                                            "The ID of the system audio device to remove as secondary output.")},
                       })},
                  })},
                 {"clearSecondaryOutputs",
                  ZVAny(ZVAnyMap{
                      {ACTION_FIELD_DESCRIPTION, ZVAny("Clear the secondary outputs of the RealTimeGraphRenderer.")},
                      {ACTION_FIELD_RETURN_TYPE, ZVAny(ACTION_RETURN_TYPE_BOOLEAN)},
                      {ACTION_FIELD_RETURN_DESCRIPTION, ZVAny("`true` on success.")},
                  })},
             }));
    return info;
}

} // namespace zentrova
