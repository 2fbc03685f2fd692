/*
 * Runs an HTTP server inside the test process and lets the test choose how it replies. One handler
 * serves both paths: on one of the server's pool threads it records the request, then replies
 * according to the current answer_. The test's thread switches answers, copies out posts and lets
 * held requests go through the same mutex_ the handler uses.
 */
#include "support/error_receiver.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

namespace reelmint::test {

namespace {
constexpr const char* EVENTS_PATH = "/api/events";
constexpr const char* ELSEWHERE_PATH = "/api/elsewhere";
}  // namespace

ErrorReceiver::ErrorReceiver() : server_(std::make_unique<httplib::Server>()) {
    // Room for more held requests than a client should ever have open, so an excess shows
    // up as a recorded post instead of waiting unseen in the queue.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    auto handle = [this](const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(mutex_);
        // Recorded before the answer is chosen, so a held request already counts. A client that
        // follows the 307 posts again and adds a second entry with the other path.
        posts_.push_back({request.path, request.get_header_value("Content-Type"), request.body,
                          parseJson(request.body).value_or(Json())});
        switch (answer_) {
            case Answer::Accept:
                response.status = 200;
                break;
            case Answer::Fail:
                response.status = 500;
                break;
            case Answer::Redirect:
                response.status = 307;
                response.set_header("Location", ELSEWHERE_PATH);
                break;
            case Answer::Never:
                // Waiting gives up the mutex, so posts() and release() still get in while requests
                // are held.
                released_.wait(lock, [this] { return releasing_; });
                response.status = 200;
                break;
        }
    };
    server_->Post(EVENTS_PATH, handle);
    server_->Post(ELSEWHERE_PATH, handle);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("error receiver: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ErrorReceiver::~ErrorReceiver() {
    // Has to come before stop() and join(): a handler still held would keep its pool thread, and
    // so the server's shutdown, waiting.
    release();
    server_->stop();
    thread_.join();
}

std::string ErrorReceiver::address() const {
    return "http://127.0.0.1:" + std::to_string(port_) + EVENTS_PATH;
}

void ErrorReceiver::setAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
    releasing_ = false;
}

void ErrorReceiver::release() {
    {
        std::lock_guard lock(mutex_);
        releasing_ = true;
    }
    released_.notify_all();
}

std::vector<ErrorReceiver::Post> ErrorReceiver::posts() const {
    std::lock_guard lock(mutex_);
    return posts_;
}

std::size_t ErrorReceiver::postCount() const {
    std::lock_guard lock(mutex_);
    return posts_.size();
}

void ErrorReceiver::clear() {
    std::lock_guard lock(mutex_);
    posts_.clear();
}

}  // namespace reelmint::test
