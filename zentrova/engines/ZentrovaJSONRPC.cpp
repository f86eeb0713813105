#include <zentrova/engines/ZentrovaJSONRPC.h>

#include <zentrova/core/BufferAllocator.h>
#include <zentrova/core/Logger.h>
#include <zentrova/core/ResourceLimits.h>
#include <zentrova/core/ZVAnyJson.h>
#include <zentrova/core/ZVAnyMap.h>
#include <zentrova/engines/DeferredResult.h>
#include <zentrova/engines/FlatRequest.h>
#include <zentrova/engines/JsonRpcRequest.h>
#include <zentrova/engines/JsonRpcRequestId.h>
#include <zentrova/engines/RepeatedLog.h>
#include <zentrova/engines/ZentrovaJSONRPCReply.h>
#include <zentrova/engines/SecretRedaction.h>
#include <zentrova/engines/Zentrova.h>
#include <zentrova/objects/ZentrovaObject.h>
#include <zentrova/objects/ZentrovaObjectStore.h>
#include <zentrova/objects/ZentrovaObjectStoreDelegate.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zentrova {

namespace {

constexpr const char* kPrefix = "[ZentrovaJSONRPC] ";
constexpr const char* kWildcard = "*";

// JSON-RPC 2.0 error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kCallFailed = -32000;

using Reply = ZentrovaJSONRPCReply;
using json = nlohmann::json;

// What one listener holds beside its texts, and what a wildcard listener's subscription of each
// object holds: the callbacks, the emitter's slot and table entries, the record here. The texts
// are held several times over (in the callbacks, the emitter's table and the record).
constexpr uint64_t kListenerBytes = 512;
constexpr uint64_t kSubscriptionBytes = 256;
constexpr uint64_t kListenerTextCopies = 4;
// A session whose listeners held this much gives the freed memory back to the system when it ends.
constexpr uint64_t kReturnFreedAbove = 1024 * 1024;

// Peers may send requests that fail the same way as often as they like: each kind of failure is
// logged at a bounded rate. Never destroyed, as sessions may still end while statics go.
struct FailureLogs {
    RepeatedLog failedCall;
    RepeatedLog missingMethod;
    RepeatedLog missingParams;
    RepeatedLog refusedListener;
    RepeatedLog unparsed;
    RepeatedLog tooLarge;
    RepeatedLog tooDeep;
    RepeatedLog noRequest;
};
FailureLogs& failureLogs() {
    static FailureLogs* const logs = new FailureLogs();
    return *logs;
}

// The reply as the log shows it: results redacted, and the echo of a command that did not parse
// replaced by its length.
std::string loggedReply(const Reply& reply, const std::optional<std::string>& idText, bool parsed,
                        const std::string& command) {
    Reply logged = reply;
    if (logged.result)
        logged.result = redactSecrets(*logged.result);
    if (!parsed)
        logged.message = "Error processing command: " + describeUnparsedCommand(command);
    try {
        // A reply may hold what a peer set (a value it reads back): quoted as its requests are.
        return RepeatedLog::quoted(logged.write(idText));
    } catch (const std::exception&) {
        return "<reply not convertible to JSON>";
    }
}

// The command as the log shows it: redacted and quoted (RepeatedLog::quoted), or its length when it
// did not parse. A request the JSON form cannot write back (a null inside an array) is logged by
// its length too, rather than failing the request.
std::string loggedCommand(const std::optional<ZVAnyMap>& request, const std::string& command) {
    if (!request)
        return describeUnparsedCommand(command);
    try {
        return RepeatedLog::quoted(ZVAnyMap::mapToJson(redactSecrets(*request)));
    } catch (const std::exception&) {
        return "<not writable as JSON, " + std::to_string(command.size()) + " bytes>";
    }
}

// The command as an error reply quotes it (RepeatedLog::quoted): a reply must not cost what the
// request cost, nor echo a megabyte a peer sent.
std::string quotedCommand(const std::string& command) {
    return RepeatedLog::quoted(command);
}

struct Failure : std::runtime_error {
    Failure(int code, const std::string& message) : std::runtime_error(message), code(code) {}
    int code;
};

// The target of every method but createEngine: "objectURI" when present, whatever its value,
// else "objectID".
std::string readTarget(const ZVAnyMap& params) {
    if (params.hasKey("objectURI"))
        return params.get<std::string>("objectURI");
    if (params.hasKey("objectID"))
        return params.get<std::string>("objectID");
    throw Failure(kInvalidParams, "Missing 'objectURI' or 'objectID' in parameters");
}

void require(const ZVAnyMap& params, const char* member) {
    if (!params.hasKey(member))
        throw Failure(kInvalidParams, std::string("Missing '") + member + "' in parameters");
}

template <typename T> Reply fromResult(Result<T>&& result) {
    if (result.isError())
        return Reply::failure(kCallFailed, result.error().message);
    if constexpr (std::is_void_v<T>)
        return Reply::success(ZVAny());
    else
        return Reply::success(ZVAny(std::move(result).value()));
}

// A value's reply. One whose text is large (many or long ids, a long text) is left to the open
// scope's owner to write, as a download's bytes are: writing megabytes on a thread that answers
// everyone would hold them all up, where fetching the value costs a copy of it.
Reply valueReply(Result<ZVAny>&& result) {
    if (result.isError())
        return fromResult(std::move(result));
    ZVAny value = std::move(result).value();
    const uint64_t bytes = jsonTextBytesAtLeast(value);
    if (DeferredResult::wouldLeave(bytes)) {
        auto held = std::make_shared<ZVAny>(std::move(value));
        DeferredResult::leave(bytes, [held] { return makeSuccess(std::move(*held)); });
        return Reply::success(ZVAny()); // stands in: the made reply's text but for the value
    }
    return Reply::success(std::move(value));
}

// The reply's text; a reply the JSON form cannot hold becomes an error that says so (the reply
// changed to it, as the log shows it).
std::string writeReply(Reply& reply, const std::optional<std::string>& idText) {
    try {
        return reply.write(idText);
    } catch (const std::exception& e) {
        reply = Reply::failure(kCallFailed, std::string("Error converting response to JSON: ") + e.what(), false);
        return reply.write(std::nullopt);
    }
}

// The member `name` of a parsed "params" object, or null when it is missing.
const json* member(const json& params, const char* name) {
    const auto it = params.find(name);
    return it == params.end() ? nullptr : &*it;
}

// As readTarget, for the parsed object: the target's node, whatever its type.
const json& targetNode(const json& params) {
    if (const json* uri = member(params, "objectURI"))
        return *uri;
    if (const json* id = member(params, "objectID"))
        return *id;
    throw Failure(kInvalidParams, "Missing 'objectURI' or 'objectID' in parameters");
}

// As require, for the parsed object.
const json& requireNode(const json& params, const char* name) {
    if (const json* node = member(params, name))
        return *node;
    throw Failure(kInvalidParams, std::string("Missing '") + name + "' in parameters");
}

// The longest value text read at once: each byte may be written as six (a control character
// escaped), and the reply stays within what a reply of one write's size holds.
constexpr std::size_t kLongestValueReadAtOnce = ZentrovaJSONRPC::kQuickReplyBytes / 6;

// The one test of a request that may finish at once with a small reply, whichever way it was
// read: adding or removing a listener, reading or setting a value its object answers at once
// (ZentrovaObject::answersValueAtOnce). A read's answer then tells its own size, which
// answerAtOnce bounds. A value's request without its object or key is refused at once with a short
// error naming what is missing; `target` and `key` are null then. A read from an object that is
// not there is too, a setting goes the long way.
bool finishesAtOnce(std::string_view method, const std::string* target, const std::string* key) {
    if (method == "addEventListener" || method == "removeEventListener")
        return true;
    const bool get = method == "getValue";
    if (!get && method != "setValue")
        return false;
    if (target == nullptr || key == nullptr)
        return true;
    return Zentrova::answersValueAtOnce(*target, *key,
                                        get ? ZentrovaObject::ValueAccess::Read : ZentrovaObject::ValueAccess::Write)
        .value_or(get);
}

// The least a value read's reply takes, known before a byte of the value is copied: the text of
// the answer its object reads at once (which shares what it stores), counted without writing it.
uint64_t leastValueReplyBytes(std::string_view method, const std::string& target, const std::string& key) {
    if (method != "getValue" ||
        Zentrova::answersValueAtOnce(target, key, ZentrovaObject::ValueAccess::Read) != std::optional<bool>(true))
        return 0;
    const Result<ZVAny> answer = Zentrova::getValue(target, key);
    return answer.isSuccess() ? jsonTextBytesAtLeast(answer.value()) : 0;
}

} // namespace

class ZentrovaJSONRPC::Impl : public ZentrovaObjectStoreDelegate, public std::enable_shared_from_this<Impl> {
public:
    struct EventListener {
        std::string objectURI; // the target text of the request
        std::string eventName; // as requested, possibly "*"
        uint32_t listenerID;
        ZentrovaObject* object; // null for the wildcard listener; dropped when the object leaves the store
        uint64_t bytes;         // its storage, as counted (ResourceLimits::EventListeners)
    };

    ~Impl() override = default;

    // --- event callback, shared with the facade's event thread ---
    // Returns once no delivery runs with the callback it replaced (unless it is called from such a
    // delivery itself), so whatever the old callback uses may go at once.
    void setCallback(std::shared_ptr<const EventCallback> callback) {
        std::unique_lock delivering(deliveryMutex_, std::defer_lock);
        if (!Zentrova::onEventThread())
            delivering.lock();
        std::shared_ptr<const EventCallback> previous;
        {
            std::lock_guard lock(callbackMutex_);
            previous = std::exchange(callback_, std::move(callback));
        }
        if (delivering.owns_lock())
            delivering.unlock();
        // `previous` goes here, outside both locks, in case its captures' destructors use this processor.
    }
    std::shared_ptr<const EventCallback> callback() const {
        std::lock_guard lock(callbackMutex_);
        return callback_;
    }

    // On the facade's event thread: the emitting thread only queued the event.
    void forward(const Event& event, const std::string& target, const std::string& eventName) {
        std::lock_guard delivering(deliveryMutex_);
        if (closed_.load())
            return;
        if (Logger::isEnabled(LogLevel::Trace))
            Logger::trace(std::string(kPrefix) + "Event '" + eventName + "' fired on object '" + target + "'");
        const std::shared_ptr<const EventCallback> send = callback();
        if (!send || !*send) {
            Logger::warning(std::string(kPrefix) + "No event callback set, event not forwarded.");
            return;
        }
        try {
            const ZVAnyMap params{{"data", event.data},
                                  {"eventName", ZVAny(event.eventName)},
                                  {"id", ZVAny(event.id)},
                                  {"objectURI", ZVAny(event.objectURI)},
                                  {"timestamp", ZVAny(static_cast<long long>(event.timestamp))}};
            const ZVAnyMap notification{
                {"jsonrpc", ZVAny("2.0")}, {"method", ZVAny("processEvent")}, {"params", ZVAny(params)}};
            (*send)(ZVAnyMap::mapToJson(notification));
        } catch (const std::exception& e) {
            Logger::error(std::string(kPrefix) + "Error converting event to JSON: " + e.what());
        }
    }

    // --- requests ---
    // A call that threw, whichever way its request was read: logged, and answered as its failure.
    static Reply callFailed(std::string_view method, const std::exception& e) {
        const std::string message = "Error calling method '" + std::string(method) + "': " + e.what();
        failureLogs().failedCall.log([&] { return message; });
        return Reply::failure(kCallFailed, message);
    }

    Reply respond(const ZVAnyMap& request) {
        std::string method;
        try {
            method = request.get<std::string>("method");
        } catch (const std::exception&) {
            failureLogs().missingMethod.log(
                [] { return std::string("Missing or invalid 'method' in command."); });
            return Reply::failure(kInvalidRequest, "Missing or invalid 'method' in command.");
        }
        if (!request.hasKey("params") || request["params"].type() != ZVAnyType::Map) {
            failureLogs().missingParams.log(
                [] { return std::string("Missing or invalid 'params' in command."); });
            return Reply::failure(kInvalidRequest, "Missing or invalid 'params' in command.");
        }
        try {
            return dispatch(method, request.get<ZVAnyMap>("params"));
        } catch (const Failure& failure) {
            return Reply::failure(failure.code, failure.what());
        } catch (const std::exception& e) {
            return callFailed(method, e);
        }
    }

    // The request answered straight from the parsed object, reading only the members the method
    // uses, with the same checks in the same order as respond and dispatch. No value (and nothing
    // done) when the request holds anything those would convert first (a number or null where a
    // text belongs, a "params" that is no object, removeEventListener's number): such requests go
    // the map's way.
    std::optional<Reply> respond(const json& request) {
        const json* method = member(request, "method");
        const json* params = member(request, "params");
        if (method == nullptr || !method->is_string() || params == nullptr || !params->is_object())
            return std::nullopt;
        const std::string& name = method->get_ref<const std::string&>();
        try {
            return dispatch(name, *params);
        } catch (const Failure& failure) {
            return Reply::failure(failure.code, failure.what());
        } catch (const std::exception& e) {
            return callFailed(name, e);
        }
    }

    // A plain getValue, or a setValue of a key its object sets at once, answered from the views
    // of its flat text: nothing is built but the answer, which is the one the parsed document's
    // way gives. No value (and nothing done) for any other request; that way answers it.
    std::optional<Reply> respondPlain(const FlatRequest& request) {
        using Kind = FlatRequest::Kind;
        const FlatRequest::Value* method = request.member("method");
        const FlatRequest::Value* params = request.member("params");
        if (method == nullptr || method->kind != Kind::Text || params == nullptr || params->kind != Kind::Object)
            return std::nullopt;
        const bool get = method->text == "getValue";
        if (!get && method->text != "setValue")
            return std::nullopt;
        const FlatRequest::Value* target = request.member(*params, "objectURI");
        if (target == nullptr)
            target = request.member(*params, "objectID");
        const FlatRequest::Value* key = request.member(*params, "key");
        if (target == nullptr || key == nullptr || target->kind != Kind::Text || key->kind != Kind::Text)
            return std::nullopt;
        const std::string targetText(target->text);
        const std::string keyText(key->text);
        const FlatRequest::Value* value = get ? nullptr : request.member(*params, "value");
        if ((!get && value == nullptr) || !finishesAtOnce(method->text, &targetText, &keyText))
            return std::nullopt;
        try {
            if (get)
                return valueReply(Zentrova::getValue(targetText, keyText));
            const std::size_t index = static_cast<std::size_t>(value - &request[0]);
            return fromResult(Zentrova::setValue(targetText, keyText,
                                                 jsonToValueInternal(flatValueDocument(request, index))));
        } catch (const std::exception& e) {
            return callFailed(method->text, e);
        }
    }

    std::optional<Reply> dispatch(const std::string& method, const json& params) {
        if (method == "createEngine") {
            const json& config = requireNode(params, "config");
            if (!config.is_object())
                return std::nullopt;
            return fromResult(Zentrova::createEngine(jsonToMapInternal(config)));
        }
        if (method == "removeEventListener")
            return std::nullopt;
        const bool known = method == "callAction" || method == "getValue" || method == "setValue" ||
                           method == "addEventListener";
        if (!known)
            return Reply::failure(kMethodNotFound, "Unknown method: " + method);

        const json& targetValue = targetNode(params);
        if (!targetValue.is_string())
            return std::nullopt;
        const std::string& target = targetValue.get_ref<const std::string&>();
        if (method == "callAction") {
            const json& action = requireNode(params, "actionName");
            if (!action.is_string())
                return std::nullopt;
            const json* actionParams = member(params, "params");
            const bool withParams = actionParams != nullptr && !actionParams->is_null();
            if (withParams && !actionParams->is_object())
                throw Failure(kInvalidParams, "Invalid 'params' type, expected map<string, any>");
            return fromResult(Zentrova::callAction(target, action.get_ref<const std::string&>(),
                                                   withParams ? jsonToMapInternal(*actionParams) : ZVAnyMap()));
        }
        const char* const textMember = method == "addEventListener" ? "eventName" : "key";
        const json& text = requireNode(params, textMember);
        if (!text.is_string())
            return std::nullopt;
        const std::string& key = text.get_ref<const std::string&>();
        if (method == "getValue")
            return valueReply(Zentrova::getValue(target, key));
        if (method == "setValue")
            return fromResult(Zentrova::setValue(target, key, jsonToValueInternal(requireNode(params, "value"))));
        return addListener(target, key);
    }

    Reply dispatch(const std::string& method, const ZVAnyMap& params) {
        if (method == "createEngine") {
            require(params, "config");
            return fromResult(Zentrova::createEngine(params.get<ZVAnyMap>("config")));
        }
        if (method == "callAction") {
            const std::string target = readTarget(params);
            require(params, "actionName");
            const std::string action = params.get<std::string>("actionName");
            ZVAnyMap actionParams;
            if (params.hasKey("params") && params["params"].type() != ZVAnyType::Empty) {
                if (params["params"].type() != ZVAnyType::Map)
                    throw Failure(kInvalidParams, "Invalid 'params' type, expected map<string, any>");
                actionParams = params.get<ZVAnyMap>("params");
            }
            return fromResult(Zentrova::callAction(target, action, actionParams));
        }
        if (method == "getValue") {
            const std::string target = readTarget(params);
            require(params, "key");
            return valueReply(Zentrova::getValue(target, params.get<std::string>("key")));
        }
        if (method == "setValue") {
            const std::string target = readTarget(params);
            require(params, "key");
            const std::string key = params.get<std::string>("key");
            require(params, "value");
            return fromResult(Zentrova::setValue(target, key, params["value"]));
        }
        if (method == "addEventListener") {
            const std::string target = readTarget(params);
            require(params, "eventName");
            return addListener(target, params.get<std::string>("eventName"));
        }
        if (method == "removeEventListener") {
            const std::string target = readTarget(params);
            require(params, "listenerID");
            return removeListener(target, params.get<unsigned int>("listenerID"));
        }
        return Reply::failure(kMethodNotFound, "Unknown method: " + method);
    }

    // --- listener record ---
    Reply addListener(const std::string& target, const std::string& eventName) {
        // Counted before anything is built for it: a refused listener leaves nothing behind.
        const uint64_t bytes = storageBytes(target, eventName);
        if (const std::optional<std::string> refused = held_.take(bytes)) {
            failureLogs().refusedListener.log(
                [&] { return std::string(kPrefix) + "Could not add event listener: " + *refused; });
            return Reply::failure(kCallFailed, "Could not add event listener: " + *refused);
        }
        std::weak_ptr<Impl> weak = weak_from_this();
        const Result<uint32_t> added =
            Zentrova::addEventListener(
                target, eventName,
                [weak, target, eventName](const Event& event) {
                    if (const std::shared_ptr<Impl> self = weak.lock())
                        self->forward(event, target, eventName);
                },
                Zentrova::EventDelivery::Queued);
        if (added.isError()) {
            held_.giveBack(bytes);
            return Reply::failure(kCallFailed, added.error().message);
        }
        ZentrovaObject* object = nullptr;
        if (target != kWildcard) {
            object = ZentrovaObjectStore::getInstance().findObjectByURI(target).value_or(nullptr);
            watchStore();
        }
        listeners_.push_back({target, eventName, added.value(), object, bytes});
        return Reply::success(ZVAny(static_cast<int>(added.value())));
    }

    // A listener removed on request leaves the record, so that tear-down does not remove it twice.
    Reply removeListener(const std::string& target, uint32_t listenerID) {
        ZentrovaObject* object = nullptr;
        if (target != kWildcard)
            object = ZentrovaObjectStore::getInstance().findObjectByURI(target).value_or(nullptr);
        const Result<void> removed = Zentrova::removeEventListener(target, listenerID);
        if (removed.isError())
            return Reply::failure(kCallFailed, removed.error().message);
        forgetListeners([&](const EventListener& l) {
            return l.listenerID == listenerID && l.object == object && (object != nullptr || l.objectURI == kWildcard);
        });
        return Reply::success(ZVAny());
    }

    // Control thread, from the processor's destructor: no notification is sent from here on.
    void close() {
        closed_.store(true);
        setCallback(nullptr);
        for (const EventListener& entry : listeners_) {
            if (entry.object == nullptr) {
                const Result<void> removed = Zentrova::removeEventListener(kWildcard, entry.listenerID);
                if (removed.isError())
                    Logger::error("Error removing event listener for object '" +
                                  RepeatedLog::quoted(entry.objectURI) + "': " + removed.error().message);
            } else if (!entry.object->removeEventListener(entry.listenerID)) {
                Logger::error("Error removing event listener for object '" + RepeatedLog::quoted(entry.objectURI) +
                              "': Could not remove listener with ID: " + std::to_string(entry.listenerID));
            }
        }
        const uint64_t held = held_.bytes();
        forgetListeners([](const EventListener&) { return true; });
        if (held >= kReturnFreedAbove)
            buffer::BufferAllocator::returnFreedMemory();
        if (watching_) {
            ZentrovaObjectStore::getInstance().removeDelegate(this);
            watching_ = false;
        }
    }

    void objectStoreDidAddObject(ZentrovaObject*) override {}
    // The object's listeners go with it; its name may be reused by another object later.
    void objectStoreWillRemoveObject(ZentrovaObject* object) override {
        forgetListeners([object](const EventListener& l) { return l.object == object; });
    }

    bool listening() const { return !listeners_.empty(); }

private:
    // What a listener holds, as counted against the limits: a wildcard listener subscribes every
    // object there is when it is added.
    static uint64_t storageBytes(const std::string& target, const std::string& eventName) {
        const uint64_t texts =
            kListenerTextCopies * (static_cast<uint64_t>(target.size()) + eventName.size());
        if (target != kWildcard)
            return kListenerBytes + texts;
        return kListenerBytes + texts +
               kSubscriptionBytes * ZentrovaObjectStore::getInstance().getAllObjects().size();
    }

    // Drops the records that match, their count given back.
    template <typename Match> void forgetListeners(const Match& match) {
        std::erase_if(listeners_, [&](const EventListener& l) {
            if (!match(l))
                return false;
            held_.giveBack(l.bytes);
            return true;
        });
        if (listeners_.empty())
            listeners_.shrink_to_fit();
    }

    void watchStore() {
        if (!watching_) {
            ZentrovaObjectStore::getInstance().addDelegate(this);
            watching_ = true;
        }
    }

    // Held by a delivery for as long as it runs, and by whoever replaces the callback.
    std::mutex deliveryMutex_;
    mutable std::mutex callbackMutex_;
    std::shared_ptr<const EventCallback> callback_;
    std::atomic<bool> closed_{false};
    std::vector<EventListener> listeners_;
    ResourceLimits::EventListeners held_;
    bool watching_ = false;

public:
    std::size_t maxRequestMemoryBytes = 0;
};

ZentrovaJSONRPC::ZentrovaJSONRPC() : impl_(std::make_shared<Impl>()) {}

ZentrovaJSONRPC::~ZentrovaJSONRPC() {
    impl_->close();
}

void ZentrovaJSONRPC::setEventCallback(EventCallback callback) {
    impl_->setCallback(callback ? std::make_shared<const EventCallback>(std::move(callback)) : nullptr);
}

bool ZentrovaJSONRPC::hasEventListeners() const {
    return impl_->listening();
}

void ZentrovaJSONRPC::clearEventCallback() {
    impl_->setCallback(nullptr);
}

void ZentrovaJSONRPC::setMaxRequestMemoryBytes(std::size_t bytes) {
    impl_->maxRequestMemoryBytes = bytes;
}

namespace {

// As finishesAtOnce, for a parsed request. Members the request's own checks would convert (a target
// or key that is no text, "params" that is no object) make it one that goes the long way, which
// answers it.
bool documentFinishesAtOnce(const json& request) {
    const json* method = request.is_object() ? member(request, "method") : nullptr;
    if (method == nullptr || !method->is_string())
        return false;
    const std::string& name = method->get_ref<const std::string&>();
    if (name != "getValue" && name != "setValue")
        return finishesAtOnce(name, nullptr, nullptr);
    const json* params = member(request, "params");
    if (params == nullptr || !params->is_object())
        return false;
    const json* target = member(*params, "objectURI");
    if (target == nullptr)
        target = member(*params, "objectID");
    const json* key = member(*params, "key");
    if ((target != nullptr && !target->is_string()) || (key != nullptr && !key->is_string()))
        return false;
    return finishesAtOnce(name, target != nullptr ? &target->get_ref<const std::string&>() : nullptr,
                          key != nullptr ? &key->get_ref<const std::string&>() : nullptr);
}

// The answer for a reply: its text, or, when its operation left its bulk in `scope`, what makes
// the text once, on any thread.
ZentrovaJSONRPC::Answer answerFor(Reply& reply, std::optional<std::string> idText,
                                  DeferredResult::Scope* scope, bool debug, bool parsed,
                                  const std::string& command) {
    ZentrovaJSONRPC::Answer answer;
    std::optional<DeferredResult::Left> left = scope != nullptr ? scope->take() : std::nullopt;
    if (left && reply.result) {
        // The reply's length: the result that stood in for the made one, and the bulk it lacks.
        answer.finishBytes = left->bytes + reply.write(idText).size();
        answer.finish = [make = std::move(left->make), idText = std::move(idText), debug] {
            Reply made = fromResult(make());
            std::string text = writeReply(made, idText);
            if (debug)
                Logger::debug(std::string(kPrefix) +
                              "Response: " + loggedReply(made, idText, true, std::string()));
            return text;
        };
        return answer;
    }
    answer.text = writeReply(reply, idText);
    if (debug)
        Logger::debug(std::string(kPrefix) + "Response: " + loggedReply(reply, idText, parsed, command));
    return answer;
}

} // namespace

std::string ZentrovaJSONRPC::processCommand(const std::string& command) {
    JsonRpcRequest request(command);
    return process(request, nullptr, false)->text;
}

ZentrovaJSONRPC::Answer ZentrovaJSONRPC::processCommandLeavingBulk(const std::string& command, uint64_t leaveAbove) {
    JsonRpcRequest request(command);
    return answer(request, leaveAbove);
}

std::optional<std::string> ZentrovaJSONRPC::processQuickCommand(const std::string& command) {
    JsonRpcRequest request(command);
    std::optional<Answer> answer = answerAtOnce(request);
    if (!answer)
        return std::nullopt;
    return std::move(answer->text);
}

ZentrovaJSONRPC::Answer ZentrovaJSONRPC::answer(JsonRpcRequest& request, uint64_t leaveAbove) {
    DeferredResult::Scope scope(leaveAbove);
    return *process(request, &scope, false);
}

uint64_t ZentrovaJSONRPC::leastReplyBytes(JsonRpcRequest& request) {
    if (const FlatRequest* flat = request.flat()) {
        const FlatRequest::Value* params = flat->member("params");
        const FlatRequest::Value* target = params != nullptr ? flat->member(*params, "objectURI") : nullptr;
        if (params != nullptr && target == nullptr)
            target = flat->member(*params, "objectID");
        const FlatRequest::Value* key = params != nullptr ? flat->member(*params, "key") : nullptr;
        if (target == nullptr || key == nullptr || target->kind != FlatRequest::Kind::Text ||
            key->kind != FlatRequest::Kind::Text)
            return 0;
        return leastValueReplyBytes(request.flatMethod(), std::string(target->text), std::string(key->text));
    }
    try {
        const json& document = request.parsed(impl_->maxRequestMemoryBytes).document;
        const json* method = document.is_object() ? member(document, "method") : nullptr;
        const json* params = document.is_object() ? member(document, "params") : nullptr;
        if (method == nullptr || !method->is_string() || params == nullptr || !params->is_object())
            return 0;
        const json* target = member(*params, "objectURI");
        if (target == nullptr)
            target = member(*params, "objectID");
        const json* key = member(*params, "key");
        if (target == nullptr || key == nullptr || !target->is_string() || !key->is_string())
            return 0;
        return leastValueReplyBytes(method->get_ref<const std::string&>(), target->get_ref<const std::string&>(),
                                    key->get_ref<const std::string&>());
    } catch (const std::exception&) {
        return 0; // answered with its error
    }
}

std::optional<ZentrovaJSONRPC::Answer> ZentrovaJSONRPC::answerAtOnce(JsonRpcRequest& request) {
    if (request.text().size() > kQuickRequestBytes)
        return std::nullopt;
    // A value read here whose answer is too long for a quick reply is left unwritten, and its
    // request to the long way: its size is the answer's own.
    DeferredResult::Scope tooLong(kLongestValueReadAtOnce + 2);
    const auto small = [](std::optional<Answer>&& answer) {
        return answer && answer->finish ? std::nullopt : std::move(answer);
    };
    // The debug log shows the request as its map: that is the parsed document's way.
    const std::size_t budget = impl_->maxRequestMemoryBytes;
    const FlatRequest* flat = request.flat();
    if (flat != nullptr && !Logger::isEnabled(LogLevel::Debug) &&
        (budget == 0 || request.text().size() <= budget / kMaxCostPerRequestByte)) {
        if (std::optional<Reply> reply = impl_->respondPlain(*flat))
            return small(answerFor(*reply, flat->idText(), &tooLong, false, true, request.text()));
        // Read flat, it names no method that may finish at once: nothing to parse.
        const std::string_view method = request.flatMethod();
        if (method != "getValue" && method != "setValue" && method != "addEventListener" &&
            method != "removeEventListener")
            return std::nullopt;
    }
    return small(process(request, &tooLong, true));
}

std::optional<ZentrovaJSONRPC::Answer> ZentrovaJSONRPC::process(JsonRpcRequest& source, DeferredResult::Scope* scope,
                                                                bool onlyAtOnce) {
    const std::string& command = source.text();
    const bool debug = Logger::isEnabled(LogLevel::Debug);
    // A request is answered from its parsed document; the map form is built only for the debug
    // log, for requests too deep for it (which it refuses) and for the shapes the document's way
    // leaves to it.
    const ParsedRequest* parsed = nullptr;
    std::optional<ZVAnyMap> request;
    Reply reply;
    std::optional<std::string> idText;
    // Any peer can send a secret ("appSecret" in "initialize", or a setValue of it), so nothing
    // reaches the log unredacted: not the command, not the parser's quote of it, not the reply.
    try {
        // One parse gives the document and the id as the client wrote it, kept with the request.
        parsed = &source.parsed(impl_->maxRequestMemoryBytes);
        if (onlyAtOnce && !documentFinishesAtOnce(parsed->document))
            return std::nullopt;
        if (debug || !parsed->document.is_object() || parsed->depth > static_cast<std::size_t>(kMaxJsonDepth))
            request.emplace(jsonToMapInternal(parsed->document));
    } catch (const nlohmann::json::parse_error& e) {
        parsed = nullptr;
        if (onlyAtOnce)
            return std::nullopt; // the long way answers it
        failureLogs().unparsed.log(
            [&] { return std::string("Error processing command: ") + withoutInputExcerpt(e.what()); });
        reply = Reply::failure(kParseError, "Error processing command: " + quotedCommand(command), false);
    } catch (const RequestTooLarge& e) {
        parsed = nullptr;
        if (onlyAtOnce)
            return std::nullopt; // the long way answers it
        failureLogs().tooLarge.log(
            [&] { return std::string("Error processing command: request too large: ") + e.what(); });
        reply = Reply::failure(kInvalidRequest,
                               std::string("Error processing command: request too large (") + e.what() +
                                   "): " + quotedCommand(command),
                               false);
    } catch (const std::invalid_argument& e) {
        // Nesting past the limit, refused while parsing.
        parsed = nullptr;
        if (onlyAtOnce)
            return std::nullopt; // the long way answers it
        failureLogs().tooDeep.log([&] { return std::string("Error processing command: ") + e.what(); });
        reply = Reply::failure(kInvalidRequest,
                               std::string("Error processing command: ") + e.what() + ": " + quotedCommand(command),
                               false);
    } catch (const std::exception& e) {
        // Valid JSON that is no request object (an array, a scalar).
        parsed = nullptr;
        if (onlyAtOnce)
            return std::nullopt; // the long way answers it
        failureLogs().noRequest.log(
            [&] { return std::string("Error processing command: ") + withoutInputExcerpt(e.what()); });
        reply = Reply::failure(kInvalidRequest, "Error processing command: " + quotedCommand(command), false);
    }
    if (debug)
        Logger::debug(std::string(kPrefix) + "Processing command: " + loggedCommand(request, command));

    if (parsed) {
        if (request ? request->hasKey("id") : parsed->document.contains("id"))
            idText = parsed->idText;
        std::optional<Reply> answered;
        if (!request) {
            answered = impl_->respond(parsed->document);
            if (!answered)
                request.emplace(jsonToMapInternal(parsed->document));
        }
        reply = answered ? std::move(*answered) : impl_->respond(*request);
    }

    return answerFor(reply, std::move(idText), scope, debug, parsed != nullptr, command);
}

} // namespace zentrova
