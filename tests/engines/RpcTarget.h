#pragma once

#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAny.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>

#include <string>

namespace zentrova::test {

// A filed object with a value "level", an action "echo" answering its parameters and an action
// "emit" that emits the event named in its parameters.
class RpcTarget : public ZentrovaObject {
public:
    explicit RpcTarget(const std::string& id) : ZentrovaObject("node") {
        setObjectID(id);
        ZentrovaObjectStore::getInstance().addObject(this);
    }
    Result<ZVAny> getValue(const std::string& key) override {
        if (key == "level")
            return level;
        return ZentrovaObject::getValue(key);
    }
    Result<void> setValue(const std::string& key, const ZVAny& value) override {
        if (key == "level") {
            level = value;
            return {};
        }
        return ZentrovaObject::setValue(key, value);
    }
    Result<ZVAny> callAction(const std::string& name, const ZVAnyMap& params) override {
        if (name == "echo")
            return ZVAny(params);
        if (name == "emit") {
            emitEvent(params.get<std::string>("event"), params.hasKey("data") ? params.getAny("data") : ZVAny());
            return ZVAny();
        }
        return ZentrovaObject::callAction(name, params);
    }
    ZVAny level = ZVAny(3);
};

} // namespace zentrova::test
