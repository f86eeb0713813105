#include <zentrova/platform/linux/UrlStreamLoader.h>

#include <zentrova/core/Logger.h>
#include <zentrova/platform/linux/HttpResponseParser.h>
#include <zentrova/platform/linux/HttpSyntax.h>
#include <zentrova/platform/linux/HttpUrl.h>
#include <zentrova/platform/linux/UrlStreamTask.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <future>
#include <mutex>
#include <thread>

namespace zentrova {

std::optional<std::string> UrlResponse::header(const std::string& name) const {
    return HttpSyntax::findField(headers, name);
}

struct UrlStreamLoader::Impl {
    explicit Impl(Options o) : options(o), tls(o.trustedCertificateFile) {}

    Options options;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    TlsClientContext tls;  // delivery thread only
    std::thread thread;
    std::thread::id threadId;

    std::mutex tasksMutex;  // start() and the destructor, from any thread
    std::vector<std::weak_ptr<UrlStreamTask>> tasks;
};

UrlStreamLoader::UrlStreamLoader() : UrlStreamLoader(Options{}) {}

UrlStreamLoader::UrlStreamLoader(Options options) : impl_(std::make_shared<Impl>(options)) {
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    // The thread shares the state: when the loader ends on this very thread (its last owner let go
    // inside a handler), the thread outlives it and takes the state with it when it ends.
    impl_->thread = std::thread([impl = impl_, &started] {
        started.set_value(std::this_thread::get_id());
        // A throwing handler would unwind out of run(); log it and keep the other tasks served.
        for (;;) {
            try {
                impl->io.run();
                return;
            } catch (const std::exception& e) {
                Logger::error(std::string("[UrlStreamLoader] A handler threw: ") + e.what());
            } catch (...) {
                Logger::error("[UrlStreamLoader] A handler threw");
            }
        }
    });
    impl_->threadId = id.get();
}

UrlStreamLoader::~UrlStreamLoader() {
    std::vector<std::shared_ptr<UrlStreamTask>> running;
    {
        std::lock_guard lock(impl_->tasksMutex);
        for (auto& weak : impl_->tasks)
            if (auto task = weak.lock())
                running.push_back(std::move(task));
        impl_->tasks.clear();
    }
    for (auto& task : running)
        asio::post(impl_->io, [task] { task->cancelNow(); });
    running.clear();
    impl_->work.reset();
    if (isDeliveryThread())
        impl_->thread.detach();  // it ends once the cancellations above have run
    else if (impl_->thread.joinable())
        impl_->thread.join();
}

bool UrlStreamLoader::isDeliveryThread() const {
    return std::this_thread::get_id() == impl_->threadId;
}

std::shared_ptr<UrlStreamLoader::Task> UrlStreamLoader::start(UrlRequest request, Handlers handlers) {
    auto task = std::make_shared<UrlStreamTask>(impl_->io, impl_->tls, impl_->options, impl_->threadId,
                                           std::move(request), std::move(handlers));
    {
        std::lock_guard lock(impl_->tasksMutex);
        std::erase_if(impl_->tasks, [](const std::weak_ptr<UrlStreamTask>& weak) { return weak.expired(); });
        impl_->tasks.push_back(task);
    }
    asio::post(impl_->io, [task] { task->begin(); });
    return std::make_shared<Task>(task);
}

std::optional<std::string> UrlStreamLoader::acceptSuccessOnly(const UrlResponse& response) {
    if (response.isSuccess())
        return std::nullopt;
    return "HTTP status " + std::to_string(response.statusCode);
}

UrlStreamLoader::Task::Task(std::shared_ptr<UrlStreamTask> impl) : impl_(std::move(impl)) {}

UrlStreamLoader::Task::~Task() = default;

void UrlStreamLoader::Task::cancel() {
    impl_->cancel();
}

bool UrlStreamLoader::Task::isCompleted() const {
    return impl_->isCompleted();
}

} // namespace zentrova
