// Server-sent events read from a streamed response body: frames of "event:" and "data:"
// lines ended by an empty line. The framing is done on bytes as they arrive (a line break
// never sits inside a UTF-8 sequence), so a character split across chunks is decoded whole,
// and every byte is looked at once however the body is chunked.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "api/fetch.h"
#include "lib/json.h"

namespace reelmint {

struct SSEMessage {
    std::string event;  // "message" when the frame names none
    Json data;          // the data parsed as JSON, or the raw text when it is not JSON
};

using SSEHandler = std::function<void(SSEMessage)>;

// The framing state between chunks.
class SSEDecoder {
public:
    // Largest event (its data plus the unfinished line) held in memory; a server that never
    // ends a line would otherwise grow memory until the program dies.
    explicit SSEDecoder(std::size_t maxEventBytes = std::size_t(MAX_HEAP_READ_BYTES));

    // Takes the next chunk of the body; calls `onEvent` for every event it completes. Throws
    // std::length_error when an event outgrows the ceiling.
    void feed(std::string_view chunk, const SSEHandler& onEvent);
    // The body ended: dispatches the pending event, even without a closing empty line.
    void finish(const SSEHandler& onEvent);

private:
    void takeLine(std::string_view line, const SSEHandler& onEvent);
    void dispatch(const SSEHandler& onEvent);
    void checkSize() const;

    std::size_t maxEventBytes_;
    std::string pending_;  // bytes of the unfinished line
    std::string data_;     // the event's data lines joined with LF
    bool hasData_ = false;
    std::string event_ = "message";
    bool atStart_ = true;  // a byte-order mark may open the stream
};

// Reads the body to its end, calling `onEvent` once per event in order. A read error of the
// body propagates; content never fails (malformed JSON becomes text).
QCoro::Task<void> readSSE(FetchResponsePtr body, SSEHandler onEvent);

}  // namespace reelmint
