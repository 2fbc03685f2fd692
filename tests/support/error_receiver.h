// A stand-in for the error-reporting service on 127.0.0.1 (a port of its own): records
// every POST it receives and answers as told, including not at all.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/json.h"

namespace httplib {
class Server;
}

namespace reelmint::test {

class ErrorReceiver {
public:
    enum class Answer {
        Accept,    // 200
        Fail,      // 500
        Redirect,  // 307 to another path of the receiver
        Never,     // holds the request until release() or the receiver ends
    };

    struct Post {
        std::string path;
        std::string contentType;
        std::string body;
        Json json;  // null when the body is not JSON
    };

    ErrorReceiver();
    ~ErrorReceiver();
    ErrorReceiver(const ErrorReceiver&) = delete;
    ErrorReceiver& operator=(const ErrorReceiver&) = delete;

    // The address reports are posted to: http://127.0.0.1:<port>/api/events
    std::string address() const;

    void setAnswer(Answer answer);
    // Answers every request held by Answer::Never (with 200).
    void release();

    std::vector<Post> posts() const;
    std::size_t postCount() const;
    void clear();

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    Answer answer_ = Answer::Accept;
    bool releasing_ = false;
    std::vector<Post> posts_;
};

}  // namespace reelmint::test
