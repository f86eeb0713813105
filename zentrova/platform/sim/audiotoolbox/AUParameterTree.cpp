/*
 * Routes a host's reads, writes and text requests to the implementor's callbacks, with a fallback
 * where none is set.
 */
#include <zentrova/platform/sim/audiotoolbox/AUParameterTree.h>

#include <sstream>

namespace zentrova::sim {

std::shared_ptr<AUParameterTree> AUParameterTree::createTreeWithChildren(std::vector<std::shared_ptr<AUParameter>> children) {
    return std::make_shared<AUParameterTree>(std::move(children));
}

// A null value goes to the callback as it is; only the fallback resolves it through valueOf.
std::string AUParameterTree::stringFromValue(const AUParameter* parameter, const AUValue* value) const {
    if (stringFromValue_)
        return stringFromValue_(parameter, value);
    std::ostringstream text;
    text << (value != nullptr ? *value : valueOf(parameter));
    return text.str();
}

AUValue AUParameterTree::valueOf(const AUParameter* parameter) const {
    return valueProvider_ ? valueProvider_(parameter) : 0.0f;
}

// Without an observer the value is dropped, since the tree stores none itself.
void AUParameterTree::setValue(const AUParameter* parameter, AUValue value) const {
    if (valueObserver_)
        valueObserver_(parameter, value);
}

} // namespace zentrova::sim
