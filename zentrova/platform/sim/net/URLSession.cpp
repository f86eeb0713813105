#include <zentrova/platform/sim/net/URLSession.h>

#include <zentrova/platform/linux/UrlStreamLoader.h>
#include <zentrova/platform/sim/net/NSURLError.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace zentrova::sim {

struct URLSession::Core {
    explicit Core(URLSessionConfiguration settings)
        : configuration(std::move(settings)),
          queue(DispatchQueue::make("com.zentrova.urlsession." + std::to_string(nextSessionNumber()))),
          loader(loaderOptions(configuration)) {}

    static int nextSessionNumber() {
        static std::atomic<int> counter{0};
        return counter.fetch_add(1) + 1;
    }

    static UrlStreamLoader::Options loaderOptions(const URLSessionConfiguration& configuration) {
        UrlStreamLoader::Options options;
        options.maxRedirects = 0;
        options.followRedirects = false;
        options.trustedCertificateFile = configuration.trustedCertificateFile;
        return options;
    }

    const URLSessionConfiguration configuration;
    const std::shared_ptr<DispatchQueue> queue;
    // Tasks between resume and their completion: the session keeps them, so a caller may let go of
    // a task it started (and so a session lives while it has running tasks; see the destructor).
    std::mutex mutex;
    std::unordered_map<const URLSessionDataTask::Impl*, std::shared_ptr<URLSessionDataTask::Impl>> running;
    // Last: its destructor cancels what still runs and joins the delivery thread, while the rest of
    // the session still exists.
    UrlStreamLoader loader;
};

struct URLSessionDataTask::Impl : std::enable_shared_from_this<URLSessionDataTask::Impl> {
    Impl(std::shared_ptr<URLSession::Core> core, std::shared_ptr<NSURLRequest> request, Completion completion)
        : core(std::move(core)), request(std::move(request)), completion(std::move(completion)) {}

    void start();
    void finish(const std::optional<std::string>& error);
    uint64_t limit() const {
        return request->maximumResponseLength != 0 ? request->maximumResponseLength : core->configuration.maximumResponseLength;
    }

    const std::shared_ptr<URLSession::Core> core;
    const std::shared_ptr<NSURLRequest> request;
    Completion completion;

    std::atomic<State> state{State::Suspended};
    std::mutex mutex;                                  // handle
    std::shared_ptr<UrlStreamLoader::Task> handle;
    std::atomic<bool> tooLarge{false};
    std::atomic<bool> completed{false};
    // Delivery thread until completion.
    std::shared_ptr<NSHTTPURLResponse> response;
    std::vector<uint8_t> body;
};

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The loader's error text as a URL error code.
int64_t errorCode(const std::string& error) {
    if (error == "cancelled")
        return NSURLErrorCancelled;
    if (error == "Unsupported URL")
        return NSURLErrorUnsupportedURL;
    if (error == "Invalid request")
        return NSURLErrorBadURL;
    if (error == "Timed out")
        return NSURLErrorTimedOut;
    if (startsWith(error, "Could not resolve host"))
        return NSURLErrorCannotFindHost;
    if (startsWith(error, "Could not connect to"))
        return NSURLErrorCannotConnectToHost;
    if (startsWith(error, "TLS handshake failed")) {
        const bool certificate = error.find("certificate") != std::string::npos ||
                                 error.find("mismatch") != std::string::npos;
        return certificate ? NSURLErrorServerCertificateUntrusted : NSURLErrorSecureConnectionFailed;
    }
    if (startsWith(error, "Connection failed") || startsWith(error, "Connection closed before"))
        return NSURLErrorNetworkConnectionLost;
    return NSURLErrorBadServerResponse;
}

std::chrono::milliseconds idleTimeout(double seconds) {
    if (!(seconds > 0.0) || !std::isfinite(seconds))
        seconds = 60.0;
    return std::chrono::milliseconds(static_cast<int64_t>(std::min(seconds, 1e9) * 1000.0 + 0.5));
}

} // namespace

void URLSessionDataTask::Impl::start() {
    UrlRequest loaderRequest;
    loaderRequest.url = request->URL != nullptr ? request->URL->absoluteString() : std::string();
    loaderRequest.method = request->HTTPMethod;
    loaderRequest.headers = request->allHTTPHeaderFields;
    if (request->HTTPBody != nullptr)
        loaderRequest.body = request->HTTPBody->toString();
    loaderRequest.idleTimeout = idleTimeout(request->timeoutInterval);

    // The handlers hold the task weakly: the session's table keeps it until its completion has run
    // on the callback queue, so it is never released on the delivery thread.
    std::weak_ptr<Impl> weak = weak_from_this();
    UrlStreamLoader::Handlers handlers;
    handlers.onResponse = [weak](const UrlResponse& head) -> std::optional<std::string> {
        auto self = weak.lock();
        if (!self)
            return std::string("cancelled");
        auto response = std::make_shared<NSHTTPURLResponse>();
        response->URL = NSURL::URLWithString(head.url);
        response->statusCode = head.statusCode;
        response->allHeaderFields = head.headers;
        self->response = std::move(response);
        if (const auto length = head.header("Content-Length")) {
            // The parser has checked the digits; a length past the limit is refused before any body.
            if (length->size() > 19 || std::stoull(*length) > self->limit()) {
                self->tooLarge.store(true);
                return std::string("Response too large");
            }
        }
        return std::nullopt;
    };
    handlers.onData = [weak](const uint8_t* data, size_t size) {
        auto self = weak.lock();
        if (!self || self->tooLarge.load())
            return;
        if (self->body.size() + size > self->limit()) {
            self->tooLarge.store(true);
            std::shared_ptr<UrlStreamLoader::Task> handle;
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                handle = self->handle;
            }
            // Not there yet only when this runs before start() kept it; start() cancels then.
            if (handle)
                handle->cancel();
            return;
        }
        self->body.insert(self->body.end(), data, data + size);
    };
    handlers.onComplete = [weak](const std::optional<std::string>& error) {
        if (auto self = weak.lock())
            self->finish(error);
    };
    auto task = core->loader.start(std::move(loaderRequest), std::move(handlers));
    {
        std::lock_guard<std::mutex> lock(mutex);
        handle = task;
    }
    // Cancelled outside the lock: from here it waits for the delivery thread, which may want it.
    if (tooLarge.load())
        task->cancel();
}

void URLSessionDataTask::Impl::finish(const std::optional<std::string>& error) {
    if (completed.exchange(true))
        return;
    std::shared_ptr<NSData> data;
    std::shared_ptr<NSError> failure;
    const std::string url = request->URL != nullptr ? request->URL->absoluteString() : std::string();
    if (tooLarge.load())
        failure = makeURLError(NSURLErrorDataLengthExceedsMaximum, url);
    else if (error)
        failure = makeURLError(errorCode(*error), url, *error == "cancelled" ? std::string() : *error);
    else
        data = NSData::make(std::move(body));
    auto head = failure != nullptr && tooLarge.load() ? nullptr : response;
    core->queue->async([self = shared_from_this(), data, head, failure] {
        self->state.store(State::Completed);
        {
            // Off the table first: a completion that throws must not keep the task (and with it the
            // session) alive for ever.
            std::lock_guard<std::mutex> lock(self->core->mutex);
            self->core->running.erase(self.get());
        }
        Completion call = std::move(self->completion);
        self->completion = nullptr;
        if (call)
            call(data, head, failure);
    });
}

URLSessionDataTask::URLSessionDataTask(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
URLSessionDataTask::~URLSessionDataTask() = default;

void URLSessionDataTask::resume() {
    State expected = State::Suspended;
    if (!impl_->state.compare_exchange_strong(expected, State::Running))
        return;
    {
        std::lock_guard<std::mutex> lock(impl_->core->mutex);
        impl_->core->running.emplace(impl_.get(), impl_);
    }
    impl_->start();
}

void URLSessionDataTask::cancel() {
    std::shared_ptr<UrlStreamLoader::Task> handle;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        handle = impl_->handle;
    }
    if (handle)
        handle->cancel();
}

URLSessionDataTask::State URLSessionDataTask::state() const {
    return impl_->state.load();
}

std::shared_ptr<NSURLRequest> URLSessionDataTask::originalRequest() const {
    return impl_->request;
}

namespace {

// The exit handler reads the queue through this word: it may run on a thread that never passed
// through the initialisation of reaper().
std::atomic<DispatchQueue*> reaperQueue{nullptr};

// Where a session's parts end when its last reference goes on one of its own threads: the loader
// cannot join its delivery thread from that thread, nor the queue its worker from inside a block.
// Never destroyed: a session may end while the process does. A process that ends first waits
// (bounded) for the sessions handed over so far: torn down while OpenSSL's own clean-up at exit
// ran, their TLS state would be half freed.
DispatchQueue& reaper() {
    static DispatchQueue* const queue = [] {
        auto* created = new DispatchQueue("com.zentrova.urlsession.reaper");
        reaperQueue.store(created, std::memory_order_release);
        std::atexit([] {
            DispatchQueue* const queue = reaperQueue.load(std::memory_order_acquire);
            if (queue->isCurrent())
                return;
            auto drained = std::make_shared<std::promise<void>>();
            auto done = drained->get_future();
            queue->async([drained] { drained->set_value(); });
            done.wait_for(std::chrono::seconds(5));
        });
        return created;
    }();
    return *queue;
}

} // namespace

URLSession::URLSession(URLSessionConfiguration configuration)
    : core_(new Core(std::move(configuration)), [](Core* core) {
          if (core->loader.isDeliveryThread() || core->queue->isCurrent())
              reaper().async([core] { delete core; });
          else
              delete core;
      }) {}

URLSession::~URLSession() = default;

std::shared_ptr<URLSession> URLSession::shared() {
    static const std::shared_ptr<URLSession> session = sessionWithConfiguration({});
    return session;
}

std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(URLSessionConfiguration configuration) {
    return std::make_shared<URLSession>(std::move(configuration));
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithRequest(const std::shared_ptr<NSURLRequest>& request,
                                                                    URLSessionDataTask::Completion completion) {
    auto copy = std::make_shared<NSURLRequest>(request != nullptr ? *request : NSURLRequest(nullptr));
    return std::make_shared<URLSessionDataTask>(
        std::make_shared<URLSessionDataTask::Impl>(core_, std::move(copy), std::move(completion)));
}

const URLSessionConfiguration& URLSession::configuration() const {
    return core_->configuration;
}

std::shared_ptr<DispatchQueue> URLSession::delegateQueue() const {
    return core_->queue;
}

} // namespace zentrova::sim
